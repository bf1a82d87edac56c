// The console output queue: its callers never wait, and what it drops it counts, in place.
#include "console_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <sstream>

namespace benchpad::server {
namespace {

using namespace testing;

class Pipe {
  public:
    Pipe() {
        if (::pipe(m_fds) != 0) throw std::runtime_error("pipe failed");
        ::fcntl(m_fds[1], F_SETPIPE_SZ, 4096); // the smallest a pipe can be
    }
    ~Pipe() {
        close_write_end();
        ::close(m_fds[0]);
    }
    int read_end() const { return m_fds[0]; }
    int write_end() const { return m_fds[1]; }
    void close_write_end() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }

  private:
    int m_fds[2] = {-1, -1};
};

std::string read_to_end(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

TEST(ConsoleWriter, AConsoleNobodyReadsDropsAndCountsLinesButNeverHoldsUpTheCaller) {
    constexpr int kLines = 20000;
    Pipe pipe;
    ConsoleWriter writer(pipe.write_end(), 16);
    // Nobody reads yet: a caller that had to wait for the reader would never finish.
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i)
            writer.line("line " + std::to_string(i));
    });
    const bool finished = producer.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(finished) << "line() waited for the reader";
    auto reader = std::async(std::launch::async, [&] { return read_to_end(pipe.read_end()); });
    producer.get();
    EXPECT_GT(writer.dropped_total(), 0u);
    writer.line("line " + std::to_string(kLines)); // shown, or counted if the queue is still full
    writer.finish(kPatience);
    const auto dropped = writer.dropped_total();
    pipe.close_write_end();

    // Lines come in order; every gap is announced right where it is, with its exact size.
    std::istringstream text(reader.get());
    std::string line;
    int next = 0;
    std::uint64_t announced = 0;
    std::uint64_t unannounced_gap = 0;
    while (std::getline(text, line)) {
        int number = 0;
        unsigned long long count = 0;
        if (std::sscanf(line.c_str(), "line %d", &number) == 1) {
            ASSERT_GE(number, next) << line;
            EXPECT_EQ(static_cast<std::uint64_t>(number - next), unannounced_gap) << line;
            next = number + 1;
            unannounced_gap = 0;
        } else if (std::sscanf(line.c_str(), "\u2026 %llu console lines dropped", &count) == 1) {
            EXPECT_EQ(line, "\u2026 " + std::to_string(count) + " console lines dropped");
            announced += count;
            unannounced_gap += count;
        } else {
            ADD_FAILURE() << "unexpected: " << line;
        }
    }
    // Every line was shown or counted, the last ones too.
    EXPECT_EQ(static_cast<std::uint64_t>(kLines + 1 - next), unannounced_gap);
    EXPECT_GT(next, 0);
    EXPECT_EQ(announced, dropped);
}

TEST(ConsoleWriter, FinishingGivesUpOnAReaderThatNeverReads) {
    Pipe pipe;
    ConsoleWriter writer(pipe.write_end(), 64);
    for (int i = 0; i < 1000; ++i)
        writer.line(std::string(200, 'x'));
    const auto start = Clock::now();
    writer.finish(200ms);
    EXPECT_LT(Clock::now() - start, 2s);
    writer.line("too late"); // dropped, and no harm done
}

} // namespace
} // namespace benchpad::server
