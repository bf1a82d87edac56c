// The board's own thread: applies the server's news and publishes snapshots.
#include "board_feed.h"

#include <memory>

namespace benchpad::server::board {

BoardFeed::BoardFeed(BoardHub& hub)
    : m_hub(hub), m_worker("board feed", [this](std::deque<News>& batch) { handle(batch); }) {}

BoardFeed::~BoardFeed() {
    m_worker.finish();
}

void BoardFeed::opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored) {
    m_worker.post(News{roster, stored, {}, std::nullopt});
}

void BoardFeed::changed(LiveView live, std::optional<SavedScore> saved) {
    m_worker.post(News{std::nullopt, {}, std::move(live), std::move(saved)});
}

void BoardFeed::handle(std::deque<News>& batch) {
    for (const auto& news : batch) {
        if (news.roster) {
            m_model.open(*news.roster, news.stored);
            m_opened = true;
        } else if (m_opened) {
            m_model.apply(news.live, news.saved);
        }
    }
    if (m_opened) m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(++m_version)));
}

} // namespace benchpad::server::board
