// The board's own thread: applies the server's news and publishes snapshots.
#include "board_feed.h"

#include "board_json.h"

#include <memory>

namespace benchpad::server::board {

// The hub callbacks may run on any thread, so they only post a request; the model is touched
// solely by the worker. m_worker is built last, after every member its thread uses.
BoardFeed::BoardFeed(FollowerHub& hub, FollowerHub* organiser_hub)
    : m_hub(hub), m_organiser_hub(organiser_hub),
      m_worker("board feed", [this](std::deque<News>& batch) { handle(batch); }) {
    m_hub.on_state_wanted([this] {
        News news;
        news.state_wanted = true;
        m_worker.post(std::move(news));
    });
    if (m_organiser_hub) {
        m_organiser_hub->on_state_wanted([this] {
            News news;
            news.organiser_wanted = true;
            m_worker.post(std::move(news));
        });
    }
}

// Clearing the callbacks first means no hub can post to the worker while it finishes. The wanted
// mutex waits out a call already running.
BoardFeed::~BoardFeed() {
    m_hub.on_state_wanted({});
    if (m_organiser_hub) m_organiser_hub->on_state_wanted({});
    m_worker.finish();
}

void BoardFeed::noted(Activity activity) {
    News news;
    news.activity = std::move(activity);
    m_worker.post(std::move(news));
}

void BoardFeed::opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored,
                       LiveView live) {
    // Carrying a roster is what marks this news as the opening in handle.
    m_worker.post(News{roster, stored, std::move(live), std::nullopt});
}

void BoardFeed::changed(LiveView live, std::optional<SavedScore> saved) {
    // No roster here, so handle treats this as a change, and ignores it until the opening has been
    // applied.
    m_worker.post(News{std::nullopt, {}, std::move(live), std::move(saved)});
}

// Requests for the whole state are only noted during the loop and answered after it. Every change
// in the batch is then already applied, and the state is made at most once per batch however many
// requests came.
void BoardFeed::handle(std::deque<News>& batch) {
    bool state_wanted = false;
    bool organiser_wanted = false;
    for (auto& news : batch) {
        if (news.state_wanted) {
            state_wanted = true;
        } else if (news.organiser_wanted) {
            organiser_wanted = true;
        } else if (news.activity) {
            auto change = m_organiser.note(*news.activity);
            // Activity that arrives before the opening still updates the organiser's model but is
            // not published.
            if (m_opened) publish_organiser_change(std::move(change));
        } else if (news.roster) {
            m_model.open(*news.roster, news.stored);
            // The first state already withholds a standing prompt's scores.
            m_model.apply(news.live, std::nullopt);
            m_opened = true;
            // The opening takes a fresh version, so the hub sees a snapshot newer than any change
            // and drops its kept changes.
            m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(++m_version)));
            if (m_organiser_hub) {
                m_organiser.open(m_model);
                ++m_organiser_version;
                publish_organiser_state();
            }
        } else if (m_opened) {
            const auto change = m_model.apply(news.live, news.saved);
            // The organiser sees more than the public (scores before they are revealed).
            if (m_organiser_hub) publish_organiser_change(m_organiser.apply(m_model, news.saved));
            // A change that alters nothing public takes no version, so public versions stay
            // consecutive. The organiser's change was already published above, with its own
            // separate counter.
            if (change.is_null()) continue;
            BoardModel::Json delta = {{"version", ++m_version}};
            delta.update(change);
            m_hub.publish(std::make_shared<const Delta>(Delta{m_version, dump(delta)}));
        }
    }
    // A snapshot is made only when the hub's latest is older than the newest version. Otherwise an
    // earlier publication already answered the request.
    if (state_wanted && m_opened && m_hub.latest()->version < m_version)
        m_hub.publish(std::make_shared<const Snapshot>(m_model.snapshot(m_version)));
    if (organiser_wanted && m_organiser_hub && m_opened &&
        m_organiser_hub->latest()->version < m_organiser_version) {
        publish_organiser_state();
    }
}

void BoardFeed::publish_organiser_state() {
    m_organiser_hub->publish(std::make_shared<const Snapshot>(
        Snapshot{m_organiser_version, m_organiser.state(m_model, m_organiser_version), {}}));
}

// A null change takes no organiser version, keeping those versions consecutive as the hub's ring
// expects.
void BoardFeed::publish_organiser_change(BoardModel::Json change) {
    if (!m_organiser_hub || change.is_null()) return;
    BoardModel::Json delta = {{"version", ++m_organiser_version}};
    delta.update(change);
    m_organiser_hub->publish(
        std::make_shared<const Delta>(Delta{m_organiser_version, dump(delta)}));
}

} // namespace benchpad::server::board
