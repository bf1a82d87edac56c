// How the organiser's routes answer a request they turn away, shared by all of them so the page
// reads every refusal the same way: JSON with the reason in Chinese, and when to try again.
#pragma once

#include "organiser_desk.h"
#include "web_exchange.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace benchpad::server::board::organiser_replies {

using namespace std::chrono_literals;

inline constexpr const char* kStarting = "服务器正在启动，请稍候";
inline constexpr const char* kNoAnswer = "服务器没有及时回答，请重试";
inline constexpr const char* kBadRequest = "页面发来的请求不完整，请刷新页面";
inline constexpr auto kCheckTimeout = 10s;

inline WebResponse refusal(int status, const std::string& message,
                           std::chrono::seconds retry_after = 0s) {
    return json_reply(status, nlohmann::json{{"error", message}}.dump(), retry_after);
}

// Answers a request whose key was not accepted; false when it was.
inline bool refused(const OrganiserAccess& access, WebExchange& exchange) {
    using Outcome = OrganiserAccess::Outcome;
    switch (access.outcome) {
    case Outcome::allowed:
        return false;
    case Outcome::wrong_key:
        exchange.answer(refusal(401, access.message));
        break;
    case Outcome::throttled:
        exchange.answer(refusal(429, access.message, access.retry_after));
        break;
    case Outcome::stopping:
        exchange.answer(refusal(503, access.message, 2s));
        break;
    }
    return true;
}

// A JSON answer; text that is not UTF-8 (never expected) is replaced rather than thrown on.
inline WebResponse json_answer(const nlohmann::json& body, int status = 200) {
    return json_reply(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace benchpad::server::board::organiser_replies
