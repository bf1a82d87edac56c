// Who gets a place on the web part: the rules alone, with no sockets, so they can be read and
// tested as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace benchpad::server::board {

// Judges and the organiser work through their own pages under these paths; a crowd of audience
// phones must never keep them out, so they have places of their own.
bool is_reserved_path(std::string_view target);

struct AdmissionLimits {
    // Audience places: its streams, its requests being answered and its connections idle
    // between requests. A stream costs a few kilobytes here, so thousands fit.
    std::size_t audience = 5000;
    // So one device (or one flood) cannot take every audience place.
    std::size_t audience_per_address = 32;
    // Places only requests under /judge and /organiser take.
    std::size_t reserved = 64;
    // Reserved places one address may hold with requests and idle connections; a page's
    // authorised stream does not count, so twenty judges behind one address still fit.
    std::size_t reserved_per_address = 8;
    // Connections that have not delivered a whole request yet, in total and from one address.
    std::size_t arriving = 1024;
    std::size_t arriving_per_address = 128;
};

// A connection holds a place only while a whole request of its is being answered, while it
// streams, or while it is idle between requests (a place anyone may take from it). Before its
// request is whole it holds only a spot among the arriving, which a flood gives up first: when
// they are full, the oldest arriving connection of the address holding the most is closed,
// never one holding a place. A stream is never closed for room.
class Admission {
  public:
    using Id = std::uint64_t;
    enum class Kind { audience, reserved };

    explicit Admission(AdmissionLimits limits) : m_limits(limits) {}

    // A connection starts a request: new, or idle before its next. It is always let in; the
    // result names the connections to close to make room for it.
    std::vector<Id> arrive(Id id, const std::string& address);

    struct Placement {
        bool admitted = false;
        std::vector<Id> close; // idle connections that gave up their places to this one
    };
    // The arriving connection's request is whole: a place of its kind, or none (it is answered
    // 503 and closed, and holds nothing meanwhile).
    Placement place(Id id, Kind kind);
    // The request answered with a stream: its place is kept until the stream ends.
    void stream(Id id);
    // The request answered; the connection waits for its next one in its place.
    void idle(Id id);
    void leave(Id id);

    // Connections holding places (streams, requests being answered, idle).
    std::size_t holding() const { return m_held[0] + m_held[1]; }
    std::size_t holding(Kind kind) const { return m_held[index(kind)]; }
    std::size_t arriving() const { return m_arriving_count; }
    std::size_t streams() const { return m_streams; }

  private:
    enum class State { arriving, answering, streaming, idle, refused };
    struct Entry {
        std::string address;
        State state = State::arriving;
        Kind kind = Kind::audience;
        std::uint64_t ticket = 0; // when it last arrived or went idle: smaller is older
    };
    using Queue = std::set<std::pair<std::uint64_t, Id>>; // oldest first
    struct Address {
        Queue arriving;
        Queue idle[2];
        std::size_t held[2] = {0, 0}; // counted against the address's share
        std::size_t entries = 0;      // connections from it, whatever they hold
    };

    static std::size_t index(Kind kind) { return kind == Kind::audience ? 0 : 1; }
    std::size_t limit(Kind kind) const {
        return kind == Kind::audience ? m_limits.audience : m_limits.reserved;
    }
    std::size_t limit_per_address(Kind kind) const {
        return kind == Kind::audience ? m_limits.audience_per_address
                                      : m_limits.reserved_per_address;
    }
    // Takes the entry out of whatever it holds, leaving it known.
    void release(Id id, Entry& entry);
    // Forgets the connection, and its address once nothing else comes from it.
    void erase(Id id);
    bool counts_for_address(const Entry& entry) const;

    AdmissionLimits m_limits;
    std::unordered_map<Id, Entry> m_entries;
    std::map<std::string, Address> m_addresses;
    Queue m_idle[2];
    std::size_t m_held[2] = {0, 0};
    std::size_t m_arriving_count = 0;
    std::size_t m_streams = 0;
    std::uint64_t m_next_ticket = 1;
};

} // namespace benchpad::server::board
