// Which browser connections are open and what each is doing, so the board can make room.
#pragma once

#include "board_hub.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace benchpad::server::board {

// Every open browser connection, oldest first. A connection's socket is closed by its own
// thread only after it has left this list, so shutting one down from here, under the lock,
// always reaches the right socket.
class Connections {
  public:
    enum class State { Waiting, Answering, Streaming };
    struct Connection {
        int fd = -1;
        State state = State::Waiting;
        std::uint64_t stream = 0;
        bool closing = false;
    };
    using Handle = std::list<Connection>::iterator;

    Connections(std::size_t limit, BoardHub& hub) : m_limit(limit), m_hub(hub) {}

    // Makes room if needed; nothing when the board is stopping or every connection is busy
    // answering a request.
    std::optional<Handle> admit(int fd) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return std::nullopt;
        if (m_open >= m_limit && !close_one(State::Waiting) && !close_one(State::Streaming)) {
            return std::nullopt;
        }
        ++m_open;
        m_list.push_back(Connection{fd});
        return std::prev(m_list.end());
    }

    void set(Handle connection, State state, std::uint64_t stream = 0) {
        std::lock_guard lock(m_mutex);
        connection->state = state;
        connection->stream = stream;
    }

    bool closing(Handle connection) {
        std::lock_guard lock(m_mutex);
        return connection->closing || m_stopping;
    }

    void leave(Handle connection) {
        std::lock_guard lock(m_mutex);
        if (!connection->closing) --m_open;
        m_list.erase(connection);
    }

    // Waiting connections are shut down; streams learn from the hub, which the caller closes.
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& connection : m_list) {
            if (connection.state == State::Waiting) ::shutdown(connection.fd, SHUT_RDWR);
        }
    }

    std::size_t open() const {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

  private:
    bool close_one(State state) {
        for (auto& connection : m_list) {
            if (connection.closing || connection.state != state) continue;
            connection.closing = true;
            --m_open;
            // A stream is told through the hub, so the page hears why before the end.
            if (state == State::Streaming) {
                m_hub.displace(connection.stream);
            } else {
                ::shutdown(connection.fd, SHUT_RDWR);
            }
            return true;
        }
        return false;
    }

    mutable std::mutex m_mutex;
    std::list<Connection> m_list;
    std::size_t m_open = 0; // not counting those being closed to make room
    std::size_t m_limit;
    BoardHub& m_hub;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
