// The board's latest picture of the contest, the changes since, and the live streams waiting.
#include "board_hub.h"

#include <chrono>

namespace benchpad::server::board {

namespace {

// Milliseconds since the epoch as text, taken once when the hub is built.
std::string run_name() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

BoardHub::BoardHub() : m_run(run_name()), m_latest(std::make_shared<const Snapshot>()) {}

void BoardHub::publish(std::shared_ptr<const Snapshot> snapshot) {
    {
        std::lock_guard lock(m_mutex);
        // An older snapshot is ignored. An equal version keeps the ring, since the deltas up to it
        // still connect.
        if (snapshot->version < m_latest->version) return;
        if (snapshot->version > m_version) {
            // No change leads to it, so no change before it can be followed past it.
            m_ring.clear();
            m_version = snapshot->version;
        }
        m_latest = std::move(snapshot);
    }
    m_changed.notify_all();
}

void BoardHub::publish(std::shared_ptr<const Delta> delta) {
    {
        std::lock_guard lock(m_mutex);
        // Stale or repeated deltas are ignored. A gap clears the ring, so it always holds
        // consecutive versions, and only the newest kKeptChanges are kept.
        if (delta->version <= m_version) return;
        if (delta->version != m_version + 1) m_ring.clear();
        m_version = delta->version;
        m_ring.push_back(std::move(delta));
        if (m_ring.size() > kKeptChanges) m_ring.pop_front();
    }
    m_changed.notify_all();
}

// The callback has its own mutex, so it never runs under `m_mutex`, which the feed takes when it
// publishes.
void BoardHub::on_state_wanted(std::function<void()> wanted) {
    std::lock_guard lock(m_wanted_mutex);
    m_wanted = std::move(wanted);
}

void BoardHub::want_state() {
    std::lock_guard lock(m_wanted_mutex);
    if (m_wanted) m_wanted();
}

std::uint64_t BoardHub::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::shared_ptr<const Snapshot> BoardHub::latest() const {
    std::lock_guard lock(m_mutex);
    return m_latest;
}

// If deltas have moved past the latest snapshot, this asks the feed for state and waits up to
// `patience` for it. It returns whatever snapshot is latest by then, which may still be behind.
std::shared_ptr<const Snapshot> BoardHub::current(std::chrono::milliseconds patience) {
    std::uint64_t wanted_version = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_latest->version >= m_version || m_closed) return m_latest;
        wanted_version = m_version;
    }
    {
        std::lock_guard lock(m_wanted_mutex);
        if (m_wanted) m_wanted();
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, patience,
                       [&] { return m_closed || m_latest->version >= wanted_version; });
    return m_latest;
}

// Called under `m_mutex`. True when `seen` is current (no changes needed) or the ring's oldest
// delta follows straight on from `seen`. For example, a ring holding versions 6 to 9 reaches seen
// 5 but not seen 4.
bool BoardHub::ring_reaches(std::uint64_t seen) const {
    return seen == m_version ||
           (!m_ring.empty() && m_ring.front()->version <= seen + 1 && seen < m_version);
}

std::optional<std::vector<std::shared_ptr<const Delta>>>
BoardHub::changes_after(std::uint64_t seen) const {
    std::lock_guard lock(m_mutex);
    if (!ring_reaches(seen)) return std::nullopt;
    std::vector<std::shared_ptr<const Delta>> changes;
    for (const auto& delta : m_ring) {
        if (delta->version > seen) changes.push_back(delta);
    }
    return changes;
}

std::uint64_t BoardHub::subscribe() {
    std::lock_guard lock(m_mutex);
    // 0 is returned only once the hub is closed; ids handed out otherwise come from `m_next_id`.
    if (m_closed) return 0;
    const auto id = m_next_id++;
    m_streams.insert(id);
    return id;
}

void BoardHub::unsubscribe(std::uint64_t stream) {
    std::lock_guard lock(m_mutex);
    m_streams.erase(stream);
}

// Closed takes precedence, and a timeout gives Quiet. Fresh carries either the deltas after `seen`
// or, when the ring cannot reach it, the latest snapshot if that snapshot is current; otherwise it
// carries neither.
BoardHub::Wait BoardHub::wait(std::uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool woken =
        m_changed.wait_for(lock, timeout, [&] { return m_closed || m_version > seen; });
    if (m_closed) return {Wait::Outcome::Closed, {}, nullptr};
    if (!woken) return {Wait::Outcome::Quiet, {}, nullptr};
    Wait fresh{Wait::Outcome::Fresh, {}, nullptr};
    if (ring_reaches(seen)) {
        for (const auto& delta : m_ring) {
            if (delta->version > seen) fresh.changes.push_back(delta);
        }
    } else if (m_latest->version == m_version) {
        fresh.snapshot = m_latest;
    }
    return fresh;
}

void BoardHub::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

std::size_t BoardHub::open_streams() const {
    std::lock_guard lock(m_mutex);
    return m_streams.size();
}

} // namespace benchpad::server::board
