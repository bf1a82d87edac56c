// A thread for the organiser's reports, so computing and writing them never holds up judges.
#include "report_thread.h"

namespace benchpad::server {

ReportThread::ReportThread() : m_thread([this] { loop(); }) {}

ReportThread::~ReportThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ReportThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ReportThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception&) {
            // A job reports its own failures; the thread must outlive them.
        }
    }
}

} // namespace benchpad::server
