// What the web part asks of the server for the organiser's page, and what one of the organiser's
// commands did. Every call may come from any thread; the server answers through the callback on
// a thread of its own, or drops the callback unanswered when it stops.
#pragma once

#include "contest_setup.h"
#include "contestants_import.h"
#include "roster.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace benchpad::server {

// What one of the organiser's commands did, in the console's words and in the page's. Both are
// made from the same facts where the command decides, so the two never tell different stories.
struct CommandOutcome {
    bool done = false;    // false: refused, and nothing changed
    bool confirm = false; // refused only because it would replace a finished cell's scores
    std::string console;  // English, for the console
    std::string page;     // Chinese, for the organiser's page
    std::string link;     // a judge's new link, after revoking the old one
    // The new link as a QR code's rows ('1' dark), for the page to draw for the judge's phone,
    // and the Wi-Fi that phone joins first (empty when the roster names none).
    std::vector<std::string> link_qr{};
    std::string wifi{};
    // Carried out, but its record waits for a busy database: until it is on disk a restart
    // would not keep it. Confirmed later on the console and in every page's activity.
    bool pending = false;
};

// What the organiser's page asks for: the same commands as the console's.
struct OrganiserAction {
    enum class Kind {
        prompt,
        next_contestant,
        next_category,
        again,
        reveal,
        drop,
        revoke,
        finish,  // end the contest; with again: take the end back
        correct, // one judge (judge) scores an earlier cell (category, contestant) again
    };
    Kind kind = Kind::prompt;
    std::size_t category = 0;   // prompt: positions in the roster
    std::size_t contestant = 0; //
    bool again = false;         // prompt: also a cell every judge has scored; finish: undo
    int judge = 0;              // again (0: every judge), correct, drop, revoke
};

// Whether a request carries the organiser's key.
struct OrganiserAccess {
    enum class Outcome { allowed, wrong_key, throttled, stopping };
    Outcome outcome = Outcome::wrong_key;
    std::string message;                 // Chinese, when not allowed
    std::chrono::seconds retry_after{0}; // when throttled
    // Changes whenever the organiser's key is revoked: a page opened with an older one is over.
    std::uint64_t generation = 0;
};

// A file for the organiser's browser to save.
struct Download {
    bool ready = false;
    std::string file_name;
    std::string content_type;
    std::string body;
    std::string message; // Chinese, when not ready
};

// What became of a proposed set-up.
struct SetupAnswer {
    bool done = false;
    std::vector<SetupProblem> problems; // when refused for its fields
    std::string message;                // Chinese: what was done, or why not
    bool pending = false;               // done, but its record waits for a busy database
};

// Each done is called on the server's network thread, as JudgeDesk's are: possibly before the
// call returns.
class OrganiserDesk {
  public:
    virtual ~OrganiserDesk() = default;
    virtual void check_organiser(std::string key, std::string address,
                                 std::function<void(OrganiserAccess)> done) = 0;
    // The current key's generation; any thread, at once.
    virtual std::uint64_t organiser_generation() const = 0;
    // Called on the server's thread whenever the key changes, so open pages end at once; it must
    // only hand the news on. Empty clears it.
    virtual void on_organiser_key_changed(std::function<void()> changed) = 0;
    // address: the browser's, for the console's line about what the page did.
    virtual void act(std::string key, std::string address, OrganiserAction action,
                     std::function<void(OrganiserAccess, CommandOutcome)> done) = 0;
    // what: results, scores, history, judge-cards (judge: one card, 0: all), backup, sheet (to
    // print), judges-report (CSV) or judges-report-data (JSON for the page's picture).
    virtual void download(std::string key, std::string address, std::string what, int judge,
                          std::function<void(OrganiserAccess, Download)> done) = 0;
    // The set-up in force, for the page's set-up view.
    virtual void setup(std::string key, std::string address,
                       std::function<void(OrganiserAccess, Roster)> done) = 0;
    // Checks the draft against the set-up in force and the scores given, and puts it in force:
    // stored first, then every page and the board are sent the contest anew.
    virtual void change_setup(std::string key, std::string address, SetupDraft draft,
                              std::function<void(OrganiserAccess, SetupAnswer)> done) = 0;
    // Reads contestants from a CSV file's bytes or pasted cells, for the page to preview; takes
    // nothing. options.existing is filled in by the server.
    virtual void
    read_contestants(std::string key, std::string address, std::string text,
                     ContestantsImportOptions options,
                     std::function<void(OrganiserAccess, ContestantsPreview)> done) = 0;
};

} // namespace benchpad::server
