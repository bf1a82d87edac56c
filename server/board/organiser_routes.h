// The organiser's page on the web part: its live state, its actions and its downloads, each
// request carrying the organiser's key in a header.
#pragma once

#include "board_hub.h"
#include "organiser_desk.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace httplib {
class Server;
}

namespace benchpad::server::board {

class OrganiserRoutes {
  public:
    // hub: the organiser's state, published whole; peer_gone tells, on the thread serving a
    // request, whether its browser has closed the connection.
    OrganiserRoutes(BoardHub& hub, std::chrono::milliseconds ping_interval,
                    std::function<bool()> peer_gone)
        : m_hub(hub), m_ping_interval(ping_interval), m_peer_gone(std::move(peer_gone)) {}

    void add_to(httplib::Server& http);
    // Null (the default) asks the pages to wait. The desk must stay alive until it is detached or
    // the web part has stopped.
    void attach(OrganiserDesk* desk) { m_desk = desk; }
    // Ends every page's stream, so the threads serving them return.
    void stop();

  private:
    bool stopping();

    BoardHub& m_hub;
    std::atomic<OrganiserDesk*> m_desk{nullptr};
    std::chrono::milliseconds m_ping_interval;
    std::function<bool()> m_peer_gone;
    std::mutex m_mutex;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
