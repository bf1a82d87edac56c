// Judges scoring from their phones: private links, logins from pages, and their scores, which
// go through the same login and scoring code as a terminal's.
#include "server_impl.h"

#include "judge_cards.h"
#include "link_keys.h"
#include "text.h"

#include <algorithm>
#include <cmath>

namespace benchpad::server {

namespace {

using namespace std::chrono_literals;

std::string holder_name(int judge) {
    return "judge " + std::to_string(judge);
}

// A guesser gets a few tries per address, then one a second.
constexpr double kWrongTriesAtOnce = 5;
constexpr double kWrongTriesPerSecond = 1;
// Answered submissions remembered for a resend, across all judges.
constexpr std::size_t kRememberedSubmissions = 4096;

constexpr const char* kWrongKey = "评委链接无效或已被收回，请向组织者索取新的评委卡";
constexpr const char* kOffline = "此页面已离线，正在重新连接";

} // namespace

namespace {

// A key kept in the database, or a new one (saved) when it holds none that a page could send (a
// key from elsewhere that a page could not even send would lock its holder out).
std::string kept_key(const std::map<std::string, std::string>& stored, const std::string& holder,
                     const std::function<void(const std::string&, const std::string&)>& save) {
    const auto found = stored.find(holder);
    if (found != stored.end() && plausible_key(found->second) && found->second.size() >= 22)
        return found->second;
    auto key = new_link_key();
    save(holder, key);
    return key;
}

} // namespace

void Server::Impl::load_link_keys() {
    const auto stored = m_store->access_keys();
    const auto save = [this](const std::string& holder, const std::string& key) {
        m_store->set_access_key(holder, key);
    };
    for (const auto& judge : m_roster.judges)
        m_link_keys[judge.number] = kept_key(stored, holder_name(judge.number), save);
    m_organiser_key = kept_key(stored, kOrganiserHolder, save);
}

void Server::Impl::keep_link_keys(const std::map<std::string, std::string>& stored) {
    std::array<std::string, wire::kLastJudge + 1> keys{};
    for (const auto& judge : m_roster.judges) {
        auto& key = keys[judge.number];
        // A judge who stays keeps the link already printed on the card.
        key = m_link_keys[judge.number];
        if (key.empty()) {
            key = kept_key(stored, holder_name(judge.number),
                           [this](const std::string& holder, const std::string& made) {
                               record(KeyRecord{holder, made}, "a new judge's link");
                           });
        }
    }
    m_link_keys = std::move(keys);
}

int Server::Impl::judge_for_key(const std::string& key, const std::string& address) {
    int found = 0;
    // Every key is compared, so the time taken does not say which judge came close.
    for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
        if (!m_link_keys[judge].empty() && same_key(key, m_link_keys[judge])) found = judge;
    }
    if (found == 0) count_wrong_key(address);
    return found;
}

void Server::Impl::count_wrong_key(const std::string& address) {
    const auto [entry, fresh] = m_wrong_tries.try_emplace(address);
    auto& tries = entry->second;
    if (fresh) {
        tries.tokens = kWrongTriesAtOnce;
        tries.updated = std::chrono::steady_clock::now();
    }
    throttled(address); // brings the allowance up to date
    tries.tokens -= 1;
    ++tries.unreported;
    if (!m_wrong_key_report_armed) {
        // The first is told at once (a judge with a mistyped link is waiting); the rest once a
        // minute, so a guesser cannot flood the console.
        report_wrong_keys();
        m_wrong_key_report_armed = true;
        m_wrong_key_report.expires_after(60s);
        m_wrong_key_report.async_wait([this](boost::system::error_code error) {
            if (error) return;
            m_wrong_key_report_armed = false;
            report_wrong_keys();
        });
    }
}

std::chrono::seconds Server::Impl::throttled(const std::string& address) {
    // Only addresses that gave a wrong key are remembered, so right keys cost no memory.
    const auto found = m_wrong_tries.find(address);
    if (found == m_wrong_tries.end()) return 0s;
    const auto now = std::chrono::steady_clock::now();
    auto& tries = found->second;
    const double elapsed = std::chrono::duration<double>(now - tries.updated).count();
    tries.tokens = std::min(kWrongTriesAtOnce, tries.tokens + elapsed * kWrongTriesPerSecond);
    tries.updated = now;
    if (tries.tokens >= 1) return 0s;
    return std::chrono::seconds(
        static_cast<long long>(std::ceil((1 - tries.tokens) / kWrongTriesPerSecond)));
}

