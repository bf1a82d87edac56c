// Body of the reader thread.
#include "MyThread.h"

#include "session.h"

#include <mutex>
#include <thread>
#include <utility>

namespace benchpad {

TMainThread::TMainThread(std::shared_ptr<Session> session, std::shared_ptr<Inbox> inbox)
    : session_(std::move(session)), inbox_(std::move(inbox)) {}

void TMainThread::Start(std::shared_ptr<Session> session, std::shared_ptr<Inbox> inbox) {
    std::thread([reader = TMainThread(std::move(session), std::move(inbox))]() mutable {
        reader.Execute();
    }).detach();
}

void TMainThread::Execute() noexcept {
    try {
        for (;;) {
            std::u16string line = session_->ReadLn();
            // An empty line is the server's way of ending the session.
            if (line.empty()) break;
            std::lock_guard<std::recursive_mutex> lock(inbox_->recv_lock);
            inbox_->recv_list.push_back(std::move(line));
        }
    } catch (...) {
        // Whatever ended reading (the server left, a reset, our own disconnect, an over-long
        // line) the outcome is the same: the connection is over. Nobody is there to tell.
    }
    // Only now, with every line queued, may the terminal see the connection as gone: it checks
    // Connected() before draining and counts on the last lines already being there.
    session_->EndFromReader();
}

} // namespace benchpad
