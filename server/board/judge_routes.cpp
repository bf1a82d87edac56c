// The judges' pages' requests. A page proves who it is with its judge's link key in a request
// header (never in a URL, which servers and proxies log); its login is one long POST whose
// answer streams what the server says to the page, so the page is online exactly as long as
// that answer is open. Scores are POSTed one by one, each with the page's id for it, and the
// answer comes only once the score is on disk.
#include "judge_routes.h"

#include "desk_answer.h"
#include "web_origin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace benchpad::server::board {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
// How long a login may wait for the server, and a score for its answer; a page whose score is
// not answered in time asks again with the same id, which is never saved twice.
constexpr auto kOpenTimeout = 10s;
constexpr auto kScoreTimeout = 15s;

void reply(httplib::Response& response, int status, const std::string& outcome,
           const std::string& message, std::chrono::seconds retry_after = 0s) {
    response.status = status;
    if (retry_after > 0s) response.set_header("Retry-After", std::to_string(retry_after.count()));
    response.set_content(json{{"outcome", outcome}, {"message", message}}.dump(), kJson);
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

} // namespace

template <typename Answer>
std::optional<Answer> JudgeRoutes::await(std::future<Answer>& answer,
                                         std::chrono::milliseconds timeout) {
    return await_answer(answer, timeout, [this] {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    });
}

void JudgeRoutes::stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const auto& mailbox : m_open)
        mailbox->end(page_end_event(PageLink::End::stopping));
}

void JudgeRoutes::add_to(httplib::Server& http) {
    http.Post("/judge/api/open", [this](const httplib::Request& request,
                                        httplib::Response& response) {
        JudgeDesk* desk = m_desk;
        if (!desk) return reply(response, 503, "starting", kStarting, 2s);
        auto promise = std::make_shared<std::promise<PageOpening>>();
        auto future = promise->get_future();
        desk->open_page(bearer_key(request.get_header_value("Authorization")), request.remote_addr,
                        static_cast<std::uint16_t>(request.remote_port),
                        [promise](PageOpening opening) { promise->set_value(std::move(opening)); });
        auto opening = await(future, kOpenTimeout);
        if (!opening) return reply(response, 503, "starting", kNoAnswer, 2s);
        using Outcome = PageOpening::Outcome;
        switch (opening->outcome) {
        case Outcome::wrong_key:
            return reply(response, 401, "wrong-key", opening->message);
        case Outcome::throttled:
            return reply(response, 429, "throttled", opening->message, opening->retry_after);
        case Outcome::on_terminal:
            return reply(response, 409, "terminal", opening->message, 5s);
        case Outcome::refused:
            return reply(response, 403, "refused", opening->message);
        case Outcome::opened:
            break;
        }
        auto mailbox = opening->mailbox;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) mailbox->end(page_end_event(PageLink::End::stopping));
            m_open.insert(mailbox);
        }
        auto first = std::make_shared<std::string>(
            json{{"t", "open"}, {"page", opening->page}}.dump() + "\n");
        auto finished = std::make_shared<bool>(false);
        // Newline-delimited JSON: the page reads it as it comes, with fetch.
        response.set_chunked_content_provider(
            "application/x-ndjson; charset=utf-8",
            [this, mailbox, first, finished](std::size_t, httplib::DataSink& sink) {
                if (*finished) {
                    sink.done();
                    return true;
                }
                std::string text;
                if (!first->empty()) {
                    text = std::move(*first);
                    first->clear();
                }
                PageMailbox::Taken taken;
                if (!text.empty()) {
                    taken = mailbox->take(0ms);
                } else {
                    const auto ping_at = std::chrono::steady_clock::now() + m_ping_interval;
                    while (taken.events.empty() && !taken.ended &&
                           std::chrono::steady_clock::now() < ping_at) {
                        if (m_peer_gone()) return false;
                        taken = mailbox->take(
                            std::min<std::chrono::milliseconds>(m_ping_interval, 500ms));
                    }
                }
                for (auto& event : taken.events)
                    text += event + "\n";
                // A quiet stream still carries something, so both ends notice a dead network.
                if (text.empty()) text = "{\"t\":\"ping\"}\n";
                *finished = taken.ended;
                return sink.write(text.data(), text.size());
            },
            [this, mailbox, desk, page = opening->page](bool) {
                {
                    std::lock_guard lock(m_mutex);
                    m_open.erase(mailbox);
                }
                // Gone from the browser's side, or ended by the server: either way it is over.
                desk->page_gone(page);
            });
    });

    http.Post("/judge/api/score",
              [this](const httplib::Request& request, httplib::Response& response) {
                  JudgeDesk* desk = m_desk;
                  if (!desk) return reply(response, 503, "starting", kStarting, 2s);
                  PageSubmission submission;
                  try {
                      const auto body = json::parse(request.body);
                      submission.page = body.at("page").get<std::string>();
                      submission.id = body.at("id").get<std::string>();
                      submission.category = body.at("category").get<std::string>();
                      submission.contestant = body.at("contestant").get<std::string>();
                      submission.score = body.at("score").get<std::string>();
                  } catch (const json::exception&) {
                      return reply(response, 400, "refused", "页面发来的分数不完整，请刷新页面");
                  }
                  auto promise = std::make_shared<std::promise<PageAnswer>>();
                  auto future = promise->get_future();
                  desk->submit_from_page(
                      bearer_key(request.get_header_value("Authorization")), request.remote_addr,
                      std::move(submission),
                      [promise](PageAnswer answer) { promise->set_value(std::move(answer)); });
                  const auto answer = await(future, kScoreTimeout);
                  if (!answer) return reply(response, 503, "pending", kNoAnswer, 1s);
                  reply(response, status_of(answer->outcome), outcome_name(answer->outcome),
                        answer->message, answer->retry_after);
              });
}

} // namespace benchpad::server::board
