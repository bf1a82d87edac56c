// The organiser's console output: a bounded queue, written out by a thread of its own.
#pragma once

#include "console_output.h"
#include "serial_worker.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace benchpad::server {

// line() never waits for whoever reads the console (a pipe nobody reads, a terminal halted with
// Ctrl-S): the network thread calls it. When the queue is full the line is dropped and counted,
// and once the reader catches up a line "… N console lines dropped" stands where they were lost.
class ConsoleWriter : public ConsoleOutput {
  public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    // fd stays open and is not ours; it is written with plain blocking writes, each of them only
    // once poll() says it will not block.
    explicit ConsoleWriter(int fd, std::size_t capacity = kDefaultCapacity);
    ~ConsoleWriter() override; // finish() with a short patience
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    void line(std::string_view text) override;

    // Writes what is queued and ends the thread; a reader that takes nothing for this long loses
    // the rest. Lines given later are dropped.
    void finish(std::chrono::milliseconds patience);

    std::uint64_t dropped_total() const;

  private:
    using Clock = std::chrono::steady_clock;

    void write_batch(std::deque<std::string>& batch);
    // False when the bytes could not all be written: the reader is gone, or it is time to end.
    bool write_out(std::string_view bytes);
    bool giving_up() const;

    const int m_fd;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;  // the counts below, and the order of queued lines and counts
    std::uint64_t m_dropped = 0; // since the last report
    std::uint64_t m_dropped_total = 0;
    bool m_finishing = false;
    std::atomic<Clock::rep> m_give_up_at{Clock::time_point::max().time_since_epoch().count()};
    // Each entry is text ready to write, its line ends included. Last: its thread writes the fd.
    SerialWorker<std::string> m_worker;
};

} // namespace benchpad::server
