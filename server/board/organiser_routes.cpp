// The organiser's page's requests. Its state streams as newline-delimited JSON from an
// authorised GET (an EventSource cannot send a header); actions are POSTed as JSON and answered
// with what the command did; downloads come as attachments. The key is checked on the server's
// thread for every request, so a revoked one stops working at once, and an open stream ends
// within a second of the revocation.
#include "organiser_routes.h"

#include "desk_answer.h"
#include "web_origin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace benchpad::server::board {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every answer on these routes that is not a stream or a download is a JSON body sent with this
// type.
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kStarting = "服务器正在启动，请稍候";
constexpr const char* kNoAnswer = "服务器没有及时回答，请重试";
constexpr const char* kBadRequest = "页面发来的请求不完整，请刷新页面";
// How long the follow and act routes wait for the server's answer before replying 503 and asking
// the page to retry in two seconds.
constexpr auto kCheckTimeout = 10s;
// A backup of a large database takes a while.
constexpr auto kDownloadTimeout = 120s;
// How soon an open page notices that its key was revoked or the server is stopping.
constexpr auto kCheckEvery = 500ms;

// Every refusal carries its text as the error field of a small JSON object; Retry-After is sent
// only when retry_after is above zero, so the default of 0s adds no header.
void refuse(httplib::Response& response, int status, const std::string& message,
            std::chrono::seconds retry_after = 0s) {
    response.status = status;
    if (retry_after > 0s) response.set_header("Retry-After", std::to_string(retry_after.count()));
    response.set_content(json{{"error", message}}.dump(), kJson);
}

// Answers a request whose key was not accepted; false when it was.
bool refused(const OrganiserAccess& access, httplib::Response& response) {
    using Outcome = OrganiserAccess::Outcome;
    // wrong_key becomes 401, throttled becomes 429 with the server's own retry_after, and stopping
    // becomes 503 with a fixed two-second retry; each route returns as soon as this gives true.
    switch (access.outcome) {
    case Outcome::allowed:
        return false;
    case Outcome::wrong_key:
        refuse(response, 401, access.message);
        break;
    case Outcome::throttled:
        refuse(response, 429, access.message, access.retry_after);
        break;
    case Outcome::stopping:
        refuse(response, 503, access.message, 2s);
        break;
    }
    return true;
}

// A whole number field from 0 to most; none when absent (then fallback), a fraction, out of
// range or not a number: a page never sends those.
std::optional<std::size_t> whole_number(const json& request, const char* name, std::size_t most,
                                        std::optional<std::size_t> fallback = std::nullopt) {
    const auto field = request.find(name);
    if (field == request.end()) return fallback;
    // Integers stored as signed or unsigned both pass; a fraction such as 2.5, a string or a
    // boolean gives none.
    if (!field->is_number_unsigned() && !field->is_number_integer()) return std::nullopt;
    // Checked before the unsigned read below, where a negative value would otherwise wrap round to
    // a huge number.
    if (field->is_number_integer() && field->get<std::int64_t>() < 0) return std::nullopt;
    const auto value = field->get<std::uint64_t>();
    // most is inclusive: with most 20, a value of 20 passes and 21 gives none.
    if (value > most) return std::nullopt;
    return static_cast<std::size_t>(value);
}

