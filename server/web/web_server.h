// The results board's HTTP side: pages, JSON and live events, on an event loop of its own.
#pragma once

#include "error.h"

#include "follower_hub.h"
#include "judge_desk.h"
#include "organiser_desk.h"
#include "web_admission.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace benchpad::server::board {

struct WebOptions {
    std::string address = "127.0.0.1"; // numeric IPv4 or IPv6
    std::uint16_t port = 9080;         // 0 picks a free port
    // The places (web_admission.h): the audience's (--web-max-viewers), the judges' and the
    // organiser's own, and those of connections still sending their request. When the
    // audience's are full, one idle between requests is closed to admit a new one; failing
    // that, the new one is answered 503 with Retry-After. A page already showing, such as the
    // projector's, is never pushed out. An idle stream costs a few kilobytes of the server's
    // memory (docs/security.md has the figures).
    AdmissionLimits places{};
    // Names besides numeric addresses and "localhost" that browsers may call this server by
    // (this machine's host name); a request for any other name is refused.
    std::vector<std::string> host_names{};
    // A quiet stream gets a comment this often, so a browser that vanished is noticed.
    std::chrono::milliseconds ping_interval{15000};
    // How long a browser may take to send a whole request, however it dribbles the bytes in,
    // and to take a write.
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
    std::chrono::milliseconds keep_alive_timeout{2000};
    // True: the web part runs its loop on a thread of its own. False: whoever runs loop() runs
    // it, as the program's network thread does (docs/threads.md says why).
    bool own_thread = true;
};

using BoardError = Error<struct BoardErrorSource>;

class WebServer {
  public:
    // Binds the address and starts serving; throws BoardError when the address cannot be bound.
    // organiser_hub: the organiser's state (BoardFeed publishes it); none leaves the organiser's
    // page without one.
    WebServer(WebOptions options, FollowerHub& hub, FollowerHub* organiser_hub = nullptr);
    ~WebServer(); // stop() and join
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // "http://127.0.0.1:9080/", with the port actually bound.
    std::string url() const;
    std::uint16_t port() const { return m_port; }

    // Ends every stream and stops accepting; returns once the web loop has ended. Without a
    // thread of its own, and when the loop has stopped running, it runs the loop itself until
    // the streams have said goodbye.
    void stop();
    // The same, on the loop's own thread, without waiting: when the loop is shared, its owner
    // calls this as it stops.
    void stop_on_loop();

    // The event loop the web part runs on.
    std::shared_ptr<boost::asio::io_context> loop() const;

    // Connections holding a place: streams, requests being answered, idle between requests.
    std::size_t open_connections() const;

    // Where judges' pages log in and send scores; null (the default) asks them to wait. The
    // desk must stay alive until it is detached or stop() has returned.
    void attach_judges(JudgeDesk* desk);
    // Where the organiser's page acts, the same way.
    void attach_organiser(OrganiserDesk* desk);

    class Web;

  private:
    WebOptions m_options;
    std::unique_ptr<FollowerHub> m_spare_hub;
    // Shared with every connection, which may outlive stop() in a callback the server holds.
    std::shared_ptr<Web> m_web;
    std::uint16_t m_port = 0;
};

} // namespace benchpad::server::board
