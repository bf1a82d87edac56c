// The organiser's console: commands from a script file, then from standard input.
#pragma once

#include "server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchpad::server {

// Reads commands on a thread of its own. The pausing commands (sleep, wait) are handled here,
// so they hold up the script but never the server; the rest go to the server.
class Console {
  public:
    Console(Server& server, Output& output);
    ~Console(); // stop() and join
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Runs script lines first, then reads input_fd (-1: none) until end of input or quit. End
    // of input leaves the server running: it is often started in the background.
    void start(std::vector<std::string> script, int input_fd);
    void stop();

  private:
    void loop(std::vector<std::string> script, int input_fd);
    // False once the console should read no more.
    bool execute(const std::string& line);
    bool pause_for(std::chrono::milliseconds duration);
    bool read_input(int fd);

    Server& m_server;
    Output& m_output;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

// Splits a script file into lines; throws std::runtime_error when it cannot be read.
std::vector<std::string> load_script(const std::string& path);

} // namespace benchpad::server