std::optional<OrganiserAction> parse_action(const std::string& body) {
    using Kind = OrganiserAction::Kind;
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
    // object, so a broken body gives none and act answers 400 instead of throwing.
    const auto request = json::parse(body, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    const auto name = request.find("action");
    if (name == request.end() || !name->is_string()) return std::nullopt;
    OrganiserAction action;
    const auto again = request.find("again");
    // again may be left out and is then false, but when present it must be a real boolean: 1 or
    // "true" refuses the whole action.
    if (again != request.end() && !again->is_boolean()) return std::nullopt;
    action.again = again != request.end() && again->get<bool>();
    // Judge numbers go up to 20; positions in a roster up to what fits in a request.
    const auto judge = whole_number(request, "judge", 20, 0);
    // judge falls back to 0 when absent, so every action carries a judge number from 0 to 20; a
    // value such as 21 or -1 refuses the action.
    if (!judge) return std::nullopt;
    action.judge = static_cast<int>(*judge);
    const auto& verb = name->get_ref<const std::string&>();
    if (verb == "prompt" || verb == "correct") {
        // 1u << 20 is 1048576, the inclusive limit for both positions; neither has a fallback, so
        // a prompt or correct that lacks either field is refused.
        const auto category = whole_number(request, "category", 1u << 20);
        const auto contestant = whole_number(request, "contestant", 1u << 20);
        if (!category || !contestant) return std::nullopt;
        action.kind = verb == "prompt" ? Kind::prompt : Kind::correct;
        action.category = *category;
        action.contestant = *contestant;
    } else if (verb == "next") {
        // next needs what to be exactly contestant or category; any other string, a non-string or
        // no field at all refuses it.
        const auto what = request.find("what");
        if (what == request.end() || !what->is_string()) return std::nullopt;
        if (*what == "contestant") {
            action.kind = Kind::next_contestant;
        } else if (*what == "category") {
            action.kind = Kind::next_category;
        } else {
            return std::nullopt;
        }
    } else if (verb == "again") {
        action.kind = Kind::again;
    } else if (verb == "reveal") {
        action.kind = Kind::reveal;
    } else if (verb == "drop") {
        action.kind = Kind::drop;
    } else if (verb == "revoke") {
        action.kind = Kind::revoke;
    } else if (verb == "finish") {
        action.kind = Kind::finish;
    } else {
        return std::nullopt;
    }
    return action;
}

std::string state_line(const Snapshot& snapshot) {
    // The snapshot's state text is spliced in as it is, so it must already be a single JSON value
    // for the line to parse; the trailing newline ends the NDJSON record.
    return "{\"type\":\"state\",\"state\":" + snapshot.state + "}\n";
}

} // namespace

bool OrganiserRoutes::stopping() {
    // Read under the mutex by every request thread that waits for the server or streams state.
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

// Only raises the flag and wakes no one: waits in await_answer notice on their next 200 ms poll,
// and open streams within kCheckEvery.
void OrganiserRoutes::stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
}

