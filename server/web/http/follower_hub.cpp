// The board's latest picture of the contest, the changes since, and the live streams to tell.
#include "follower_hub.h"

#include <chrono>

namespace benchpad::server::board {

namespace {

// Milliseconds since the epoch as decimal digits, with no dot, which version_seen relies on when
// it splits at the last dot.
std::string run_name() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

// The hub starts with an empty snapshot at version 0, so latest() never returns null.
FollowerHub::FollowerHub() : m_run(run_name()), m_latest(std::make_shared<const Snapshot>()) {}

// Copies the shared pointers, so a stream that unsubscribes after the lock is released can still
// be called safely.
std::vector<FollowerHub::Woken> FollowerHub::streams_to_wake() const {
    std::vector<Woken> streams;
    streams.reserve(m_streams.size());
    for (const auto& [id, woken] : m_streams)
        streams.push_back(woken);
    return streams;
}

// Callbacks are gathered under the lock and called after it is released, so they may call back
// into the hub without deadlock.
void FollowerHub::publish(std::shared_ptr<const Snapshot> snapshot) {
    std::vector<std::function<void(std::shared_ptr<const Snapshot>)>> ready;
    std::vector<Woken> streams;
    std::shared_ptr<const Snapshot> published;
    {
        std::lock_guard lock(m_mutex);
        // An equal version is accepted and replaces the stored snapshot. With m_version 10 and
        // ring 5..10, a snapshot at 10 keeps the ring; one at 12 clears it and sets m_version to
        // 12.
        if (snapshot->version < m_latest->version) return;
        if (snapshot->version > m_version) {
            // No change leads to it, so no change before it can be followed past it.
            m_ring.clear();
            m_version = snapshot->version;
        }
        m_latest = std::move(snapshot);
        // Each waiter is served once the snapshot reaches the version it asked for.
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->first <= m_latest->version) {
                ready.push_back(std::move(it->second));
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
        streams = streams_to_wake();
        published = m_latest;
    }
    for (auto& each : ready)
        each(published);
    for (const auto& woken : streams)
        (*woken)();
}

void FollowerHub::publish(std::shared_ptr<const Delta> delta) {
    std::vector<Woken> streams;
    {
        std::lock_guard lock(m_mutex);
        // Stale and repeated changes are dropped. A gap clears the ring, which holds only
        // consecutive versions: ring 1..256 plus version 257 drops 1.
        if (delta->version <= m_version) return;
        if (delta->version != m_version + 1) m_ring.clear();
        m_version = delta->version;
        m_ring.push_back(std::move(delta));
        if (m_ring.size() > kKeptChanges) m_ring.pop_front();
        streams = streams_to_wake();
    }
    for (const auto& woken : streams)
        (*woken)();
}

void FollowerHub::on_state_wanted(std::function<void()> wanted) {
    // This mutex is separate from m_mutex; callers release m_mutex before asking, so the publisher
    // may call back into the hub.
    std::lock_guard lock(m_wanted_mutex);
    m_wanted = std::move(wanted);
}

void FollowerHub::want_state() {
    std::lock_guard lock(m_wanted_mutex);
    if (m_wanted) m_wanted();
}

std::uint64_t FollowerHub::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::shared_ptr<const Snapshot> FollowerHub::latest() const {
    std::lock_guard lock(m_mutex);
    return m_latest;
}

// The waiter is queued for the version that is newest now. If it is not yet made, it is asked for,
// and publish answers the waiter.
void FollowerHub::when_current(std::function<void(std::shared_ptr<const Snapshot>)> ready) {
    std::shared_ptr<const Snapshot> now;
    {
        std::lock_guard lock(m_mutex);
        if (m_latest->version >= m_version || m_closed) {
            now = m_latest;
        } else {
            m_waiting.emplace_back(m_version, std::move(ready));
        }
    }
    if (now) return ready(std::move(now));
    want_state();
}

// seen equal to m_version reaches with nothing to send. Otherwise the oldest kept change must be
// at most seen + 1: with ring 45..300, seen 44 reaches and seen 43 does not.
bool FollowerHub::ring_reaches(std::uint64_t seen) const {
    return seen == m_version ||
           (!m_ring.empty() && m_ring.front()->version <= seen + 1 && seen < m_version);
}

std::optional<std::vector<std::shared_ptr<const Delta>>>
FollowerHub::changes_after(std::uint64_t seen) const {
    std::lock_guard lock(m_mutex);
    if (!ring_reaches(seen)) return std::nullopt;
    std::vector<std::shared_ptr<const Delta>> changes;
    for (const auto& delta : m_ring) {
        if (delta->version > seen) changes.push_back(delta);
    }
    return changes;
}

// Ids start at 1, leaving 0 to mean refused.
std::uint64_t FollowerHub::subscribe(std::function<void()> woken) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return 0;
    const auto id = m_next_id++;
    m_streams.emplace(id, std::make_shared<const std::function<void()>>(std::move(woken)));
    return id;
}

void FollowerHub::unsubscribe(std::uint64_t stream) {
    std::lock_guard lock(m_mutex);
    m_streams.erase(stream);
}

// A stream ahead of or at the newest version gets Quiet. A Fresh with neither changes nor snapshot
// means the state was asked for, and publishing it wakes the stream.
FollowerHub::Update FollowerHub::update_after(std::uint64_t seen) {
    bool ask = false;
    Update update{Update::Outcome::Fresh, {}, nullptr};
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return {Update::Outcome::Closed, {}, nullptr};
        if (m_version <= seen) return {Update::Outcome::Quiet, {}, nullptr};
        if (ring_reaches(seen)) {
            for (const auto& delta : m_ring) {
                if (delta->version > seen) update.changes.push_back(delta);
            }
        } else if (m_latest->version == m_version) {
            update.snapshot = m_latest;
        } else {
            ask = true;
        }
    }
    if (ask) want_state();
    return update;
}

