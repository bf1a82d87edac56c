// The reader thread: moves the server's lines from one connection's socket into the inbox.
#pragma once

#include "inbox.h"

#include <thread>

namespace benchpad {

class ClientSocket;

// Owned by the connection it reads. It never touches terminal state: lines go to the inbox, and
// the end of the connection is seen by the terminal through isConnected().
class LineReader {
  public:
    // Starts the thread at once.
    LineReader(ClientSocket& socket, Inbox& inbox);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // Joins the thread: the socket must be ended (or the server have ended it) first, since
    // that is what wakes a blocked read.
    ~LineReader();

  private:
    void run() noexcept;

    ClientSocket& m_socket;
    Inbox& m_inbox;
    std::thread m_thread; // last, so it starts once everything it uses exists
};

} // namespace benchpad
