// A judge scoring from a page in a browser: the page's link to the server, and the mailbox that
// carries what the server says to the web part's loop streaming it to the page.
#pragma once

#include "judge_link.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace benchpad::server {

// Filled on the network thread, emptied by the web part's loop that streams to one page. Each
// event is one line of JSON. Once ended, nothing more is added and the last event says why.
class PageMailbox {
  public:
    void post(std::string event);
    void end(std::string last_event);

    // Called after every event from then on (and at once if some are waiting), from the
    // thread that posts and outside the mailbox's lock.
    void on_arrival(std::function<void()> arrived);

    struct Taken {
        std::vector<std::string> events;
        bool ended = false; // nothing more will come after these events
    };
    // What arrived since the last call, without waiting.
    Taken take();

  private:
    std::mutex m_mutex;
    std::deque<std::string> m_events;
    bool m_ended = false;
    std::function<void()> m_arrived;
};

class PageLink final : public JudgeLink {
  public:
    // Why a page's stream ends: the page shows a text for each and reconnects only after "gone".
    enum class End { gone, replaced, revoked, dropped, on_terminal, stopping };

    PageLink(JudgeLinkOwner& owner, asio::ip::address address, std::uint16_t port,
             std::string page_id);

    const std::string& page_id() const { return m_page_id; }
    const std::shared_ptr<PageMailbox>& mailbox() const { return m_mailbox; }

    void send_name(std::string_view judge_name) override;
    void send_notice(NoticeCode code, std::string_view category, std::string_view highest,
                     std::string_view contestant, int judge) override;
    void send_finished(bool finished) override;
    // Ends as dropped: the organiser or the server closed it.
    void close(const std::string& reason) override;
    void end(End why, const std::string& reason);

  private:
    std::string m_page_id;
    std::shared_ptr<PageMailbox> m_mailbox = std::make_shared<PageMailbox>();
};

// The event that ends a page's stream.
std::string page_end_event(PageLink::End why);

} // namespace benchpad::server
