// The board's threads for browser connections: a fixed number, and a short queue in front.
#pragma once

#include "job_queue.h"

#include <httplib.h>

#include <functional>
#include <thread>
#include <vector>

namespace benchpad::server::board {

// httplib's own pool queues accepted connections without limit. This one runs a fixed number
// at a time and, when its short queue is full, stops accepting until one ends, so waiting
// browsers sit in the kernel's listen queue instead of in memory here.
class BoundedPool : public httplib::TaskQueue {
  public:
    BoundedPool(std::size_t threads, std::size_t queue_limit);
    ~BoundedPool() override;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued (each such connection closes at once: the board is stopping), then
    // joins the threads.
    void shutdown() override;

  private:
    JobQueue<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
};

} // namespace benchpad::server::board
