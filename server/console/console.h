// The organiser's console: commands from a script file, then from standard input.
#pragma once

#include "console_output.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchpad::server {

// What the console's commands go to: the server, which runs them on its own thread.
class CommandTarget {
  public:
    virtual ~CommandTarget() = default;
    virtual void command(std::string line) = 0;
    virtual int judges_connected() const = 0;
    // Judges whose score for the standing prompt is saved since it was last given or repeated.
    virtual int judges_scored() const = 0;
};

// Reads commands on a thread of its own. The pausing commands (sleep, wait) are handled here,
// so they hold up the script but never the server; the rest go to the server.
class Console {
  public:
    Console(CommandTarget& server, ConsoleOutput& output);
    ~Console(); // stop() and join
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Runs script lines first, then reads input_fd (-1: none) until end of input or quit!. End
    // of input leaves the server running: it is often started in the background.
    void start(std::vector<std::string> script, int input_fd);
    void stop();

  private:
    void loop(std::vector<std::string> script, int input_fd);
    // False once the console should read no more.
    bool execute(const std::string& line);
    bool pause_for(std::chrono::milliseconds duration);
    bool read_input(int fd);

    CommandTarget& m_server;
    ConsoleOutput& m_output;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_quit_sent = false; // only the console's thread touches it
    std::thread m_thread;
};

// Splits a script file into lines; throws std::runtime_error when it cannot be read.
std::vector<std::string> load_script(const std::string& path);

} // namespace benchpad::server
