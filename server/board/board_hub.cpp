// The board's latest snapshot and the live streams waiting for the next one.
#include "board_hub.h"

namespace benchpad::server::board {

BoardHub::BoardHub() : m_latest(std::make_shared<const Snapshot>()) {}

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
    std::lock_guard lock(m_mutex);
    if (m_closed) return 0;
    const auto id = m_next_id++;
    m_streams.insert(id);
    return id;
}

void BoardHub::unsubscribe(std::uint64_t stream) {
    std::lock_guard lock(m_mutex);
    m_streams.erase(stream);
}

BoardHub::Wait BoardHub::wait(std::uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool woken =
        m_changed.wait_for(lock, timeout, [&] { return m_closed || m_latest->version > seen; });
    if (m_closed) return {Wait::Outcome::Closed, nullptr};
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
    return m_streams.size();
}

} // namespace benchpad::server::board
