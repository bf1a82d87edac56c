// Who gets a place on the web part.
#include "web_admission.h"

#include <algorithm>

namespace benchpad::server::board {

// Matches only at a segment boundary: "/judge", "/judge/x" and "/judge?x" are reserved, but
// "/judges" is not.
bool is_reserved_path(std::string_view target) {
    for (const std::string_view prefix :
         {std::string_view("/judge"), std::string_view("/organiser")}) {
        if (!target.starts_with(prefix)) continue;
        const auto rest = target.substr(prefix.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?') return true;
    }
    return false;
}

bool Admission::counts_for_address(const Entry& entry) const {
    // A page's stream was let in by its key; only what anyone can open counts against a share.
    return !(entry.state == State::streaming && entry.kind == Kind::reserved);
}

// Undoes the counts for the entry's current state and marks it refused. A second call therefore
// changes nothing. An idle entry still holds its place, hence the fallthrough.
void Admission::release(Id id, Entry& entry) {
    auto& address = m_addresses[entry.address];
    const auto k = index(entry.kind);
    switch (entry.state) {
    case State::arriving:
        address.arriving.erase({entry.ticket, id});
        --m_arriving_count;
        break;
    case State::idle:
        address.idle[k].erase({entry.ticket, id});
        m_idle[k].erase({entry.ticket, id});
        [[fallthrough]];
    case State::answering:
    case State::streaming:
        if (entry.state == State::streaming) --m_streams;
        if (counts_for_address(entry)) --address.held[k];
        --m_held[k];
        break;
    case State::refused:
        break;
    }
    entry.state = State::refused;
}

// Unknown ids are ignored; the address record goes when its last entry does.
void Admission::erase(Id id) {
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) return;
    release(id, found->second);
    const auto address = m_addresses.find(found->second.address);
    if (address != m_addresses.end() && --address->second.entries == 0) m_addresses.erase(address);
    m_entries.erase(found);
}

// A reused id is released first so its counts are not doubled. Each arrival takes a new ticket, so
// the sets ordered by (ticket, id) list the oldest first. The returned ids have already been
// erased here; closing their connections is left to the caller.
std::vector<Admission::Id> Admission::arrive(Id id, const std::string& name) {
    std::vector<Id> close;
    auto [it, inserted] = m_entries.try_emplace(id);
    auto& entry = it->second;
    if (inserted) {
        entry.address = name;
        ++m_addresses[name].entries;
    } else {
        release(id, entry);
    }
    entry.state = State::arriving;
    entry.ticket = m_next_ticket++;
    auto& address = m_addresses[entry.address];
    address.arriving.insert({entry.ticket, id});
    ++m_arriving_count;

    const auto close_oldest = [&](Address& holder) {
        const auto victim = holder.arriving.begin()->second;
        close.push_back(victim);
        erase(victim);
    };
    // With a per-address limit of 2, a third arrival from one address closes that address's first.
    if (address.arriving.size() > m_limits.arriving_per_address) {
        close_oldest(address);
    } else if (m_arriving_count > m_limits.arriving) {
        // The address holding the most gives up its oldest: a flood closes its own.
        Address* largest = nullptr;
        for (auto& [key, each] : m_addresses) {
            if (!largest || each.arriving.size() > largest->arriving.size()) largest = &each;
        }
        close_oldest(*largest);
    }
    return close;
}

// The entry is released first so its own old place is not counted against it. When a limit is
// full, the oldest idle holder of that kind makes room; with none idle the entry is left refused
// and admitted stays false.
Admission::Placement Admission::place(Id id, Kind kind) {
    Placement placement;
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) return placement;
    auto& entry = found->second;
    const auto name = entry.address; // the entry stays while others are closed
    release(id, entry);
    const auto k = index(kind);
    const auto close_idle = [&](Queue& queue) {
        const auto victim = queue.begin()->second;
        placement.close.push_back(victim);
        erase(victim);
    };
    {
        auto& address = m_addresses[name];
        if (address.held[k] >= limit_per_address(kind)) {
            if (address.idle[k].empty()) return placement;
            close_idle(address.idle[k]);
        }
    }
    if (m_held[k] >= limit(kind)) {
        if (m_idle[k].empty()) return placement;
        close_idle(m_idle[k]);
    }
    entry.state = State::answering;
    entry.kind = kind;
    ++m_addresses[name].held[k];
    ++m_held[k];
    placement.admitted = true;
    return placement;
}

void Admission::stream(Id id) {
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.state != State::answering) return;
    auto& entry = found->second;
    entry.state = State::streaming;
    ++m_streams;
    // A reserved stream stops counting against its address here, matching what release undoes
    // through counts_for_address.
    if (!counts_for_address(entry)) --m_addresses[entry.address].held[index(entry.kind)];
}

void Admission::idle(Id id) {
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.state != State::answering) return;
    auto& entry = found->second;
    entry.state = State::idle;
    // A fresh ticket orders idle entries by when they went idle, so place closes the longest idle
    // first.
    entry.ticket = m_next_ticket++;
    const auto k = index(entry.kind);
    m_addresses[entry.address].idle[k].insert({entry.ticket, id});
    m_idle[k].insert({entry.ticket, id});
}

void Admission::leave(Id id) {
    erase(id);
}

} // namespace benchpad::server::board
