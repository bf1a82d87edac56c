// The reader thread: moves the server's lines from one connection into the inbox.
#pragma once

#include "inbox.h"

#include <memory>

namespace benchpad {

class Session;

// One reader per connection, started right after connecting. It keeps its own connection alive,
// so it can never read from a later one, and it never touches terminal state: lines go to the
// inbox, the end of the connection is seen by the terminal through Connected().
class TMainThread {
  public:
    // Runs the reader on a detached thread that owns it and frees it when the body returns.
    // Nobody joins it; the process may end while it is blocked in a read.
    static void Start(std::shared_ptr<Session> session, std::shared_ptr<Inbox> inbox);

  private:
    TMainThread(std::shared_ptr<Session> session, std::shared_ptr<Inbox> inbox);
    void Execute() noexcept;

    std::shared_ptr<Session> session_;
    std::shared_ptr<Inbox> inbox_;
};

} // namespace benchpad
