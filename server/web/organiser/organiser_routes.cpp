// The organiser's page's requests. Its state streams as newline-delimited JSON from an
// authorised GET (an EventSource cannot send a header); actions are POSTed as JSON and answered
// with what the command did; downloads come as attachments. The key is checked on the server's
// thread for every request, so a revoked one stops working at once, and the server tells the web
// part when it changes, so an open stream ends at once too.
#include "organiser_routes.h"

#include "organiser_replies.h"
#include "web_origin.h"

#include <nlohmann/json.hpp>

namespace benchpad::server::board {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using namespace organiser_replies;

// A backup of a large database takes a while.
constexpr auto kDownloadTimeout = 120s;

// A whole number field from 0 to most; none when absent (then fallback), a fraction, out of
// range or not a number: a page never sends those.
std::optional<std::size_t> whole_number(const json& request, const char* name, std::size_t most,
                                        std::optional<std::size_t> fallback = std::nullopt) {
    const auto field = request.find(name);
    if (field == request.end()) return fallback;
    if (!field->is_number_unsigned() && !field->is_number_integer()) return std::nullopt;
    if (field->is_number_integer() && field->get<std::int64_t>() < 0) return std::nullopt;
    const auto value = field->get<std::uint64_t>();
    if (value > most) return std::nullopt;
    return static_cast<std::size_t>(value);
}

} // namespace

