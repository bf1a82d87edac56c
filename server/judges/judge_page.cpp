/*
 * Turns what the server says to a browser judge into JSON events and queues them in a mailbox that
 * another thread drains. PageLink encodes each name, prompt or finish message and posts it; post,
 * end and on_arrival hold the mutex only while they change the queue, then call the arrival
 * callback with no lock held. end adds a final event naming why and marks the mailbox ended, after
 * which post adds nothing, and take hands over everything queued together with whether the stream
 * is over.
 */
#include "judge_page.h"

#include <nlohmann/json.hpp>

namespace benchpad::server {

// The news is handed on outside the lock: on a loop shared with the web part, it is sent at
// once, and sending takes from this mailbox.
void PageMailbox::post(std::string event) {
    std::function<void()> arrived;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) return;
        m_events.push_back(std::move(event));
        // Copied under the lock, so a concurrent on_arrival() cannot replace the callback while it
        // runs.
        arrived = m_arrived;
    }
    if (arrived) arrived();
}

void PageMailbox::end(std::string last_event) {
    std::function<void()> arrived;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) return;
        m_events.push_back(std::move(last_event));
        m_ended = true;
        arrived = m_arrived;
    }
    if (arrived) arrived();
}

void PageMailbox::on_arrival(std::function<void()> arrived) {
    bool waiting = false;
    {
        std::lock_guard lock(m_mutex);
        m_arrived = arrived;
        // A callback registered late still fires once for events posted before it, and for a
        // mailbox already ended.
        waiting = !m_events.empty() || m_ended;
    }
    if (arrived && waiting) arrived();
}

PageMailbox::Taken PageMailbox::take() {
    std::lock_guard lock(m_mutex);
    Taken taken;
    taken.events.assign(std::make_move_iterator(m_events.begin()),
                        std::make_move_iterator(m_events.end()));
    m_events.clear();
    taken.ended = m_ended;
    return taken;
}

PageLink::PageLink(JudgeLinkOwner& owner, asio::ip::address address, std::uint16_t port,
                   std::string page_id)
    : JudgeLink(Kind::page, owner), m_page_id(std::move(page_id)) {
    set_peer(std::move(address), port);
}

void PageLink::send_name(std::string_view judge_name) {
    m_mailbox->post(nlohmann::json{{"t", "name"}, {"judge", m_judge}, {"name", judge_name}}.dump());
}

void PageLink::send_notice(NoticeCode code, std::string_view category, std::string_view highest,
                           std::string_view contestant, int) {
    m_mailbox->post(nlohmann::json{
        {"t", "prompt"},
        {"code", static_cast<int>(code)},
        {"category", category},
        {"highest", highest},
        {"contestant",
         contestant}}.dump());
}

void PageLink::send_finished(bool finished) {
    m_mailbox->post(nlohmann::json{{"t", "message"},
                                   {"ended", finished},
                                   {"text", finished ? "比赛已结束，感谢您的评分！" : ""}}
                        .dump());
}

void PageLink::close(const std::string& reason) {
    end(End::dropped, reason);
}

void PageLink::end(End why, const std::string& reason) {
    if (m_closed) return;
    // Keeps this link alive through on_closed(), which may drop the owner's last reference to it.
    const auto self = shared_from_this();
    // Set before the owner hears, so a close() the owner makes from on_closed() returns at once.
    m_closed = true;
    m_mailbox->end(page_end_event(why));
    m_owner.on_closed(*this, reason);
}

std::string page_end_event(PageLink::End why) {
    // In the order of PageLink::End; the page reads these words.
    static constexpr const char* kWhy[] = {"gone",    "replaced", "revoked",
                                           "dropped", "terminal", "stopping"};
    // Indexed by the enum's ordinal, so kWhy must list one word per End value in declaration
    // order.
    return nlohmann::json{{"t", "end"}, {"why", kWhy[static_cast<int>(why)]}}.dump();
}

} // namespace benchpad::server
