// Turns the server's news into published board snapshots, on a thread of its own.
#pragma once

#include "board_model.h"
#include "contest_watch.h"
#include "follower_hub.h"
#include "organiser_state.h"
#include "serial_worker.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace benchpad::server::board {

// The server's thread only queues the news and returns; results and JSON are made here, so a
// large contest costs the judges nothing. Each piece of news that changes what a page shows is
// published as a change of its own; the whole state is made at the opening and then only when
// the hub asks for it (a page too far behind, /api/state), at most once per batch.
//
// The organiser's hub, when there is one, gets the organiser's changes the same way (the
// organiser sees more: scores before they are shown, devices, the activity), and its whole state
// only when a page needs it.
class BoardFeed : public ContestWatcher {
  public:
    explicit BoardFeed(FollowerHub& hub, FollowerHub* organiser_hub = nullptr);
    ~BoardFeed() override; // publishes what is queued, then ends the thread
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;

    void opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored,
                LiveView live) override;
    void changed(LiveView live, std::optional<SavedScore> saved) override;
    void noted(Activity activity) override;

  private:
    // The opening (the roster and the stored table) comes first, then changes; a request for
    // the whole state carries neither.
    struct News {
        std::optional<Roster> roster;
        std::vector<ScoreSheetRow> stored;
        LiveView live;
        std::optional<SavedScore> saved;
        bool state_wanted = false;
        bool organiser_wanted = false;
        std::optional<Activity> activity{};
    };
    void handle(std::deque<News>& batch);
    // The organiser's whole state at the newest version, made fresh.
    void publish_organiser_state();
    void publish_organiser_change(BoardModel::Json change);

    FollowerHub& m_hub;
    BoardModel m_model; // the worker's thread only
    bool m_opened = false;
    std::uint64_t m_version = 0;
    FollowerHub* m_organiser_hub;
    OrganiserModel m_organiser; // the worker's thread only
    std::uint64_t m_organiser_version = 0;
    SerialWorker<News> m_worker; // last: its thread uses the members above
};

} // namespace benchpad::server::board
