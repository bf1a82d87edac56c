// The judges' pages on the web part: the requests a judge's phone makes, passed to the server.
#pragma once

#include "judge_desk.h"
#include "web_exchange.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>

namespace benchpad::server::board {

// Where the judges' requests go. The server comes after the web part and goes before it, so it
// is attached and detached while the web part runs; until then judges are asked to wait. Every
// member but attach() runs on the web loop.
class JudgeRoutes {
  public:
    explicit JudgeRoutes(std::chrono::milliseconds ping_interval)
        : m_ping_interval(ping_interval) {}

    void add_to(WebRoutes& routes);
    void attach(JudgeDesk* desk) { m_desk = desk; }
    // Ends every page's stream with the word that the server is stopping.
    void stop();

    std::chrono::milliseconds ping_interval() const { return m_ping_interval; }

  private:
    void open(const std::shared_ptr<WebExchange>& exchange);
    void score(const std::shared_ptr<WebExchange>& exchange);

    std::atomic<JudgeDesk*> m_desk{nullptr};
    std::chrono::milliseconds m_ping_interval;
    std::set<std::shared_ptr<PageMailbox>> m_open;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
