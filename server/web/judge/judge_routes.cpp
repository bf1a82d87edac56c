// The judges' pages' requests. A page proves who it is with its judge's link key in a request
// header (never in a URL, which servers and proxies log); its login is one long POST whose
// answer streams what the server says to the page, so the page is online exactly as long as
// that answer is open. Scores are POSTed one by one, each with the page's id for it, and the
// answer comes only once the score is on disk.
#include "judge_routes.h"

#include "web_origin.h"

#include <nlohmann/json.hpp>

namespace benchpad::server::board {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// How long a login may wait for the server, and a score for its answer; a page whose score is
// not answered in time asks again with the same id, which is never saved twice.
constexpr auto kOpenTimeout = 10s;
constexpr auto kScoreTimeout = 15s;

WebResponse reply(int status, const std::string& outcome, const std::string& message,
                  std::chrono::seconds retry_after = 0s) {
    return json_reply(status, json{{"outcome", outcome}, {"message", message}}.dump(), retry_after);
}

const char* outcome_name(PageAnswer::Outcome outcome) {
    switch (outcome) {
    case PageAnswer::Outcome::saved:
        return "saved";
    case PageAnswer::Outcome::held:
        return "held";
    case PageAnswer::Outcome::refused:
        return "refused";
    case PageAnswer::Outcome::failed:
        return "failed";
    case PageAnswer::Outcome::offline:
        return "offline";
    case PageAnswer::Outcome::wrong_key:
        return "wrong-key";
    case PageAnswer::Outcome::throttled:
        return "throttled";
    }
    return "refused";
}

int status_of(PageAnswer::Outcome outcome) {
    switch (outcome) {
    case PageAnswer::Outcome::saved:
        return 200;
    case PageAnswer::Outcome::held:
        return 202;
    case PageAnswer::Outcome::refused:
    case PageAnswer::Outcome::failed:
        return 422;
    case PageAnswer::Outcome::offline:
        return 409;
    case PageAnswer::Outcome::wrong_key:
        return 401;
    case PageAnswer::Outcome::throttled:
        return 429;
    }
    return 422;
}

constexpr const char* kStarting = "服务器正在启动，请稍候";
constexpr const char* kNoAnswer = "服务器没有及时回答，正在重试";

// What the server says to one page, as newline-delimited JSON: the page reads it as it comes,
// with fetch. Woken by the mailbox, so a notice goes out as soon as the server posts it.
class PageStream final : public WebStream {
  public:
    PageStream(std::shared_ptr<PageMailbox> mailbox, std::string first, std::function<void()> gone)
        : m_mailbox(std::move(mailbox)), m_first(std::move(first)), m_gone(std::move(gone)) {}

    Pulled pull() override {
        Pulled pulled{std::move(m_first), false};
        m_first.clear();
        auto taken = m_mailbox->take();
        for (auto& event : taken.events)
            pulled.text += event + "\n";
        pulled.last = taken.ended;
        return pulled;
    }
    // A quiet stream still carries something, so both ends notice a dead network.
    std::string ping() const override { return "{\"t\":\"ping\"}\n"; }
    void ended() override {
        m_mailbox->on_arrival({});
        // Gone from the browser's side, or ended by the server: either way it is over.
        m_gone();
    }

  private:
    std::shared_ptr<PageMailbox> m_mailbox;
    std::string m_first;
    std::function<void()> m_gone;
};

} // namespace

void JudgeRoutes::stop() {
    m_stopping = true;
    for (const auto& mailbox : m_open)
        mailbox->end(page_end_event(PageLink::End::stopping));
}

void JudgeRoutes::add_to(WebRoutes& routes) {
    routes.post("/judge/api/open", [this](const auto& exchange) { open(exchange); });
    routes.post("/judge/api/score", [this](const auto& exchange) { score(exchange); });
}

void JudgeRoutes::open(const std::shared_ptr<WebExchange>& exchange) {
    JudgeDesk* desk = m_desk;
    if (!desk) return exchange->answer(reply(503, "starting", kStarting, 2s));
    const auto& request = exchange->request();
    exchange->answer_by(kOpenTimeout, reply(503, "starting", kNoAnswer, 2s));
    desk->open_page(
        bearer_key(request.header("Authorization")), request.address, request.port,
        [this, exchange, desk](PageOpening given) {
            exchange->post([this, exchange, desk, opening = std::move(given)] {
                using Outcome = PageOpening::Outcome;
                switch (opening.outcome) {
                case Outcome::wrong_key:
                    return exchange->answer(reply(401, "wrong-key", opening.message));
                case Outcome::throttled:
                    return exchange->answer(
                        reply(429, "throttled", opening.message, opening.retry_after));
                case Outcome::on_terminal:
                    return exchange->answer(reply(409, "terminal", opening.message, 5s));
                case Outcome::refused:
                    return exchange->answer(reply(403, "refused", opening.message));
                case Outcome::opened:
                    break;
                }
                auto mailbox = opening.mailbox;
                if (m_stopping) mailbox->end(page_end_event(PageLink::End::stopping));
                m_open.insert(mailbox);
                auto first = json{{"t", "open"}, {"page", opening.page}}.dump() + "\n";
                exchange->stream("application/x-ndjson; charset=utf-8", m_ping_interval,
                                 [this, mailbox, desk, page = opening.page, first](Waker wake) {
                                     auto stream =
                                         std::make_shared<PageStream>(mailbox, first, [=, this] {
                                             m_open.erase(mailbox);
                                             desk->page_gone(page);
                                         });
                                     mailbox->on_arrival(std::move(wake));
                                     return stream;
                                 });
            });
        });
}

void JudgeRoutes::score(const std::shared_ptr<WebExchange>& exchange) {
    JudgeDesk* desk = m_desk;
    if (!desk) return exchange->answer(reply(503, "starting", kStarting, 2s));
    const auto& request = exchange->request();
    PageSubmission submission;
    try {
        const auto body = json::parse(request.body);
        submission.page = body.at("page").get<std::string>();
        submission.id = body.at("id").get<std::string>();
        submission.category = body.at("category").get<std::string>();
        submission.contestant = body.at("contestant").get<std::string>();
        submission.score = body.at("score").get<std::string>();
    } catch (const json::exception&) {
        return exchange->answer(reply(400, "refused", "页面发来的分数不完整，请刷新页面"));
    }
    exchange->answer_by(kScoreTimeout, reply(503, "pending", kNoAnswer, 1s));
    desk->submit_from_page(bearer_key(request.header("Authorization")), request.address,
                           std::move(submission), [exchange](PageAnswer given) {
                               exchange->post([exchange, answer = std::move(given)] {
                                   exchange->answer(reply(status_of(answer.outcome),
                                                          outcome_name(answer.outcome),
                                                          answer.message, answer.retry_after));
                               });
                           });
}

} // namespace benchpad::server::board
