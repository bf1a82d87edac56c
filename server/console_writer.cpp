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
    : m_fd(fd), m_capacity(std::max<std::size_t>(capacity, 1)), m_thread([this] { loop(); }) {}

ConsoleWriter::~ConsoleWriter() {
    finish(std::chrono::seconds(1));
}

void ConsoleWriter::line(std::string_view text) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing || m_queue.size() >= m_capacity) {
            ++m_dropped;
            ++m_dropped_total;
            return;
        }
        std::string bytes;
        bytes.reserve(text.size() + 1);
        bytes.append(text);
        bytes += '\n';
        m_queue.push_back(std::move(bytes));
    }
    m_wake.notify_one();
}

void ConsoleWriter::finish(std::chrono::milliseconds patience) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing) {
            m_finishing = true;
            m_give_up_at = Clock::now() + patience;
        }
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

std::uint64_t ConsoleWriter::dropped_total() const {
    std::lock_guard lock(m_mutex);
    return m_dropped_total;
}

bool ConsoleWriter::giving_up() const {
    std::lock_guard lock(m_mutex);
    return m_finishing && Clock::now() >= m_give_up_at;
}

void ConsoleWriter::loop() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_finishing; });
        if (m_queue.empty() && m_dropped == 0) return; // finishing, and everything is out
        // Everything queued is older than any line dropped so far (the queue was full when they
        // were dropped), so the count goes right after it.
        std::deque<std::string> batch;
        batch.swap(m_queue);
        if (m_dropped > 0) {
            batch.push_back(dropped_line(m_dropped) + "\n");
            m_dropped = 0;
        }
        lock.unlock();
        std::string bytes;
        for (const auto& text : batch)
            bytes += text;
        const bool written = write_out(bytes);
        lock.lock();
        if (!written) {
            // Nobody will ever read on (the reader is gone), or it is time to end.
            m_dropped_total += m_queue.size();
            m_queue.clear();
            if (m_finishing) return;
        }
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
