// Who gets a place on the web part, as the rules alone decide it: each case a table of steps.
#include "web_admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace benchpad::server::board {
namespace {

using Kind = Admission::Kind;
using Ids = std::vector<Admission::Id>;

// One call on the Admission under test and what it must answer. Fields an op does not use keep
// their defaults, so closed is empty unless a helper passes it, and admitted is set only by
// place().
struct Step {
    enum class Op { arrive, place, stream, idle, leave } op;
    Admission::Id id;
    std::string address = {};                    // arrive
    Kind kind = Kind::audience;                  // place
    Ids closed = {};                             // the connections this step closes for room
    std::optional<bool> admitted = std::nullopt; // place
};

// The closed list names the connections the Admission must close to make room for this arrival, in
// that order. Kind stays audience and admitted stays empty, since only a place step checks them.
Step arrive(Admission::Id id, std::string address, Ids closed = {}) {
    return {Step::Op::arrive, id, std::move(address), Kind::audience, std::move(closed)};
}
// The bool is wrapped into the optional here, so the runner's value() call always has something to
// read for a place step.
Step place(Admission::Id id, Kind kind, bool admitted, Ids closed = {}) {
    return {Step::Op::place, id, {}, kind, std::move(closed), admitted};
}
// Stream, idle and leave steps carry only an op and an id. Their closed list stays empty, and the
// runner compares that with an empty list, because it never collects anything from these calls.
Step stream(Admission::Id id) {
    return {Step::Op::stream, id};
}
Step idle(Admission::Id id) {
    return {Step::Op::idle, id};
}
Step leave(Admission::Id id) {
    return {Step::Op::leave, id};
}

// holding is compared with admission.holding() only once, after the last step of the case.
struct Case {
    const char* name;
    AdmissionLimits limits;
    std::vector<Step> steps;
    std::size_t holding; // places held at the end
};

// The six numbers are passed by position into AdmissionLimits, in the order of these parameter
// names. That lets each table row read as a pair per pool: audience, reserved, then arriving. For
// example, limits(10, 10, 2, 2, 4, 3) gives the arriving pool four places in all and three per
// address.
AdmissionLimits limits(std::size_t audience, std::size_t audience_per_address, std::size_t reserved,
                       std::size_t reserved_per_address, std::size_t arriving,
                       std::size_t arriving_per_address) {
    return {audience, audience_per_address, reserved, reserved_per_address,
            arriving, arriving_per_address};
}

// Connection ids name who they are: 1.. the flood from address "F", 100.. everyone else.
const std::vector<Case> kCases = {
    {"a flood of arriving connections closes its own oldest",
     limits(10, 10, 2, 2, 4, 3),
     {arrive(1, "F"), arrive(100, "B"), arrive(2, "F"), arrive(3, "F"), arrive(4, "F", {1}),
      arrive(5, "F", {2}), place(100, Kind::audience, true)},
     1},
    {"when all the arriving are full, the largest holder gives up its oldest",
     limits(10, 10, 2, 2, 4, 3),
     {arrive(100, "B"), arrive(1, "F"), arrive(2, "F"), arrive(3, "F"), arrive(101, "C", {1}),
      arrive(102, "D", {2}), place(100, Kind::audience, true), place(101, Kind::audience, true)},
     2},
    {"a connection holding a place is never closed for an arriving one",
     limits(10, 10, 2, 2, 2, 2),
     {arrive(100, "B"), place(100, Kind::audience, true), stream(100), arrive(101, "C"),
      place(101, Kind::reserved, true), arrive(1, "F"), arrive(2, "F"), arrive(3, "F", {1}),
      arrive(4, "F", {2})},
     2},
    {"streams are never closed: the newest is turned away",
     limits(2, 2, 1, 1, 10, 10),
     {arrive(100, "B"), place(100, Kind::audience, true), stream(100), arrive(101, "C"),
      place(101, Kind::audience, true), stream(101), arrive(102, "D"),
      place(102, Kind::audience, false)},
     2},
    {"an idle connection gives up its place to a new request",
     limits(2, 2, 1, 1, 10, 10),
     {arrive(100, "B"), place(100, Kind::audience, true), stream(100), arrive(101, "C"),
      place(101, Kind::audience, true), idle(101), arrive(102, "D"),
      place(102, Kind::audience, true, {101})},
     2},
    {"one address takes no more than its share of the audience's places",
     limits(10, 2, 1, 1, 10, 10),
     {arrive(1, "F"), place(1, Kind::audience, true), stream(1), arrive(2, "F"),
      place(2, Kind::audience, true), stream(2), arrive(3, "F"), place(3, Kind::audience, false),
      arrive(100, "B"), place(100, Kind::audience, true)},
     3},
    {"over its share, an address gives up its own idle connection, not another's",
     limits(10, 2, 1, 1, 10, 10),
     {arrive(100, "B"), place(100, Kind::audience, true), idle(100), arrive(1, "F"),
      place(1, Kind::audience, true), stream(1), arrive(2, "F"), place(2, Kind::audience, true),
      idle(2), arrive(3, "F"), place(3, Kind::audience, true, {2})},
     3},
    {"the audience never takes the judges' and organiser's places",
     limits(1, 1, 2, 2, 10, 10),
     {arrive(100, "B"), place(100, Kind::audience, true), stream(100), arrive(101, "C"),
      place(101, Kind::audience, false), arrive(102, "J"), place(102, Kind::reserved, true),
      arrive(103, "O"), place(103, Kind::reserved, true)},
     3},
    {"an address's requests under /judge are bounded, its pages' streams are not",
     limits(1, 1, 5, 2, 10, 10),
     {arrive(1, "F"), place(1, Kind::reserved, true), arrive(2, "F"),
      place(2, Kind::reserved, true), arrive(3, "F"), place(3, Kind::reserved, false),
      arrive(100, "J"), place(100, Kind::reserved, true), stream(100), arrive(101, "J"),
      place(101, Kind::reserved, true), stream(101), arrive(102, "J"),
      place(102, Kind::reserved, true)},
     5},
    {"an idle connection's next request arrives again and frees its place",
     limits(1, 1, 1, 1, 10, 10),
     {arrive(100, "B"), place(100, Kind::audience, true), idle(100), arrive(100, "B"),
      arrive(101, "C"), place(101, Kind::audience, true), place(100, Kind::audience, false)},
     1},
    {"a connection that leaves frees what it held",
     limits(1, 1, 1, 1, 1, 1),
     {arrive(100, "B"), place(100, Kind::audience, true), stream(100), leave(100), arrive(101, "C"),
      arrive(102, "D", {101}), place(102, Kind::audience, true), leave(102)},
     0},
};

// Each case builds a fresh Admission, so no connection or count carries over from one case to the
// next.
TEST(Admission, PlacesEachRequestByWhatItAsksForAndFloodsCloseTheirOwn) {
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        Admission admission(test.limits);
        for (std::size_t i = 0; i < test.steps.size(); ++i) {
            const auto& step = test.steps[i];
            // Numbered from 1, so a failure points at the step as it is counted along the table
            // row.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Reset on every step. Only arrive and place fill it, so the check below also proves
            // the table expected nothing closed for the other ops.
            Ids closed;
            switch (step.op) {
            case Step::Op::arrive:
                closed = admission.arrive(step.id, step.address);
                break;
            case Step::Op::place: {
                // A placement gives two results, and both are checked: the connections to close
                // for room and whether this request was admitted.
                const auto placement = admission.place(step.id, step.kind);
                closed = placement.close;
                // value() throws bad_optional_access if admitted is empty. Every step built with
                // place() sets it.
                EXPECT_EQ(placement.admitted, step.admitted.value());
                break;
            }
            case Step::Op::stream:
                admission.stream(step.id);
                break;
            case Step::Op::idle:
                admission.idle(step.id);
                break;
            case Step::Op::leave:
                admission.leave(step.id);
                break;
            }
            // The vectors are compared element by element, so the order of closure counts. In the
            // first case, arrive(4, "F") must close exactly {1}, the oldest of the flood's
            // connections, and arrive(5, "F") must close {2}.
            EXPECT_EQ(closed, step.closed);
        }
        // In the last case this is 0: connection 100 left, 101 was closed for 102's arrival, and
        // 102 left after taking its place.
        EXPECT_EQ(admission.holding(), test.holding);
    }
}

// The table holds /judge and /organiser either exactly or followed by "/" or "?" as reserved.
// Longer names such as "/judgement" or "/organiserx" are not reserved, and neither are paths that
// only contain those words later, such as "/api/judge".
TEST(Admission, OnlyPathsUnderTheJudgesAndOrganisersPagesAreReserved) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/judge", true},
        {"/judge/api/open", true},
        {"/judge?x=1", true},
        {"/organiser", true},
        {"/organiser/api/act", true},
        {"/judgement", false},
        {"/organiserx", false},
        {"/", false},
        {"/events", false},
        {"/api/judge", false},
    };
    // Streaming the path into the expectation names which entry failed, since the loop itself has
    // no trace.
    for (const auto& [path, reserved] : cases)
        EXPECT_EQ(is_reserved_path(path), reserved) << path;
}

} // namespace
} // namespace benchpad::server::board
