// The board's own thread: applies the server's news and publishes snapshots.
#include "board_feed.h"

#include <memory>

namespace benchpad::server::board {

BoardFeed::BoardFeed(BoardHub& hub) : m_hub(hub), m_thread([this] { loop(); }) {}

BoardFeed::~BoardFeed() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BoardFeed::opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored) {
    {
        std::lock_guard lock(m_mutex);
        // Before the first news, so the thread is still only waiting for this.
        m_model.open(roster, stored);
        m_opened = true;
    }
    m_wake.notify_one();
}

void BoardFeed::changed(LiveView live, std::optional<SavedScore> saved) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(News{std::move(live), std::move(saved)});
    }
    m_wake.notify_one();
}

void BoardFeed::loop() {
    bool published_opening = false;
    for (;;) {
        std::deque<News> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] {
                return m_stopping || (m_opened && (!published_opening || !m_queue.empty()));
            });
            if (!m_opened) return;
            if (published_opening && m_queue.empty()) return; // stopping, nothing left
            batch.swap(m_queue);
        }
        for (const auto& news : batch)
            m_model.apply(news.live, news.saved);
        published_opening = true;
        m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(++m_version)));
    }
}

} // namespace benchpad::server::board
