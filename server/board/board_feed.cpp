// The board's own thread: applies the server's news and publishes snapshots.
#include "board_feed.h"

#include <memory>

namespace benchpad::server::board {

// The worker hands each batch of queued news to `handle`. The hub's state-wanted callback only
// queues a news item with just `state_wanted` set, so fresh snapshots are made on the feed's
// thread.
BoardFeed::BoardFeed(BoardHub& hub)
    : m_hub(hub), m_worker("board feed", [this](std::deque<News>& batch) { handle(batch); }) {
    m_hub.on_state_wanted([this] { m_worker.post(News{{}, {}, {}, std::nullopt, true}); });
}

BoardFeed::~BoardFeed() {
    // The callback is cleared before the worker finishes, so the hub cannot queue news into a
    // worker that is ending.
    m_hub.on_state_wanted({});
    m_worker.finish();
}

void BoardFeed::opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored,
                       LiveView live) {
    m_worker.post(News{roster, stored, std::move(live), std::nullopt});
}

void BoardFeed::changed(LiveView live, std::optional<SavedScore> saved) {
    m_worker.post(News{std::nullopt, {}, std::move(live), std::move(saved)});
}

// Roster news opens the model and publishes a full snapshot under the next version. Later news is
// applied, and a delta is published only when something changed. News arriving before the roster
// is dropped. All state requests in a batch are merged into at most one snapshot at the end.
void BoardFeed::handle(std::deque<News>& batch) {
    bool state_wanted = false;
    for (const auto& news : batch) {
        if (news.state_wanted) {
            state_wanted = true;
        } else if (news.roster) {
            m_model.open(*news.roster, news.stored);
            // The first state already withholds a standing prompt's scores.
            m_model.apply(news.live, std::nullopt);
            m_opened = true;
            m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(++m_version)));
        } else if (m_opened) {
            const auto change = m_model.apply(news.live, news.saved);
            if (change.is_null()) continue;
            // For example, a change {"x":1} at version 5 becomes {"version":5,"x":1}. The replace
            // handler substitutes invalid UTF-8 instead of throwing.
            BoardModel::Json delta = {{"version", ++m_version}};
            delta.update(change);
            m_hub.publish(std::make_shared<const Delta>(
                Delta{m_version,
                      delta.dump(-1, ' ', false, BoardModel::Json::error_handler_t::replace)}));
        }
    }
    // The snapshot reuses the current version, and only when the hub's latest snapshot has fallen
    // behind the deltas.
    if (state_wanted && m_opened && m_hub.latest()->version < m_version)
        m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(m_version)));
}

} // namespace benchpad::server::board
