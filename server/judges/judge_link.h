// A judge's end of the contest, whatever carries it: a terminal's TCP connection or a page in a
// phone's browser. The server logs judges in, prompts them and takes their scores through this
// one interface, so a rule is never written once per kind.
#pragma once

#include "judge_lines.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace benchpad::server {

namespace asio = boost::asio;

class JudgeLink;

// What a link tells the server. Both calls come on the server's network thread.
class JudgeLinkOwner {
  public:
    // A line from a terminal; pages submit through the server's desk instead.
    virtual void on_line(JudgeLink& link, std::string_view line) = 0;
    // The link is closed already. reason is for the console; empty means a quiet close.
    virtual void on_closed(JudgeLink& link, const std::string& reason) = 0;

  protected:
    ~JudgeLinkOwner() = default;
};

class JudgeLink : public std::enable_shared_from_this<JudgeLink> {
  public:
    enum class Kind { terminal, page };

    virtual ~JudgeLink() = default;
    JudgeLink(const JudgeLink&) = delete;
    JudgeLink& operator=(const JudgeLink&) = delete;

    Kind kind() const { return m_kind; }
    const std::string& peer() const { return m_peer; }
    // The peer's address, an IPv4 one also when it came as IPv4-mapped IPv6.
    const asio::ip::address& address() const { return m_address; }
    // When logged_in() was called.
    std::chrono::system_clock::time_point logged_in_at() const { return m_logged_in_at; }
    // 0 until logged in.
    int judge() const { return m_judge; }
    // How the console names this link: its peer, or its judge and peer once logged in.
    const std::string& who() const { return m_who; }
    virtual void logged_in(int judge, std::string who);

    virtual void send_name(std::string_view judge_name) = 0;
    // judge is only meaningful for ScoreAgainOneJudge.
    virtual void send_notice(NoticeCode code, std::string_view category, std::string_view highest,
                             std::string_view contestant, int judge) = 0;
    // The contest has ended (or goes on again): no prompt stands. A terminal has no words for
    // it and keeps its screen; a page says so.
    virtual void send_finished(bool) {}
    // Idempotent; the owner hears of it once, through on_closed.
    virtual void close(const std::string& reason) = 0;
    bool closed() const { return m_closed; }

    // Flow control for links that read ahead: scores on their way to the disk.
    virtual void score_submitted() {}
    virtual void score_settled() {}

  protected:
    JudgeLink(Kind kind, JudgeLinkOwner& owner) : m_kind(kind), m_owner(owner) {}
    // Sets the peer's address and the text that names it.
    void set_peer(asio::ip::address address, std::uint16_t port);

    Kind m_kind;
    JudgeLinkOwner& m_owner;
    asio::ip::address m_address;
    std::chrono::system_clock::time_point m_logged_in_at{};
    std::string m_peer;
    std::string m_who;
    int m_judge = 0;
    bool m_closed = false;
};

} // namespace benchpad::server
