// Handing work from one thread to another: the one queue every worker thread of the server uses.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace benchpad::server {

// Producers never wait unless they ask to; consumers wait until there is work or the queue is
// closed. A closed queue takes nothing new but still hands out what it holds, so closing it and
// draining it finishes every job given before.
template <typename Job> class JobQueue {
  public:
    explicit JobQueue(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : m_limit(limit < 1 ? 1 : limit) {}

    // False when the queue is closed or full; the job is then not taken.
    bool try_push(Job job) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || m_jobs.size() >= m_limit) return false;
            m_jobs.push_back(std::move(job));
        }
        m_work.notify_one();
        return true;
    }

    // Waits for room; false when the queue is closed first.
    bool push_waiting(Job job) {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [&] { return m_closed || m_jobs.size() < m_limit; });
            if (m_closed) return false;
            m_jobs.push_back(std::move(job));
        }
        m_work.notify_one();
        return true;
    }

    // Everything queued, once there is something; empty only when closed and drained.
    std::deque<Job> take_all() {
        std::deque<Job> jobs;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_closed || !m_jobs.empty(); });
            jobs.swap(m_jobs);
        }
        m_room.notify_all();
        return jobs;
    }

    // The oldest job, once there is one; nothing only when closed and drained.
    std::optional<Job> take_one() {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_closed || !m_jobs.empty(); });
            if (m_jobs.empty()) return std::nullopt;
            job.emplace(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        m_room.notify_one();
        return job;
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_work.notify_all();
        m_room.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_jobs.size();
    }

  private:
    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<Job> m_jobs;
    bool m_closed = false;
};

} // namespace benchpad::server