void Server::Impl::report_wrong_keys() {
    std::uint64_t total = 0;
    std::string from;
    for (auto it = m_wrong_tries.begin(); it != m_wrong_tries.end();) {
        if (it->second.unreported > 0) {
            total += it->second.unreported;
            from += (from.empty() ? "" : ", ") + it->first + " (" +
                    std::to_string(it->second.unreported) + ")";
            it->second.unreported = 0;
        }
        // An address whose allowance is whole again needs no memory.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.updated)
                .count();
        if (it->second.tokens + elapsed * kWrongTriesPerSecond >= kWrongTriesAtOnce) {
            it = m_wrong_tries.erase(it);
        } else {
            ++it;
        }
    }
    if (total == 0) return;
    say(std::to_string(total) + (total == 1 ? " page gave" : " pages gave") +
        " a wrong or revoked link key, from " + from);
}

void Server::Impl::open_page(std::string key, std::string address, std::uint16_t port,
                             std::function<void(PageOpening)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address), port,
                          done = std::move(done)] {
        if (m_stopping) return;
        PageOpening opening;
        if (const auto wait = throttled(address); wait > 0s) {
            opening.outcome = PageOpening::Outcome::throttled;
            opening.retry_after = wait;
            opening.message = kTooManyTries;
            return done(std::move(opening));
        }
        const int judge = judge_for_key(key, address);
        if (judge == 0) {
            opening.outcome = PageOpening::Outcome::wrong_key;
            opening.message = kWrongKey;
            return done(std::move(opening));
        }
        boost::system::error_code error;
        const auto ip = asio::ip::make_address(address, error);
        if (error) return done(std::move(opening));
        const std::string from = host_for_port(ip.to_string()) + ":" + std::to_string(port);
        if (JudgeLink* other = m_judges[judge]) {
            if (other->kind() == JudgeLink::Kind::terminal) {
                say("refused a page for " + judge_text(judge) + " from " + from +
                    ": the judge is on a terminal from " + other->peer());
                opening.outcome = PageOpening::Outcome::on_terminal;
                opening.message =
                    "评委" + std::to_string(judge) +
                    "已在评分终端上登录，此页面不能打分；终端断开后，此页面会自动接上";
                return done(std::move(opening));
            }
            // Only a holder of the key gets here: a new phone or a reopened tab.
            static_cast<PageLink*>(other)->end(PageLink::End::replaced,
                                               judge_text(judge) + "'s page at " + other->peer() +
                                                   " was replaced by a newer one from " + from);
        }
        const auto link = std::make_shared<PageLink>(static_cast<JudgeLinkOwner&>(*this), ip, port,
                                                     new_link_key());
        m_connections.insert(link);
        m_pages[link->page_id()] = link.get();
        if (const auto why = log_in(*link, judge); !why.empty()) {
            link->end(PageLink::End::dropped, "refused a page login from " + from + ": " + why);
            opening.outcome = PageOpening::Outcome::refused;
            opening.message = "此评委不能从这台设备登录，请与组织者联系";
            return done(std::move(opening));
        }
        opening.outcome = PageOpening::Outcome::opened;
        opening.mailbox = link->mailbox();
        opening.page = link->page_id();
        done(std::move(opening));
    });
}

void Server::Impl::submit_from_page(std::string key, std::string address, PageSubmission submission,
                                    std::function<void(PageAnswer)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address),
                          submission = std::move(submission), done = std::move(done)] {
        if (m_stopping) return;
        if (const auto wait = throttled(address); wait > 0s) {
            return done({PageAnswer::Outcome::throttled, kTooManyTries, wait});
        }
        const int judge = judge_for_key(key, address);
        if (judge == 0) return done({PageAnswer::Outcome::wrong_key, kWrongKey});
        if (!plausible_key(submission.id)) {
            return done({PageAnswer::Outcome::refused, "页面发来的分数不完整，请刷新页面"});
        }
        SubmissionKey id{judge, submission.id};
        // Sent again after an answer was lost: the first one's answer, never a second save.
        if (const auto known = m_submissions.find(id); known != m_submissions.end()) {
            if (known->second.final) return done(known->second.answer);
            known->second.waiting.push_back(std::move(done));
            return;
        }
        // Saved before this server started, its answer lost with the old one.
        if (m_saved_submissions.contains(id)) return done({PageAnswer::Outcome::saved, "已保存"});
        const auto page = m_pages.find(submission.page);
        if (page == m_pages.end() || page->second->judge() != judge) {
            return done({PageAnswer::Outcome::offline, kOffline});
        }
        auto& pending = m_submissions[id];
        pending.waiting.push_back(std::move(done));
        m_submission_order.push_back(id);
        while (m_submission_order.size() > kRememberedSubmissions) {
            const auto oldest = m_submissions.find(m_submission_order.front());
            // One still on its way to the disk is kept: its answer is still owed.
            if (oldest != m_submissions.end() && !oldest->second.final) break;
            if (oldest != m_submissions.end()) m_submissions.erase(oldest);
            m_submission_order.pop_front();
        }
        ScoreLine line;
        line.prefix_judge = judge;
        line.column_judge = judge;
        line.score_text = submission.score;
        line.category = submission.category;
        line.contestant = submission.contestant;
        take_score(*page->second, line, id);
    });
}

