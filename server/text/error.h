// The one shape of the server's errors: a message for the organiser, and a type that says where
// it came from, so a caller can catch one source and let the others pass.
#pragma once

#include <stdexcept>

namespace benchpad::server {

template <typename Source> class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace benchpad::server
