// Reader throughput and connect-plus-login latency on the loopback interface.
#include "connection.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using benchpad::Connection;
using benchpad::Inbox;
using benchpad::TextEncoding;

constexpr std::size_t kLineBytes = 100;
constexpr std::size_t kLines = 100000;

enum StreamKind { kChinese = 0, kAscii = 1 };

// Scoring notices of exactly 100 bytes each, CR LF included: with the Chinese category and names
// of a real contest, or all ASCII (the decoder's fast path).
const std::string& Stream(StreamKind kind) {
    static const std::string streams[2] = {
        [] {
            std::string s;
            s.reserve(kLines * kLineBytes);
            for (std::size_t i = 0; i < kLines; ++i) {
                std::string line =
                    "0,\xE8\x87\xAA\xE9\x80\x89\xE5\x8A\xA8\xE4\xBD\x9C,10,\xE7\xAC\xAC" +
                    std::to_string(i % 1000) + "\xE7\xBB\x84 \xE5\xBC\xA0\xE4\xB8\x89";
                line.resize(kLineBytes - 2, 'x');
                s += line + "\r\n";
            }
            return s;
        }(),
        [] {
            std::string s;
            s.reserve(kLines * kLineBytes);
            for (std::size_t i = 0; i < kLines; ++i) {
                std::string line = "0,free routine,10,group " + std::to_string(i % 1000) + " ";
                line.resize(kLineBytes - 2, 'x');
                s += line + "\r\n";
            }
            return s;
        }(),
    };
    return streams[kind];
}

int Check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return r;
}

class Listener {
  public:
    Listener() {
        fd_ = Check(::socket(AF_INET, SOCK_STREAM, 0), "socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), "bind");
        Check(::listen(fd_, 16), "listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    // Waits at most five seconds.
    int Accept() {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) throw std::runtime_error("nobody connected");
        return Check(::accept(fd_, nullptr, nullptr), "accept");
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

int Dial(std::uint16_t port) {
    const int fd = Check(::socket(AF_INET, SOCK_STREAM, 0), "socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    Check(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "connect");
    return fd;
}

// Accepts one connection, sends the whole stream and closes.
std::thread Sender(Listener& listener, StreamKind kind) {
    return std::thread([&listener, kind] {
        const int fd = listener.Accept();
        std::string_view rest = Stream(kind);
        while (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
}

// The most any reader could do on this machine: receive the same stream and count LFs.
double BaselineSeconds(Listener& listener, StreamKind kind) {
    std::vector<char> buf(64 * 1024);
    const auto start = Clock::now();
    std::thread sender = Sender(listener, kind);
    const int fd = Dial(listener.port());
    std::size_t lines = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        for (const char *p = buf.data(), *e = p + n;
             (p = static_cast<const char*>(std::memchr(p, '\n', e - p))) != nullptr; ++p)
            ++lines;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    sender.join();
    if (lines != kLines) throw std::runtime_error("baseline lost lines");
    return seconds;
}

// The real path: reader thread, framing, decoding, one locked append per read. As in the
// terminal, nothing is taken out while a burst arrives (the drain runs once a second); the time
// ends when the reader has queued the last line and marked the connection gone.
double ReaderSeconds(Listener& listener, StreamKind kind, Inbox& inbox) {
    Connection conn;
    const auto start = Clock::now();
    std::thread sender = Sender(listener, kind);
    conn.connectTo("127.0.0.1", listener.port(), 3000);
    conn.startReader(inbox);
    // The reader trails the sender by no more than the socket buffers: wait for the sender
    // without spending CPU, then watch closely for the end.
    sender.join();
    while (conn.isConnected())
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (inbox.takeAll().size() != kLines) throw std::runtime_error("reader lost lines");
    return seconds;
}

void BM_ReaderThroughputVsRecvBaseline(benchmark::State& state) {
    // Between runs a hundred thousand lines are freed at once, and glibc would hand the memory
    // back to the kernel only to fault it in again in the next run; on a virtual machine those
    // page faults cost more than the reader itself. The terminal meets nothing like it at a few
    // lines a second, so keep the memory for the whole benchmark. Setting one threshold stops
    // glibc from raising its mmap threshold by itself after the first large free, as it would in
    // the terminal; without that, every batch of a read would be a fresh mapping, faulted in page
    // by page. Set it as glibc would.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    Listener listener;
    Inbox inbox;
    const auto kind = static_cast<StreamKind>(state.range(0));
    Stream(kind);
    double baseline_total = 0, reader_total = 0;
    for (auto _ : state) {
        // Alternate so that both see the same machine load.
        baseline_total += BaselineSeconds(listener, kind);
        const double reader = ReaderSeconds(listener, kind, inbox);
        reader_total += reader;
        state.SetIterationTime(reader);
    }
    const double n = static_cast<double>(state.iterations()) * kLines;
    state.counters["reader_lines_per_s"] = n / reader_total;
    state.counters["recv_baseline_lines_per_s"] = n / baseline_total;
    state.counters["ratio_to_baseline"] = baseline_total / reader_total;
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.SetBytesProcessed(static_cast<std::int64_t>(n * kLineBytes));
}
BENCHMARK(BM_ReaderThroughputVsRecvBaseline)
    ->ArgName("ascii")
    ->Arg(kChinese)
    ->Arg(kAscii)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// From the Connect call until the login line has fully arrived at the server, with the reader
// started in between as the terminal does.
void BM_ConnectAndLogin(benchmark::State& state) {
    Listener listener;
    Inbox inbox;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> arrived_ns{0};
    std::thread server([&] {
        char buf[64];
        while (!stop.load()) {
            int fd;
            try {
                fd = listener.Accept();
            } catch (const std::exception&) {
                continue;
            }
            std::size_t got = 0;
            while (got < 9) {
                const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            arrived_ns.store(Clock::now().time_since_epoch().count());
            ::close(fd);
        }
    });

    std::vector<double> samples;
    for (auto _ : state) {
        arrived_ns.store(0);
        Connection conn;
        const auto start = Clock::now();
        conn.connectTo("127.0.0.1", listener.port(), 3000);
        conn.startReader(inbox);
        conn.writeLine(u"@User:5", TextEncoding::Ascii);
        const auto limit = start + std::chrono::seconds(5);
        while (arrived_ns.load() == 0 && Clock::now() < limit) {
        }
        if (arrived_ns.load() == 0) {
            state.SkipWithError("the login line never arrived");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::duration(arrived_ns.load()) -
                                                             start.time_since_epoch())
                                   .count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
        conn.disconnect();
    }
    stop.store(true);
    ::close(Dial(listener.port())); // wake the accept
    server.join();

    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
}
BENCHMARK(BM_ConnectAndLogin)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace
