// The organiser's console output: a bounded queue, written out by a thread of its own.
#include "console_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace benchpad::server {

namespace {

// Never more than a pipe takes at once, so a write after POLLOUT cannot block.
constexpr std::size_t kMaxWriteBytes = 4096;
// How often a blocked writer looks whether it is time to end.
constexpr int kPollMilliseconds = 100;

std::string dropped_line(std::uint64_t count) {
    return "\u2026 " + std::to_string(count) + " console lines dropped";
}

} // namespace

ConsoleWriter::ConsoleWriter(int fd, std::size_t capacity)
    : m_fd(fd), m_capacity(std::max<std::size_t>(capacity, 1)),
      m_worker("console", [this](std::deque<std::string>& batch) { write_batch(batch); }) {}

ConsoleWriter::~ConsoleWriter() {
    finish(std::chrono::seconds(1));
}

void ConsoleWriter::line(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 1);
    bytes.append(text);
    bytes += '\n';
    std::lock_guard lock(m_mutex);
    if (m_finishing || m_worker.queued() >= m_capacity) {
        ++m_dropped;
        ++m_dropped_total;
        return;
    }
    // The count goes where the lines were lost: after everything queued before them.
    if (m_dropped > 0) {
        m_worker.post(dropped_line(m_dropped) + "\n");
        m_dropped = 0;
    }
    m_worker.post(std::move(bytes));
}

void ConsoleWriter::finish(std::chrono::milliseconds patience) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing) {
            m_finishing = true;
            m_give_up_at = (Clock::now() + patience).time_since_epoch().count();
            if (m_dropped > 0) m_worker.post(dropped_line(m_dropped) + "\n");
            m_dropped = 0;
        }
    }
    m_worker.finish();
}

std::uint64_t ConsoleWriter::dropped_total() const {
    std::lock_guard lock(m_mutex);
    return m_dropped_total;
}

bool ConsoleWriter::giving_up() const {
    return Clock::now().time_since_epoch().count() >= m_give_up_at.load();
}

void ConsoleWriter::write_batch(std::deque<std::string>& batch) {
    std::string bytes;
    for (const auto& text : batch)
        bytes += text;
    const bool written = write_out(bytes);
    std::unique_lock lock(m_mutex);
    if (!written) {
        // Nobody will ever read on (the reader is gone), or it is time to end.
        m_dropped_total += batch.size();
        return;
    }
    // Lines were lost after this batch and nothing newer is queued: the count goes here, now
    // that the reader takes lines again. (A newer line posts the count itself, before it.)
    if (m_dropped > 0 && m_worker.queued() == 0) {
        const std::string report = dropped_line(m_dropped) + "\n";
        m_dropped = 0;
        lock.unlock();
        write_out(report);
    }
}

bool ConsoleWriter::write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd polled{m_fd, POLLOUT, 0};
        const int ready = ::poll(&polled, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0 || !(polled.revents & POLLOUT)) {
            if (polled.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            if (giving_up()) return false;
            continue;
        }
        const ssize_t n = ::write(m_fd, bytes.data(), std::min(bytes.size(), kMaxWriteBytes));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace benchpad::server