std::optional<OrganiserAction> parse_action(const std::string& body) {
    using Kind = OrganiserAction::Kind;
    const auto request = json::parse(body, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    const auto name = request.find("action");
    if (name == request.end() || !name->is_string()) return std::nullopt;
    OrganiserAction action;
    const auto again = request.find("again");
    if (again != request.end() && !again->is_boolean()) return std::nullopt;
    action.again = again != request.end() && again->get<bool>();
    // Judge numbers go up to 20; positions in a roster up to what fits in a request.
    const auto judge = whole_number(request, "judge", 20, 0);
    if (!judge) return std::nullopt;
    action.judge = static_cast<int>(*judge);
    const auto& verb = name->get_ref<const std::string&>();
    if (verb == "prompt" || verb == "correct") {
        const auto category = whole_number(request, "category", 1u << 20);
        const auto contestant = whole_number(request, "contestant", 1u << 20);
        if (!category || !contestant) return std::nullopt;
        action.kind = verb == "prompt" ? Kind::prompt : Kind::correct;
        action.category = *category;
        action.contestant = *contestant;
    } else if (verb == "next") {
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

namespace {

// Each line names its version, so a page that comes back asks only for what it missed.
std::string state_line(const FollowerHub& hub, const Snapshot& snapshot) {
    return "{\"type\":\"state\",\"id\":\"" + event_id(hub, snapshot.version) +
           "\",\"state\":" + snapshot.state + "}\n";
}

std::string change_line(const FollowerHub& hub, const Delta& delta) {
    return "{\"type\":\"change\",\"id\":\"" + event_id(hub, delta.version) +
           "\",\"change\":" + delta.text + "}\n";
}

std::string end_line(const char* reason, const char* message) {
    return json{{"type", "end"}, {"reason", reason}, {"message", message}}.dump() + "\n";
}

// The organiser's state as it changes, one line per version. Woken by the hub, by a new key
// and by the web part stopping; each time it looks whether it is still wanted.
class FollowStream final : public WebStream {
  public:
    FollowStream(FollowerHub& hub, std::optional<std::uint64_t> returning, OrganiserDesk& desk,
                 std::uint64_t generation, const bool& stopping, std::function<void()> gone)
        : m_hub(hub), m_cursor(hub, returning), m_desk(desk), m_generation(generation),
          m_stopping(stopping), m_gone(std::move(gone)) {}

    void follow(std::uint64_t subscription) { m_subscription = subscription; }

    Pulled pull() override {
        if (m_desk.organiser_generation() != m_generation) {
            return {end_line("revoked", "此链接已被更换，页面已停用：请在服务器控制台输入 "
                                        "organiser-link 获取新链接"),
                    true};
        }
        if (m_stopping || m_subscription == 0)
            return {end_line("stopping", "服务器正在停止"), true};
        const auto next = m_cursor.next();
        if (next.closed) return {end_line("stopping", "服务器正在停止"), true};
        Pulled pulled;
        if (next.whole) pulled.text = state_line(m_hub, *next.whole);
        for (const auto& change : next.changes)
            pulled.text += change_line(m_hub, *change);
        return pulled;
    }
    // A quiet stream still carries something, so both ends notice a dead network.
    std::string ping() const override { return "{\"type\":\"ping\"}\n"; }
    void ended() override {
        m_hub.unsubscribe(m_subscription);
        m_gone();
    }

  private:
    FollowerHub& m_hub;
    HubCursor m_cursor;
    OrganiserDesk& m_desk;
    const std::uint64_t m_generation;
    const bool& m_stopping;
    std::function<void()> m_gone;
    std::uint64_t m_subscription = 0;
};

} // namespace

void OrganiserRoutes::stop() {
    m_stopping = true;
    for (const auto& [page, wake] : m_open)
        wake();
}

void OrganiserRoutes::key_changed() {
    for (const auto& [page, wake] : m_open)
        wake();
}

void OrganiserRoutes::add_to(WebRoutes& routes) {
    routes.get("/organiser/api/follow", [this](const auto& exchange) { follow(exchange); });
    routes.post("/organiser/api/act", [this](const auto& exchange) { act(exchange); });
    routes.get("/organiser/api/download", [this](const auto& exchange) { download(exchange); });
    routes.get("/organiser/api/setup", [this](const auto& exchange) { setup(exchange); });
    routes.post("/organiser/api/setup", [this](const auto& exchange) { change_setup(exchange); });
    routes.post("/organiser/api/contestants",
                [this](const auto& exchange) { read_contestants(exchange); });
    // The old progress page is the organiser's page now; a bookmark of it still finds its way.
    routes.get("/progress", [](const auto& exchange) {
        WebResponse moved;
        moved.status = 302;
        moved.headers.emplace_back("Location", "/organiser");
        exchange->answer(std::move(moved));
    });
}

void OrganiserRoutes::follow(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    exchange->answer_by(kCheckTimeout, refusal(503, kNoAnswer, 2s));
    desk->check_organiser(
        bearer_key(request.header("Authorization")), request.address,
        [this, exchange, desk](OrganiserAccess given) {
            exchange->post([this, exchange, desk, access = std::move(given)] {
                if (refused(access, *exchange)) return;
                const auto page = m_next_page++;
                // A page that comes back names the last version it saw.
                const auto returning =
                    version_seen(m_hub, exchange->request().header("Last-Event-ID"));
                exchange->stream("application/x-ndjson; charset=utf-8", m_ping_interval,
                                 [&](Waker wake) {
                                     auto stream = std::make_shared<FollowStream>(
                                         m_hub, returning, *desk, access.generation, m_stopping,
                                         [this, page] { m_open.erase(page); });
                                     m_open.emplace(page, wake);
                                     stream->follow(m_hub.subscribe(wake));
                                     wake();
                                     return stream;
                                 });
            });
        });
}

void OrganiserRoutes::act(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    const auto action = parse_action(request.body);
    if (!action) return exchange->answer(refusal(400, kBadRequest));
    exchange->answer_by(kCheckTimeout, refusal(503, kNoAnswer, 2s));
    desk->act(bearer_key(request.header("Authorization")), request.address, *action,
              [exchange](OrganiserAccess given, CommandOutcome done) {
                  exchange->post([exchange, access = std::move(given), outcome = std::move(done)] {
                      if (refused(access, *exchange)) return;
                      json body = {{"ok", outcome.done},
                                   {"text", outcome.page},
                                   {"confirm", outcome.confirm},
                                   {"pending", outcome.pending}};
                      if (!outcome.link.empty()) {
                          // Only in this answer to the POST that made the link: never in a URL,
                          // a log or a cache (every answer is no-store).
                          body["link"] = outcome.link;
                          if (!outcome.link_qr.empty()) body["qr"] = outcome.link_qr;
                          if (!outcome.wifi.empty()) body["wifi"] = outcome.wifi;
                      }
                      exchange->answer(json_reply(
                          200, body.dump(-1, ' ', false, json::error_handler_t::replace)));
                  });
              });
}

void OrganiserRoutes::download(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    const auto what = request.param("what");
    int judge = 0;
    if (const auto number = request.param("judge"); !number.empty()) {
        if (number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
            return exchange->answer(refusal(400, kBadRequest));
        judge = std::stoi(number);
    }
    exchange->answer_by(kDownloadTimeout, refusal(503, kNoAnswer, 2s));
    desk->download(
        bearer_key(request.header("Authorization")), request.address, what, judge,
        [exchange](OrganiserAccess given, Download made) {
            exchange->post([exchange, access = std::move(given), file = std::move(made)]() mutable {
                if (refused(access, *exchange)) return;
                if (!file.ready) return exchange->answer(refusal(404, file.message));
                WebResponse response;
                response.content_type = file.content_type;
                response.headers.emplace_back("Content-Disposition",
                                              "attachment; filename=\"" + file.file_name + "\"");
                response.body = std::move(file.body);
                exchange->answer(std::move(response));
            });
        });
}

} // namespace benchpad::server::board