// Waiters get whatever snapshot is latest, even an older one, and the woken streams then see
// Closed.
void FollowerHub::close() {
    std::vector<std::function<void(std::shared_ptr<const Snapshot>)>> ready;
    std::shared_ptr<const Snapshot> latest;
    std::vector<Woken> streams;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (auto& [version, each] : m_waiting)
            ready.push_back(std::move(each));
        m_waiting.clear();
        latest = m_latest;
        streams = streams_to_wake();
    }
    for (auto& each : ready)
        each(latest);
    for (const auto& woken : streams)
        (*woken)();
}

std::size_t FollowerHub::open_streams() const {
    std::lock_guard lock(m_mutex);
    return m_streams.size();
}

std::string event_id(const FollowerHub& hub, std::uint64_t version) {
    return hub.run() + "." + std::to_string(version);
}

// At most 18 digits keeps the value below 10^18, so the sum cannot overflow 64 bits.
std::optional<std::uint64_t> version_seen(const FollowerHub& hub, std::string_view id) {
    const auto dot = id.rfind('.');
    if (dot == std::string_view::npos || id.substr(0, dot) != hub.run()) return std::nullopt;
    const auto digits = id.substr(dot + 1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::uint64_t version = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        version = version * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return version;
}

// Nothing reaches the hub's ring or snapshot until start succeeds; after that, each call reports
// only what lies beyond m_seen.
HubCursor::Next HubCursor::next() {
    Next next;
    if (!m_started) {
        start(next);
        return next;
    }
    auto update = m_hub.update_after(m_seen);
    switch (update.outcome) {
    case FollowerHub::Update::Outcome::Closed:
        next.closed = true;
        break;
    case FollowerHub::Update::Outcome::Quiet:
        break;
    case FollowerHub::Update::Outcome::Fresh:
        if (!update.changes.empty()) {
            take(next, std::move(update.changes));
        } else if (update.snapshot) {
            // Too far behind for the kept changes: start again from the whole.
            next.whole = std::move(update.snapshot);
            m_seen = next.whole->version;
        } // else the whole state has been asked for, and publishing it wakes the follower
        break;
    }
    return next;
}

// A returning page whose missed changes are all kept gets just those. Otherwise, while the newest
// state is unmade, it asks once and stays unstarted, so the next call tries again.
void HubCursor::start(Next& next) {
    if (auto missed = m_returning ? m_hub.changes_after(*m_returning) : std::nullopt) {
        m_seen = *m_returning;
        m_started = next.first = true;
        take(next, std::move(*missed));
        return;
    }
    auto snapshot = m_hub.latest();
    if (snapshot->version < m_hub.version()) {
        // Made only when asked; publishing it wakes the follower.
        if (!m_asked) m_hub.want_state();
        m_asked = true;
        return;
    }
    m_started = next.first = true;
    // Nothing is published yet: first is set with nothing to send, and m_seen stays 0, so version
    // 1 follows as a change.
    if (snapshot->version == 0) return;
    m_seen = snapshot->version;
    next.whole = std::move(snapshot);
    // Picks up changes published between reading the snapshot and this call.
    if (auto since = m_hub.changes_after(m_seen)) take(next, std::move(*since));
}

void HubCursor::take(Next& next, std::vector<std::shared_ptr<const Delta>> changes) {
    if (!changes.empty()) m_seen = changes.back()->version;
    for (auto& change : changes)
        next.changes.push_back(std::move(change));
}

} // namespace benchpad::server::board
