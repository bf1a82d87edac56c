// Which browser connections are open and what each is doing, so the places are shared fairly.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>

namespace benchpad::server::board {

// Judges and the organiser work through their own pages under these paths; a crowd of audience
// phones must never keep them out, so they have places of their own.
inline bool is_reserved_path(std::string_view target) {
    for (const std::string_view prefix :
         {std::string_view("/judge"), std::string_view("/organiser")}) {
        if (!target.starts_with(prefix)) continue;
        const auto rest = target.substr(prefix.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?') return true;
    }
    return false;
}

// Every browser connection, oldest first. One takes a place only once its first request has
// arrived whole, so a connection that never finishes its request holds nothing but its thread,
// and only until the request's time is up. A connection's socket is closed by its own thread
// only after it has left this list, so shutting one down from here, under the lock, always
// reaches the right socket.
class Connections {
  public:
    enum class State { Arriving, Waiting, Answering, Streaming };
    enum class Kind { Audience, Reserved };
    struct Connection {
        int fd = -1;
        State state = State::Arriving;
        std::optional<Kind> kind; // none until admitted
        bool closing = false;
    };
    using Handle = std::list<Connection>::iterator;

    // Audience pages share `audience_places`; pages under reserved paths may use those and
    // `reserved_places` more.
    Connections(std::size_t audience_places, std::size_t reserved_places)
        : m_audience_places(audience_places), m_reserved_places(reserved_places) {}

    // A connection whose request is still arriving; nothing when the board is stopping.
    std::optional<Handle> arrive(int fd) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return std::nullopt;
        m_list.push_back(Connection{fd, State::Arriving, std::nullopt, false});
        return std::prev(m_list.end());
    }

    // A place for the connection, or false: the newest is turned away, never a stream or a
    // request being answered. A connection idle between requests may be closed to make room,
    // as the browser opens another when it next needs one.
    bool admit(Handle connection, Kind kind) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        if (!has_room(kind) && !close_idle(kind)) return false;
        connection->kind = kind;
        connection->state = State::Answering;
        ++count(kind);
        return true;
    }

    // False when the connection is being closed, so it must not go on.
    bool set(Handle connection, State state) {
        std::lock_guard lock(m_mutex);
        if (connection->closing || m_stopping) return false;
        connection->state = state;
        return true;
    }

    void leave(Handle connection) {
        std::lock_guard lock(m_mutex);
        if (connection->kind && !connection->closing) --count(*connection->kind);
        m_list.erase(connection);
    }

    // Connections idle or still arriving are shut down; streams learn from the hub, which the
    // caller closes.
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& connection : m_list) {
            if (connection.state == State::Waiting || connection.state == State::Arriving) {
                ::shutdown(connection.fd, SHUT_RDWR);
            }
        }
    }

    // Connections holding a place.
    std::size_t open() const {
        std::lock_guard lock(m_mutex);
        return m_audience + m_reserved;
    }

  private:
    std::size_t& count(Kind kind) { return kind == Kind::Audience ? m_audience : m_reserved; }

    bool has_room(Kind kind) const {
        if (m_audience + m_reserved >= m_audience_places + m_reserved_places) return false;
        return kind == Kind::Reserved || m_audience < m_audience_places;
    }

    // An audience request may only close an idle audience connection; a reserved one may close
    // either, audience first.
    bool close_idle(Kind kind) {
        for (const auto victim : {Kind::Audience, Kind::Reserved}) {
            if (victim == Kind::Reserved && kind == Kind::Audience) break;
            for (auto& connection : m_list) {
                if (connection.closing || connection.state != State::Waiting ||
                    connection.kind != victim) {
                    continue;
                }
                connection.closing = true;
                --count(victim);
                ::shutdown(connection.fd, SHUT_RDWR);
                if (has_room(kind)) return true;
            }
        }
        return false;
    }

    mutable std::mutex m_mutex;
    std::list<Connection> m_list;
    std::size_t m_audience = 0; // holding a place, not counting those being closed
    std::size_t m_reserved = 0;
    std::size_t m_audience_places;
    std::size_t m_reserved_places;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