void Server::Impl::page_gone(std::string page) {
    asio::post(m_io, [this, page = std::move(page)] {
        const auto found = m_pages.find(page);
        if (found == m_pages.end()) return;
        PageLink& link = *found->second;
        link.end(PageLink::End::gone, link.who() + " left (its page closed or lost the network)");
    });
}

void Server::Impl::answer(const SubmissionKey& submission, PageAnswer given) {
    const auto found = m_submissions.find(submission);
    if (found == m_submissions.end()) return;
    auto waiting = std::move(found->second.waiting);
    found->second.waiting.clear();
    if (given.outcome != PageAnswer::Outcome::held) {
        found->second.final = true;
        found->second.answer = given;
    }
    for (auto& done : waiting)
        done(given);
}

std::string Server::Impl::link_text(int judge) const {
    std::string text;
    for (const auto& base : m_options.web_urls)
        text += "\n    " + base + "judge#k=" + m_link_keys[judge];
    return text;
}

void Server::Impl::show_links(std::string_view arguments) {
    if (m_options.web_urls.empty()) {
        return say("links: the web part is off (--web off), so judges cannot score from pages");
    }
    std::vector<int> judges;
    if (arguments.empty()) {
        for (const auto& judge : m_roster.judges)
            judges.push_back(judge.number);
    } else {
        const auto judge = parse_judge_number(arguments);
        if (!judge || !m_roster.judge(*judge)) {
            return say("links: \"" + printable(arguments, 40) + "\" is not a judge on the roster");
        }
        judges.push_back(*judge);
    }
    say("each link is its judge's password: hand it only to that judge");
    for (const int judge : judges)
        say("  " + judge_text(judge) + ":" + link_text(judge));
}

void Server::Impl::revoke(int judge, const Reply& reply) {
    std::string key;
    try {
        key = new_link_key();
    } catch (const std::exception& error) {
        return reply(
            refused("revoke: no new key (" + std::string(error.what()) + "); the old link stays",
                    "无法生成新链接，旧链接仍然有效"));
    }
    // In force at once; the disk follows, before the console says it is done.
    m_link_keys[judge] = key;
    record(KeyRecord{holder_name(judge), key}, judge_text(judge) + "'s new link");
    if (JudgeLink* link = m_judges[judge]; link && link->kind() == JudgeLink::Kind::page) {
        static_cast<PageLink*>(link)->end(PageLink::End::revoked,
                                          "closed " + link->who() + ": its link was revoked");
    }
    CommandOutcome outcome = carried_out(
        judge_text(judge) + " has a new link; the old one no longer works. \"links " +
            std::to_string(judge) + "\" shows it, \"export judge-cards FILE\" prints the cards",
        judge_words(judge) + "的链接已更换，旧链接即刻失效；请把新的评委卡交给这位评委");
    if (!m_options.web_urls.empty()) {
        outcome.link = m_options.web_urls.front() + "judge#k=" + key;
        // Drawn by the page itself, so the new phone scans it off the screen at once.
        try {
            outcome.link_qr = qr_rows(outcome.link);
        } catch (const std::exception&) {
            // Only a link far too long for a QR code: the page shows it as text.
        }
        outcome.wifi = m_roster.wifi;
    }
    reply_when_recorded(reply, std::move(outcome));
}

void Server::Impl::export_judge_cards(const std::string& path) {
    if (m_options.web_urls.empty()) {
        return say("export: the web part is off (--web off), so there are no links to print");
    }
    std::vector<JudgeCard> cards;
    for (const auto& judge : m_roster.judges) {
        cards.push_back({judge.number, judge.name,
                         m_options.web_urls.front() + "judge#k=" + m_link_keys[judge.number],
                         m_roster.wifi});
    }
    m_reports.post([this, path, cards = std::move(cards), base = m_options.web_urls.front()] {
        try {
            m_files.write(path, judge_cards_html(cards), FileGuard::Readers::owner_only);
        } catch (const std::exception& failure) {
            return say("export: " + printable(failure.what(), 400) + "; nothing was written");
        }
        say("exported " + std::to_string(cards.size()) + " judges' cards with links to " + base +
            " to " + printable(path, 400) + "; keep them as safe as passwords");
    });
}

} // namespace benchpad::server
