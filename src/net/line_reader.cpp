// Body of the reader thread.
#include "line_reader.h"

#include "client_socket.h"

#include <utility>

namespace benchpad {

LineReader::LineReader(ClientSocket& socket, Inbox& inbox)
    : m_socket(socket), m_inbox(inbox), m_thread([this] { run(); }) {}

LineReader::~LineReader() {
    m_thread.join();
}

void LineReader::run() noexcept {
    try {
        bool more = true;
        while (more) {
            // All lines of one read go in together: one lock, and a few allocations for the
            // whole burst.
            LineBatch batch;
            more = m_socket.readLines(batch);
            m_inbox.appendBatch(std::move(batch));
        }
    } catch (...) {
        // Only memory can run out here; the connection is over all the same.
    }
    // Only now, with every line queued, may the terminal see the connection as gone: it checks
    // isConnected() before draining and counts on the last lines already being there.
    m_socket.endFromReader();
}

} // namespace benchpad
