// The organiser's set-up view's requests: the set-up in force, a whole draft to put in force, and
// contestants read from a spreadsheet for the page to preview. Each carries the key in a header
// like every other organiser request; the server checks it and does the work on its own thread.
#include "organiser_replies.h"
#include "organiser_routes.h"
#include "organiser_setup_json.h"
#include "web_origin.h"

#include <variant>

namespace benchpad::server::board {

namespace {

using namespace organiser_replies;
using nlohmann::json;

// Storing a set-up waits for the disk, behind whatever scores are queued.
constexpr auto kSetupTimeout = 30s;
constexpr const char* kNothingToRead = "没有收到内容：请选择一个 CSV 文件，或粘贴表格中的内容";

} // namespace

void OrganiserRoutes::setup(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    exchange->answer_by(kCheckTimeout, refusal(503, kNoAnswer, 2s));
    desk->setup(bearer_key(request.header("Authorization")), request.address,
                [exchange](OrganiserAccess given, Roster roster) {
                    exchange->post(
                        [exchange, access = std::move(given), in_force = std::move(roster)] {
                            if (refused(access, *exchange)) return;
                            exchange->answer(json_answer(setup_json(in_force)));
                        });
                });
}

void OrganiserRoutes::change_setup(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    auto reading = read_draft(request.body);
    // A draft the page could not have sent is refused before the key is even looked at: it
    // changes nothing either way, and the page learns where it went wrong.
    if (auto* problems = std::get_if<std::vector<SetupProblem>>(&reading)) {
        const bool whole = problems->size() == 1 && problems->front().field.empty();
        json body = {{"error", whole ? problems->front().reason : std::string(kBadRequest)}};
        if (!whole) body["problems"] = problems_json(*problems);
        return exchange->answer(json_answer(body, 400));
    }
    exchange->answer_by(kSetupTimeout, refusal(503, kNoAnswer, 2s));
    desk->change_setup(bearer_key(request.header("Authorization")), request.address,
                       std::get<SetupDraft>(std::move(reading)),
                       [exchange](OrganiserAccess given, SetupAnswer done) {
                           exchange->post(
                               [exchange, access = std::move(given), answer = std::move(done)] {
                                   if (refused(access, *exchange)) return;
                                   exchange->answer(json_answer(answer_json(answer)));
                               });
                       });
}

void OrganiserRoutes::read_contestants(const std::shared_ptr<WebExchange>& exchange) {
    OrganiserDesk* desk = m_desk;
    if (!desk) return exchange->answer(refusal(503, kStarting, 2s));
    const auto& request = exchange->request();
    auto options =
        import_options(request.param("source"), request.param("column"), request.param("titles"));
    if (!options) return exchange->answer(refusal(400, kBadRequest));
    if (request.body.empty()) return exchange->answer(refusal(400, kNothingToRead));
    exchange->answer_by(kCheckTimeout, refusal(503, kNoAnswer, 2s));
    desk->read_contestants(
        bearer_key(request.header("Authorization")), request.address, request.body,
        std::move(*options), [exchange](OrganiserAccess given, ContestantsPreview made) {
            exchange->post([exchange, access = std::move(given), preview = std::move(made)] {
                if (refused(access, *exchange)) return;
                exchange->answer(json_answer(preview_json(preview)));
            });
        });
}

} // namespace benchpad::server::board
