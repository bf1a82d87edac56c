// Reports (results, exports, the printed sheet) read the score table on the writer thread, its
// owner, after every score submitted before them, and are made on a thread of their own, so a
// long export never holds up a judge and never reads a half-written table.
#pragma once

#include "roster.h"
#include "score_store.h"
#include "serial_worker.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace benchpad::server {

class ReportRunner {
  public:
    using Say = std::function<void(const std::string&)>;
    explicit ReportRunner(Say say) : m_say(std::move(say)) {}

    // Before the first report; the writer must outlive every report asked for.
    void attach(ScoreWriter& writer) { m_writer = &writer; }

    // Any thread. read (what of the table) runs on the writer thread; make runs on the report
    // thread with the roster given and what was read, or the console is told why the table
    // could not be read.
    template <class Make, class Read>
    void run(std::shared_ptr<const Roster> roster, Make make, Read read) {
        m_writer->run([this, read, roster = std::move(roster),
                       make = std::move(make)](ScoreStore& store) mutable {
            std::invoke_result_t<Read&, ScoreStore&> rows;
            std::string error;
            try {
                rows = std::invoke(read, store);
            } catch (const StoreError& failure) {
                error = failure.what();
            }
            m_worker.post([this, rows = std::move(rows), error, roster, make] {
                if (!error.empty()) return m_say(error);
                make(*roster, rows);
            });
        });
    }
    // A job with no table to read (a file made from what is known already).
    template <class Job> void post(Job job) { m_worker.post(std::move(job)); }
    // Runs what is queued; after it nothing more is taken.
    void finish() { m_worker.finish(); }

  private:
    Say m_say;
    ScoreWriter* m_writer = nullptr;
    TaskWorker m_worker{"reports"};
};

} // namespace benchpad::server
