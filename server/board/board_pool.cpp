// The board's threads for browser connections: a fixed number, and a short queue in front.
#include "board_pool.h"

#include "thread_name.h"

namespace benchpad::server::board {

BoundedPool::BoundedPool(std::size_t threads, std::size_t queue_limit) : m_queue(queue_limit) {
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            name_this_thread("board http");
            while (auto task = m_queue.take_one())
                (*task)();
        });
    }
}

BoundedPool::~BoundedPool() {
    shutdown();
}

void BoundedPool::enqueue(std::function<void()> task) {
    // Only while the board stops: the task then closes its connection at once, and must run
    // for that.
    if (!m_queue.push_waiting(task)) task();
}

void BoundedPool::shutdown() {
    m_queue.close();
    for (auto& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

} // namespace benchpad::server::board
