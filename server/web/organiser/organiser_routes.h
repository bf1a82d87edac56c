// The organiser's page on the web part: its live state, its actions and its downloads, each
// request carrying the organiser's key in a header.
#pragma once

#include "follower_hub.h"
#include "organiser_desk.h"
#include "web_exchange.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace benchpad::server::board {

// What the page's POSTed JSON asks for; none when it is not one of the page's actions, a field is
// missing or of the wrong type, or a number is out of range: a page never sends those.
std::optional<OrganiserAction> parse_action(const std::string& body);

// Every member but attach() runs on the web loop.
class OrganiserRoutes {
  public:
    // hub: the organiser's state, published whole.
    OrganiserRoutes(FollowerHub& hub, std::chrono::milliseconds ping_interval)
        : m_hub(hub), m_ping_interval(ping_interval) {}

    void add_to(WebRoutes& routes);
    // Null (the default) asks the pages to wait. The desk must stay alive until it is detached or
    // the web part has stopped.
    void attach(OrganiserDesk* desk) { m_desk = desk; }
    // The organiser's key changed: every open page looks again (and, opened with the old key,
    // ends).
    void key_changed();
    // Ends every page's stream with the word that the server is stopping.
    void stop();

    std::chrono::milliseconds ping_interval() const { return m_ping_interval; }

  private:
    void follow(const std::shared_ptr<WebExchange>& exchange);
    void act(const std::shared_ptr<WebExchange>& exchange);
    void download(const std::shared_ptr<WebExchange>& exchange);
    // The set-up view's (organiser_setup_routes.cpp).
    void setup(const std::shared_ptr<WebExchange>& exchange);
    void change_setup(const std::shared_ptr<WebExchange>& exchange);
    void read_contestants(const std::shared_ptr<WebExchange>& exchange);

    FollowerHub& m_hub;
    std::atomic<OrganiserDesk*> m_desk{nullptr};
    std::chrono::milliseconds m_ping_interval;
    std::map<std::uint64_t, Waker> m_open; // the open pages' streams
    std::uint64_t m_next_page = 1;
    bool m_stopping = false;
};

} // namespace benchpad::server::board
