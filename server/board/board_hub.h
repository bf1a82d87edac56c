// The board's latest picture of the contest, and the live streams waiting for the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace benchpad::server::board {

// Immutable once published; every reader shares the same one.
struct Snapshot {
    std::uint64_t version = 0;
    std::string state;   // JSON for the pages and /api/state
    std::string results; // JSON for /api/results
};

// Publishing never waits for a reader: it swaps a pointer and wakes the streams, each of which
// then sends the newest snapshot at its own pace (a slow one skips the ones it missed).
class BoardHub {
  public:
    BoardHub();

    void publish(std::shared_ptr<const Snapshot> snapshot);
    std::shared_ptr<const Snapshot> latest() const;

    // Opens a stream; nothing (0) once the hub is closed.
    std::uint64_t subscribe();
    void unsubscribe(std::uint64_t stream);

    struct Wait {
        enum class Outcome { Fresh, Quiet, Closed } outcome;
        std::shared_ptr<const Snapshot> snapshot; // the newest, when Fresh
    };
    // Until a snapshot newer than version `seen` exists, the timeout passes (Quiet), or the hub
    // is closed.
    Wait wait(std::uint64_t seen, std::chrono::milliseconds timeout);

    // Ends every stream and refuses new ones, so the threads serving them return.
    void close();

    std::size_t open_streams() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const Snapshot> m_latest;
    std::set<std::uint64_t> m_streams;
    std::uint64_t m_next_id = 1;
    bool m_closed = false;
};

} // namespace benchpad::server::board
