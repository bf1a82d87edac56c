// Turns the server's news into published board snapshots, on a thread of its own.
#pragma once

#include "board_hub.h"
#include "board_model.h"
#include "contest_watch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace benchpad::server::board {

// The server's thread only queues the news and returns; results and JSON are made here, so a
// large contest costs the judges nothing. News that piles up while a snapshot is being made is
// applied in one go and published once.
class BoardFeed : public ContestWatcher {
  public:
    explicit BoardFeed(BoardHub& hub);
    ~BoardFeed() override; // publishes what is queued, then ends the thread
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;

    void opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored) override;
    void changed(LiveView live, std::optional<SavedScore> saved) override;

  private:
    struct News {
        LiveView live;
        std::optional<SavedScore> saved;
    };
    void loop();

    BoardHub& m_hub;
    BoardModel m_model; // the feed's thread only, once opened
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<News> m_queue;
    bool m_opened = false;
    bool m_stopping = false;
    std::uint64_t m_version = 0;
    std::thread m_thread;
};

} // namespace benchpad::server::board
