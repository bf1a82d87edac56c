// The board's latest snapshot and its bounded set of live streams.
#include "board_hub.h"

namespace benchpad::server::board {

BoardHub::BoardHub(std::size_t max_streams)
    : m_latest(std::make_shared<const Snapshot>()), m_max_streams(max_streams) {}

void BoardHub::publish(std::shared_ptr<const Snapshot> snapshot) {
    {
        std::lock_guard lock(m_mutex);
        m_latest = std::move(snapshot);
    }
    m_changed.notify_all();
}

std::shared_ptr<const Snapshot> BoardHub::latest() const {
    std::lock_guard lock(m_mutex);
    return m_latest;
}

std::uint64_t BoardHub::subscribe() {
    bool ended_one = false;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return 0;
        if (m_open >= m_max_streams) {
            for (auto& [stream, ended] : m_streams) {
                if (!ended) {
                    ended = true;
                    --m_open;
                    ++m_ended_for_room;
                    ended_one = true;
                    break;
                }
            }
        }
        id = m_next_id++;
        m_streams.emplace(id, false);
        ++m_open;
    }
    if (ended_one) m_changed.notify_all();
    return id;
}

void BoardHub::unsubscribe(std::uint64_t stream) {
    std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) return;
    if (!found->second) --m_open;
    m_streams.erase(found);
}

BoardHub::Wait BoardHub::wait(std::uint64_t stream, std::uint64_t seen,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const auto displaced = [&] {
        const auto found = m_streams.find(stream);
        return found == m_streams.end() || found->second;
    };
    const bool woken = m_changed.wait_for(
        lock, timeout, [&] { return m_closed || displaced() || m_latest->version > seen; });
    if (m_closed) return {Wait::Outcome::Closed, nullptr};
    if (displaced()) return {Wait::Outcome::Displaced, nullptr};
    if (!woken) return {Wait::Outcome::Quiet, nullptr};
    return {Wait::Outcome::Fresh, m_latest};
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
    return m_open;
}

std::uint64_t BoardHub::streams_ended_for_room() const {
    std::lock_guard lock(m_mutex);
    return m_ended_for_room;
}

} // namespace benchpad::server::board