void OrganiserRoutes::add_to(httplib::Server& http) {
    // Shared by the three routes so that each wait for the server gives up as soon as stop is
    // called.
    const auto is_stopping = [this] { return stopping(); };

    http.Get("/organiser/api/follow", [this, is_stopping](const httplib::Request& request,
                                                          httplib::Response& response) {
        OrganiserDesk* desk = m_desk;
        if (!desk) return refuse(response, 503, kStarting, 2s);
        AnswerSlot<OrganiserAccess> slot;
        desk->check_organiser(
            bearer_key(request.get_header_value("Authorization")), request.remote_addr,
            [promise = slot.promise](OrganiserAccess a) { promise->set_value(std::move(a)); });
        const auto access = await_answer(slot.future, kCheckTimeout, is_stopping);
        if (!access) return refuse(response, 503, kNoAnswer, 2s);
        if (refused(*access, response)) return;
        // A stream id of 0 means the hub took no subscriber, which this route answers as the
        // server stopping.
        const auto stream = m_hub.subscribe();
        if (stream == 0) return refuse(response, 503, "服务器正在停止", 2s);
        // Counted as following before asking, so the state is made fresh for this page.
        m_hub.want_state();
        // seen holds the last state version written to this page; starting at 0, the first
        // snapshot with any higher version is sent.
        auto seen = std::make_shared<std::uint64_t>(0);
        auto finished = std::make_shared<bool>(false);
        // The generation at the time of the check is kept, so any later change of the desk's
        // organiser generation ends this stream with a revoked line.
        const auto generation = access->generation;
        // The release callback given below unsubscribes the stream however the answer ends,
        // whether the browser left or an end line was sent.
        response.set_chunked_content_provider(
            "application/x-ndjson; charset=utf-8",
            [this, desk, seen, finished, generation](std::size_t, httplib::DataSink& sink) {
                // After an end line has gone out, the next call closes the chunked answer instead
                // of waiting again.
                if (*finished) {
                    sink.done();
                    return true;
                }
                std::string text;
                // Appends a final end line and marks the stream finished; the loop then breaks and
                // the line is written like any other.
                const auto end = [&](const char* reason, const char* message) {
                    *finished = true;
                    text += json{{"type", "end"}, {"reason", reason}, {"message", message}}.dump() +
                            "\n";
                };
                const auto ping_at = std::chrono::steady_clock::now() + m_ping_interval;
                // Waits until there is something to send: an end line, a newer state or, once
                // ping_interval has passed, a ping; each turn waits at most kCheckEvery, so a
                // revocation or stop is seen within about half a second.
                while (text.empty()) {
                    if (desk->organiser_generation() != generation) {
                        end("revoked", "此链接已被更换，页面已停用：请在服务器控制台输入 "
                                       "organiser-link 获取新链接");
                        break;
                    }
                    if (stopping()) {
                        end("stopping", "服务器正在停止");
                        break;
                    }
                    // Returning false drops the answer at once, writing nothing, when the browser
                    // has gone.
                    if (m_peer_gone()) return false;
                    const auto waited = m_hub.wait(*seen, kCheckEvery);
                    // Only Closed is acted on here; any other wake falls through to compare the
                    // latest snapshot with seen.
                    if (waited.outcome == BoardHub::Wait::Outcome::Closed) {
                        end("stopping", "服务器正在停止");
                        break;
                    }
                    const auto latest = m_hub.latest();
                    // Only a newer version is written: with seen at 4 and latest at 4, the loop
                    // keeps waiting or pings.
                    if (latest->version > *seen) {
                        *seen = latest->version;
                        text = state_line(*latest);
                    } else if (std::chrono::steady_clock::now() >= ping_at) {
                        // A quiet stream still carries something, so both ends notice a dead
                        // network.
                        text = "{\"type\":\"ping\"}\n";
                    }
                }
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) { m_hub.unsubscribe(stream); });
    });

    http.Post("/organiser/api/act", [this, is_stopping](const httplib::Request& request,
                                                        httplib::Response& response) {
        OrganiserDesk* desk = m_desk;
        if (!desk) return refuse(response, 503, kStarting, 2s);
        const auto action = parse_action(request.body);
        if (!action) return refuse(response, 400, kBadRequest);
        using Answer = std::pair<OrganiserAccess, CommandOutcome>;
        AnswerSlot<Answer> slot;
        // The key is checked by the desk together with the action, so a refused key is answered
        // below and the action's outcome is never shown.
        desk->act(bearer_key(request.get_header_value("Authorization")), request.remote_addr,
                  *action, [promise = slot.promise](OrganiserAccess a, CommandOutcome outcome) {
                      promise->set_value({std::move(a), std::move(outcome)});
                  });
        const auto answer = await_answer(slot.future, kCheckTimeout, is_stopping);
        if (!answer) return refuse(response, 503, kNoAnswer, 2s);
        if (refused(answer->first, response)) return;
        const auto& outcome = answer->second;
        // Every answer to an accepted key has ok, text, confirm and pending; link is added only
        // when it is not empty.
        json body = {{"ok", outcome.done},
                     {"text", outcome.page},
                     {"confirm", outcome.confirm},
                     {"pending", outcome.pending}};
        if (!outcome.link.empty()) body["link"] = outcome.link;
        // Invalid UTF-8 in the outcome's texts is replaced rather than letting dump throw and fail
        // the request.
        response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
    });

    http.Get("/organiser/api/download", [this, is_stopping](const httplib::Request& request,
                                                            httplib::Response& response) {
        OrganiserDesk* desk = m_desk;
        if (!desk) return refuse(response, 503, kStarting, 2s);
        const auto what = request.get_param_value("what");
        int judge = 0;
        if (const auto number = request.get_param_value("judge"); !number.empty()) {
            // judge may be absent and is then 0; otherwise it must be one or two decimal digits
            // with no sign, so 0 to 99, which also keeps stoi from throwing.
            if (number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
                return refuse(response, 400, kBadRequest);
            judge = std::stoi(number);
        }
        using Answer = std::pair<OrganiserAccess, Download>;
        AnswerSlot<Answer> slot;
        desk->download(bearer_key(request.get_header_value("Authorization")), request.remote_addr,
                       what, judge, [promise = slot.promise](OrganiserAccess a, Download file) {
                           promise->set_value({std::move(a), std::move(file)});
                       });
        // Downloads wait the longer kDownloadTimeout, since the desk may be building a large file.
        auto answer = await_answer(slot.future, kDownloadTimeout, is_stopping);
        if (!answer) return refuse(response, 503, kNoAnswer, 2s);
        if (refused(answer->first, response)) return;
        auto& file = answer->second;
        // A file the desk could not produce is answered 404 with the desk's own message.
        if (!file.ready) return refuse(response, 404, file.message);
        response.set_header("Content-Disposition",
                            "attachment; filename=\"" + file.file_name + "\"");
        // The body is moved out of the answer, which is no longer needed, into the response.
        response.set_content(std::move(file.body), file.content_type);
    });

    // The old progress page is the organiser's page now; a bookmark of it still finds its way.
    http.Get("/progress", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/organiser");
    });
}

} // namespace benchpad::server::board
