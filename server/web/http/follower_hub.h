// The board's latest picture of the contest, the changes since, and the live streams waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server::board {

// The whole state at one version. Immutable once published; every reader shares the same one.
struct Snapshot {
    std::uint64_t version = 0;
    std::string state;   // JSON for the pages and /api/state
    std::string results; // JSON for /api/results
};

// What one change altered, as JSON (BoardModel::apply describes it), taking a page at
// version - 1 to version.
struct Delta {
    std::uint64_t version = 0;
    std::string text;
};

// Publishing never waits for a reader: it adds the change to a short ring and tells the
// streams, each of which (on the web part's loop) sends what it has not sent yet at its own pace. A
// stream that falls further behind than the ring reaches (or a page that comes back after long)
// gets the whole state instead. The whole state is made only when someone needs it: making it costs
// as much as the whole contest, a change costs only what it altered.
class FollowerHub {
  public:
    // Changes kept for streams and pages that missed some: a few minutes of a busy contest.
    static constexpr std::size_t kKeptChanges = 256;

    FollowerHub();

    // The whole state; when it is newer than the last change, the kept changes stop at it.
    void publish(std::shared_ptr<const Snapshot> snapshot);
    // The change to the next version.
    void publish(std::shared_ptr<const Delta> delta);
    // Called (from any thread) when someone needs the whole state at the newest version; the
    // publisher answers by publishing it. Cleared with an empty function.
    void on_state_wanted(std::function<void()> wanted);

    // Asks the publisher for the whole state now, when it has anything newer than the last.
    void want_state();

    // The newest version published; 0 before the first.
    std::uint64_t version() const;
    // Which run of the server the versions belong to: versions start again at every start, so
    // a page that saw version 57 of an earlier run must not take changes from 58 of this one.
    const std::string& run() const { return m_run; }

    // The newest whole state as published, possibly older than version().
    std::shared_ptr<const Snapshot> latest() const;
    // Calls ready with the whole state at the newest version: at once when it is made, else
    // (asking for it) from the publisher's thread once it is, or from close(). ready must be
    // quick: it posts to where the answer goes.
    void when_current(std::function<void(std::shared_ptr<const Snapshot>)> ready);

    // The changes after version `seen` up to the newest, when the ring still holds them all.
    std::optional<std::vector<std::shared_ptr<const Delta>>>
    changes_after(std::uint64_t seen) const;

    // Opens a stream: woken is called after every publication and at close, from the
    // publisher's thread (outside the hub's lock), so it must be quick: hand the news on.
    // Nothing (0) once the hub is closed.
    std::uint64_t subscribe(std::function<void()> woken);
    void unsubscribe(std::uint64_t stream);

    // What a stream that has sent up to version `seen` has to send now.
    struct Update {
        enum class Outcome { Fresh, Quiet, Closed } outcome;
        // When Fresh, either every change after `seen`, in order, or (when the ring no longer
        // reaches back that far) none, and the stream must start again from the whole state.
        std::vector<std::shared_ptr<const Delta>> changes;
        // When Fresh and the changes do not reach back: the newest whole state, when it is
        // the newest version (otherwise it has been asked for and a stream is woken with it).
        std::shared_ptr<const Snapshot> snapshot;
    };
    Update update_after(std::uint64_t seen);

    // Ends every stream and refuses new ones.
    void close();

    std::size_t open_streams() const;

  private:
    using Woken = std::shared_ptr<const std::function<void()>>;

    // With the lock held.
    bool ring_reaches(std::uint64_t seen) const;
    // With the lock held: whom to wake once it is released.
    std::vector<Woken> streams_to_wake() const;

    const std::string m_run;
    mutable std::mutex m_mutex;
    std::uint64_t m_version = 0;
    std::shared_ptr<const Snapshot> m_latest;
    std::deque<std::shared_ptr<const Delta>> m_ring; // consecutive versions, oldest first
    std::map<std::uint64_t, Woken> m_streams;
    std::vector<std::pair<std::uint64_t, std::function<void(std::shared_ptr<const Snapshot>)>>>
        m_waiting; // for the whole state at the version given
    std::uint64_t m_next_id = 1;
    bool m_closed = false;

    std::mutex m_wanted_mutex; // held while calling m_wanted, so clearing it waits for a call
    std::function<void()> m_wanted;
};

// Names a version within this run of the server ("1765812345678.42"): a page that comes back sends
// it, and is sent only what it missed; a page from before a restart is sent the whole state.
std::string event_id(const FollowerHub& hub, std::uint64_t version);
// The version an event id names, when it names one of this run.
std::optional<std::uint64_t> version_seen(const FollowerHub& hub, std::string_view id);

// What one follower of a hub sends next: the whole state once (or, for a follower that comes
// back, only the changes it missed), then every change, or the whole state again when it falls
// further behind than the kept changes reach. The whole state is asked for when the newest is
// not made yet; publishing it wakes the follower.
class HubCursor {
  public:
    HubCursor(FollowerHub& hub, std::optional<std::uint64_t> returning)
        : m_hub(hub), m_returning(returning) {}

    struct Next {
        bool first = false;                    // the first thing this follower sends
        std::shared_ptr<const Snapshot> whole; // sent before the changes when set
        std::vector<std::shared_ptr<const Delta>> changes;
        bool closed = false; // the hub has closed: nothing more will come
    };
    Next next();

  private:
    void start(Next& next);
    void take(Next& next, std::vector<std::shared_ptr<const Delta>> changes);

    FollowerHub& m_hub;
    std::optional<std::uint64_t> m_returning;
    std::uint64_t m_seen = 0;
    bool m_started = false;
    bool m_asked = false;
};

} // namespace benchpad::server::board
