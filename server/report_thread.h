// A thread for the organiser's reports, so computing and writing them never holds up judges.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace benchpad::server {

class ReportThread {
  public:
    ReportThread();
    ~ReportThread(); // finishes every queued job, then joins
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

    // Jobs run one at a time in the order posted; one that throws does not stop the others.
    void post(std::function<void()> job);

  private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace benchpad::server
