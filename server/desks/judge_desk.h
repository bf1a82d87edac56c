// What the web part asks of the server for judges' pages. Every call may come from any thread;
// the server answers through the callback on its own thread, or drops the callback unanswered
// when it stops (a caller waiting on it then sees a broken promise).
#pragma once

#include "judge_page.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace benchpad::server {

struct PageOpening {
    enum class Outcome { opened, wrong_key, throttled, on_terminal, refused };
    Outcome outcome = Outcome::wrong_key;
    std::shared_ptr<PageMailbox> mailbox; // when opened: what the server says to this page
    std::string page;                     // when opened: names this page in its submissions
    std::string message;                  // for the judge, in Chinese, when not opened
    std::chrono::seconds retry_after{0};  // when throttled
};

// A score a judge confirmed on a page. id is the page's own for this confirmation: sent again
// after a lost answer, it is saved once.
struct PageSubmission {
    std::string page;
    std::string id;
    std::string category;
    std::string contestant;
    std::string score;
};

struct PageAnswer {
    enum class Outcome {
        saved,     // durable
        held,      // on its way to the disk, which is busy: ask again later with the same id
        refused,   // will never be saved; message says why
        failed,    // not saved; the judge is asked to score again
        offline,   // this page is not logged in (any more): log in again, then resend
        wrong_key, // the link is wrong or revoked
        throttled, // too many wrong keys from this address
    };
    Outcome outcome = Outcome::refused;
    std::string message; // for the judge, in Chinese
    std::chrono::seconds retry_after{0};
};

// Each done is called on the server's network thread: later, or before the call returns when the
// caller is on that thread already (the web part running on it), so a page's request is not
// queued behind the judges' lines for nothing. A caller must not hold a lock that done takes.
class JudgeDesk {
  public:
    virtual ~JudgeDesk() = default;
    // Logs the judge whose key this is in from a page at address:port, taking over from an
    // older page of the same judge.
    virtual void open_page(std::string key, std::string address, std::uint16_t port,
                           std::function<void(PageOpening)> done) = 0;
    virtual void submit_from_page(std::string key, std::string address, PageSubmission submission,
                                  std::function<void(PageAnswer)> done) = 0;
    // The page's stream has ended (the browser went away): its judge is offline.
    virtual void page_gone(std::string page) = 0;
};

} // namespace benchpad::server
