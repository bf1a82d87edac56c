// A thread of its own that drains a queue in batches: the server's writer, report, board and
// console threads are each one of these.
#pragma once

#include "job_queue.h"
#include "thread_name.h"

#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace benchpad::server {

// Jobs run in the order posted. Whatever queued up while a batch ran is handed over as the next
// batch, so the handler can do once (a disk sync, a snapshot) what many jobs need.
template <typename Job> class SerialWorker {
  public:
    using Batch = std::deque<Job>;

    // name shows in top -H and in a debugger (at most 15 bytes). The handler runs on the
    // worker's thread and must not throw.
    SerialWorker(std::string name, std::function<void(Batch&)> handle,
                 std::size_t limit = std::numeric_limits<std::size_t>::max())
        : m_queue(limit), m_handle(std::move(handle)), m_thread([this, name = std::move(name)] {
              name_this_thread(name);
              loop();
          }) {}

    ~SerialWorker() { finish(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False, and the job is not run, once finishing has begun or the queue is at its limit.
    bool post(Job job) { return m_queue.try_push(std::move(job)); }
    std::size_t queued() const { return m_queue.size(); }

    // Runs every job already posted, then ends the thread. Idempotent.
    void finish() {
        m_queue.close();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
            m_thread.join();
        }
    }

  private:
    void loop() {
        for (;;) {
            Batch batch = m_queue.take_all();
            if (batch.empty()) return;
            m_handle(batch);
        }
    }

    JobQueue<Job> m_queue;
    std::function<void(Batch&)> m_handle;
    std::thread m_thread; // last: it starts at once and uses the members above
};

// The simplest worker: each job is a function, run one after the other; one that throws does
// not stop the ones after it (a job reports its own failures).
class TaskWorker {
  public:
    explicit TaskWorker(std::string name)
        : m_worker(std::move(name), [](SerialWorker<std::function<void()>>::Batch& batch) {
              for (auto& task : batch) {
                  try {
                      task();
                  } catch (const std::exception&) {
                  }
              }
          }) {}

    bool post(std::function<void()> task) { return m_worker.post(std::move(task)); }
    void finish() { m_worker.finish(); }

  private:
    SerialWorker<std::function<void()>> m_worker;
};

} // namespace benchpad::server
