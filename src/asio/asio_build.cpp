// The one place Boost.Asio's and Boost.Beast's implementations are compiled.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
