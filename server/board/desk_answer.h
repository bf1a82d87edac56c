// Waiting on a web thread for the server's answer to a request.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace benchpad::server::board {

// The answer, or none when stopping() turns true, the server drops the request unanswered (it
// stopped), or timeout passes.
template <typename Answer>
std::optional<Answer> await_answer(std::future<Answer>& answer, std::chrono::milliseconds timeout,
                                   const std::function<bool()>& stopping) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping()) return std::nullopt;
        if (answer.wait_for(200ms) == std::future_status::ready) {
            try {
                return answer.get();
            } catch (const std::future_error&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Hands a callback's arguments to a waiting web thread.
template <typename Answer> struct AnswerSlot {
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
};

} // namespace benchpad::server::board
