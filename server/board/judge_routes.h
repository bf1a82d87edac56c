// The judges' pages on the web part: the requests a judge's phone makes, passed to the server.
#pragma once

#include "judge_desk.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace httplib {
class Server;
}

namespace benchpad::server::board {

// Where the judges' requests go. The server comes after the web part and goes before it, so it
// is attached and detached while the web part runs; until then judges are asked to wait.
class JudgeRoutes {
  public:
    // peer_gone tells, on the thread serving a request, whether its browser has closed the
    // connection: a page that went away frees its judge within a second, not at the next ping.
    JudgeRoutes(std::chrono::milliseconds ping_interval, std::function<bool()> peer_gone)
        : m_ping_interval(ping_interval), m_peer_gone(std::move(peer_gone)) {}

    void add_to(httplib::Server& http);
    void attach(JudgeDesk* desk) { m_desk = desk; }
    // Ends every page's stream, so the threads serving them return.
    void stop();

    // Waits for the server's answer, giving up when the web part stops or after timeout.
    template <typename Answer>
    std::optional<Answer> await(std::future<Answer>& answer, std::chrono::milliseconds timeout);

  private:
    std::atomic<JudgeDesk*> m_desk{nullptr};
    std::chrono::milliseconds m_ping_interval;
    std::function<bool()> m_peer_gone;
    std::mutex m_mutex;
    std::set<std::shared_ptr<PageMailbox>> m_open;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
