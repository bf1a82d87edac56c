// The scoring server: judge connections, prompts, score checks and the organiser's commands.
#include "server.h"

#include "contest_watch.h"
#include "judge_lines.h"
#include "score_store.h"
#include "text.h"

#include <asio.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace benchpad::server {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A terminal reads everything it is sent at once; a peer that lets this much pile up is not one.
constexpr std::size_t kMaxOutboxBytes = 64 * 1024;
// Reading from a judge pauses while this many of its scores wait for the disk, so one flooding
// connection cannot queue work without bound.
constexpr int kMaxScoresInFlight = 64;

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

std::string seconds_text(std::chrono::milliseconds duration) {
    return format_score(static_cast<double>(duration.count()) / 1000.0) + " s";
}

// Judges whose terminal vanished without closing (power cut, cable) would otherwise keep their
// number taken for hours; with these settings the connection is given up after about 30 s.
void keep_alive(tcp::socket& socket) {
    const int fd = socket.native_handle();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle = 15;
    const int interval = 5;
    const int count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

struct PromptKey {
    std::size_t category = 0;
    std::size_t contestant = 0;
    auto operator<=>(const PromptKey&) const = default;
};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "word rest" with both parts trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
    text = trim(text);
    const auto blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos) return {text, {}};
    return {text.substr(0, blank), trim(text.substr(blank))};
}

} // namespace

class Session;

class Server::Impl {
  public:
    Impl(ServerOptions options, Roster roster, Output& output);

    void say(const std::string& text) { m_output.line(text); }
    const ServerOptions& options() const { return m_options; }
    std::string who(const Session& session) const;

    void on_line(Session& session, std::string_view line);
    void forget(Session& session);

    void run();
    void stop() {
        asio::post(m_io, [this] { do_stop(); });
    }
    void stop_on_signals();
    void command(std::string line) {
        asio::post(m_io, [this, line = std::move(line)] { execute(line); });
    }

    std::string listening_on() const { return endpoint_text(m_acceptor.local_endpoint()); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    std::atomic<int> m_connected{0};
    std::atomic<int> m_scored_count{0};
    std::atomic<std::uint64_t> m_saved{0};

  private:
    void accept();
    void do_stop();
    void login(Session& session, std::string_view line);
    void score(Session& session, std::string_view line);
    void saved(const std::weak_ptr<Session>& session, const ScoreWrite& write,
               const std::string& score_text, std::uint64_t round, const std::string& note,
               const std::string& error);

    void execute(std::string_view line);
    void prompt(std::string_view arguments);
    void again(std::string_view arguments);
    void show_judges();
    void show_roster();
    void show_table();
    void drop(std::string_view arguments);

    std::optional<std::size_t> category_named(std::string_view name) const;
    std::optional<std::size_t> contestant_named(std::string_view name) const;
    std::string prompt_text(const PromptKey& key) const;
    std::string judge_text(int judge) const;
    void new_round_for_everyone();
    void broadcast(const std::string& line);
    void publish(std::optional<SavedScore> saved = std::nullopt);

    ServerOptions m_options;
    Roster m_roster;
    Output& m_output;
    asio::io_context m_io;
    std::unique_ptr<ScoreStore> m_store;
    std::unique_ptr<ScoreWriter> m_writer;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_accept_retry;
    std::optional<asio::signal_set> m_signals;
    bool m_stopping = false;

    std::set<std::shared_ptr<Session>> m_sessions;
    std::array<Session*, kMaxJudges + 1> m_judges{}; // by judge number; index 0 unused

    std::optional<PromptKey> m_current;
    std::set<PromptKey> m_prompted;
    // Saved scores for the current prompt since it was last given or repeated, by judge.
    std::map<int, std::string> m_scored;
    // Bumped whenever a judge is asked to score anew, so a save that was already under way
    // does not count as the answer to the new request.
    std::array<std::uint64_t, kMaxJudges + 1> m_round{};
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Server::Impl& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_deadline(m_socket.get_executor()) {
        std::error_code ignored;
        m_peer = endpoint_text(m_socket.remote_endpoint(ignored));
    }

    const std::string& peer() const { return m_peer; }
    int judge() const { return m_judge; }
    void set_judge(int judge) {
        m_judge = judge;
        update_deadline();
    }

    void start() {
        keep_alive(m_socket);
        m_login_by = Clock::now() + m_server.options().line_timeout;
        update_deadline();
        watch();
        read();
    }

    void send(const std::string& line) {
        if (m_closed) return;
        m_outbox_bytes += line.size() + 2;
        if (m_outbox_bytes > kMaxOutboxBytes) {
            close("dropped " + m_server.who(*this) + ": it does not read what it is sent");
            return;
        }
        m_outbox.push_back(line + "\r\n");
        if (!m_writing) write();
    }

    // reason goes to the console; empty closes quietly.
    void close(const std::string& reason) {
        if (m_closed) return;
        const auto self = shared_from_this();
        m_closed = true;
        if (!reason.empty()) m_server.say(reason);
        std::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_deadline.cancel();
        m_server.forget(*this);
    }

    void score_submitted() { ++m_in_flight; }
    void score_settled() {
        --m_in_flight;
        if (m_paused && !m_closed && m_in_flight < kMaxScoresInFlight) {
            m_paused = false;
            if (!m_pending.empty()) m_line_began = Clock::now();
            update_deadline();
            read();
        }
    }

  private:
    void read() {
        m_socket.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](std::error_code error, std::size_t n) {
                                     self->on_read(error, n);
                                 });
    }

    void on_read(std::error_code error, std::size_t n) {
        if (m_closed) return;
        if (error) {
            if (m_judge == 0) {
                close("");
            } else if (error == asio::error::eof) {
                close(m_server.who(*this) + " disconnected");
            } else {
                close(m_server.who(*this) + " disconnected (" + error.message() + ")");
            }
            return;
        }
        const bool had_partial_line = !m_pending.empty();
        m_pending.append(m_chunk.data(), n);
        std::size_t start = 0;
        for (;;) {
            const auto end = m_pending.find('\n', start);
            if (end == std::string::npos) break;
            if (end - start > kMaxLineBytes) return too_long();
            std::string_view line(m_pending.data() + start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            start = end + 1;
            m_server.on_line(*this, line);
            if (m_closed) return;
        }
        m_pending.erase(0, start);
        if (m_pending.size() > kMaxLineBytes) return too_long();
        if (m_pending.empty()) {
            m_line_began.reset();
        } else if (start > 0 || !had_partial_line) {
            m_line_began = Clock::now();
        }
        if (m_in_flight >= kMaxScoresInFlight) {
            m_paused = true;
            update_deadline();
            return;
        }
        update_deadline();
        read();
    }

    void too_long() {
        close("dropped " + m_server.who(*this) + ": it sent a line longer than " +
              std::to_string(kMaxLineBytes) + " bytes");
    }

    void write() {
        m_writing = true;
        asio::async_write(m_socket, asio::buffer(m_outbox.front()),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              self->m_writing = false;
                              if (self->m_closed) return;
                              if (error) {
                                  self->close(self->m_judge == 0
                                                  ? ""
                                                  : self->m_server.who(*self) + " disconnected (" +
                                                        error.message() + ")");
                                  return;
                              }
                              self->m_outbox_bytes -= self->m_outbox.front().size();
                              self->m_outbox.pop_front();
                              if (!self->m_outbox.empty()) self->write();
                          });
    }

    // A new connection must log in in time; a judge must finish a line it has begun. An idle
    // judge between prompts has no deadline.
    void update_deadline() {
        auto when = Clock::time_point::max();
        const auto timeout = m_server.options().line_timeout;
        if (m_judge == 0) {
            when = m_login_by;
            m_deadline_reason = "it did not log in within " + seconds_text(timeout);
        } else if (m_line_began && !m_paused) {
            when = *m_line_began + timeout;
            m_deadline_reason =
                "it began a line and did not finish it within " + seconds_text(timeout);
        }
        if (when != m_deadline.expiry()) m_deadline.expires_at(when);
    }

    // Changing the expiry wakes this wait early; it then simply waits for the new expiry.
    void watch() {
        m_deadline.async_wait([self = shared_from_this()](std::error_code) {
            if (self->m_closed) return;
            if (self->m_deadline.expiry() <= Clock::now()) {
                self->close("dropped " + self->m_server.who(*self) + ": " +
                            self->m_deadline_reason);
                return;
            }
            self->watch();
        });
    }

    Server::Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::string m_deadline_reason;
    std::string m_peer;
    int m_judge = 0;
    bool m_closed = false;

    std::array<char, 4096> m_chunk{};
    std::string m_pending; // bytes of a line not yet complete
    Clock::time_point m_login_by{};
    std::optional<Clock::time_point> m_line_began;
    int m_in_flight = 0;
    bool m_paused = false;

    std::deque<std::string> m_outbox;
    std::size_t m_outbox_bytes = 0;
    bool m_writing = false;
};

Server::Impl::Impl(ServerOptions options, Roster roster, Output& output)
    : m_options(std::move(options)), m_roster(std::move(roster)), m_output(output),
      m_acceptor(m_io), m_accept_retry(m_io) {
    m_store = std::make_unique<ScoreStore>(m_options.db_path);
    std::vector<std::string> categories;
    for (const auto& category : m_roster.categories)
        categories.push_back(category.name);
    m_store->add_rows(categories, m_roster.contestants);
    if (m_options.watcher) m_options.watcher->opened(m_roster, m_store->rows());
    m_writer = std::make_unique<ScoreWriter>(*m_store);

    std::error_code error;
    const auto address = asio::ip::make_address(m_options.address, error);
    if (error) throw std::runtime_error("not a numeric address: " + m_options.address);
    const tcp::endpoint endpoint(address, m_options.port);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) m_acceptor.bind(endpoint, error);
    if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + endpoint_text(endpoint) + ": " +
                                 error.message());
    }
    accept();
}

void Server::Impl::run() {
    m_io.run();
    // Scores still queued are written now; their acknowledgements come back as handlers.
    m_writer->stop();
    m_io.restart();
    m_io.poll();
}

void Server::Impl::stop_on_signals() {
    asio::post(m_io, [this] {
        if (m_stopping || m_signals) return;
        m_signals.emplace(m_io, SIGINT, SIGTERM);
        m_signals->async_wait([this](std::error_code error, int) {
            if (!error) do_stop();
        });
    });
}

void Server::Impl::do_stop() {
    if (m_stopping) return;
    m_stopping = true;
    std::error_code ignored;
    m_acceptor.close(ignored);
    m_accept_retry.cancel();
    if (m_signals) m_signals->cancel(ignored);
    const auto sessions = m_sessions;
    for (const auto& session : sessions)
        session->close("");
    say("stopping");
}

void Server::Impl::accept() {
    m_acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
        if (m_stopping) return;
        if (error) {
            // Out of file descriptors, for instance: try again shortly instead of spinning.
            say("accepting a connection failed: " + error.message());
            m_accept_retry.expires_after(std::chrono::milliseconds(100));
            m_accept_retry.async_wait([this](std::error_code waited) {
                if (!waited && !m_stopping) accept();
            });
            return;
        }
        if (m_sessions.size() >= m_options.max_connections) {
            std::error_code ignored;
            say("refused a connection from " + endpoint_text(socket.remote_endpoint(ignored)) +
                ": already " + std::to_string(m_sessions.size()) + " connections open");
            socket.close(ignored);
        } else {
            const auto session = std::make_shared<Session>(*this, std::move(socket));
            m_sessions.insert(session);
            session->start();
        }
        accept();
    });
}

std::string Server::Impl::judge_text(int judge) const {
    const Judge* known = m_roster.judge(judge);
    return "judge " + std::to_string(judge) + (known ? " " + known->name : std::string());
}

std::string Server::Impl::who(const Session& session) const {
    if (session.judge() == 0) return session.peer();
    return judge_text(session.judge()) + " (" + session.peer() + ")";
}

void Server::Impl::forget(Session& session) {
    const int judge = session.judge();
    if (judge != 0 && m_judges[judge] == &session) {
        m_judges[judge] = nullptr;
        --m_connected;
        publish();
    }
    m_sessions.erase(session.shared_from_this());
}

void Server::Impl::on_line(Session& session, std::string_view line) {
    if (session.judge() == 0) return login(session, line);
    if (line.empty()) return;
    if (line.starts_with("@EXEC")) return score(session, line);
    if (line.starts_with("@User:")) {
        return session.close("dropped " + who(session) + ": a second login on one connection");
    }
    session.close("dropped " + who(session) + ": unexpected line \"" + printable(line) + "\"");
}

void Server::Impl::login(Session& session, std::string_view line) {
    const auto refuse = [&](const std::string& why) {
        session.close("refused login from " + session.peer() + ": " + why);
    };
    if (!line.starts_with("@User:")) {
        return refuse("expected a login line, got \"" + printable(line) + "\"");
    }
    const auto parsed = parse_login(line);
    if (const auto* error = std::get_if<LineError>(&parsed)) return refuse(error->reason);
    const int judge = std::get<Login>(parsed).judge;
    const Judge* known = m_roster.judge(judge);
    if (!known) return refuse("judge " + std::to_string(judge) + " is not on the roster");
    if (const Session* other = m_judges[judge]) {
        return refuse(judge_text(judge) + " is already connected from " + other->peer());
    }
    session.set_judge(judge);
    m_judges[judge] = &session;
    ++m_connected;
    session.send(name_line(known->name));
    say(judge_text(judge) + " logged in from " + session.peer());
    publish();
    // A judge who comes (back) late still gets the prompt that is open.
    if (m_current && !m_scored.contains(judge)) {
        const auto& category = m_roster.categories[m_current->category];
        session.send(notice_line(NoticeCode::ScoreNow, category.name, category.highest,
                                 m_roster.contestants[m_current->contestant]));
        say("  sent " + judge_text(judge) + " the current prompt: " + prompt_text(*m_current));
    }
}

std::optional<std::size_t> Server::Impl::category_named(std::string_view name) const {
    for (std::size_t i = 0; i < m_roster.categories.size(); ++i) {
        if (m_roster.categories[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Server::Impl::contestant_named(std::string_view name) const {
    for (std::size_t i = 0; i < m_roster.contestants.size(); ++i) {
        if (m_roster.contestants[i] == name) return i;
    }
    return std::nullopt;
}

std::string Server::Impl::prompt_text(const PromptKey& key) const {
    const auto& category = m_roster.categories[key.category];
    return m_roster.contestants[key.contestant] + " in " + category.name + " (highest " +
           category.highest + ")";
}

void Server::Impl::score(Session& session, std::string_view line) {
    auto parsed = parse_score_line(line);
    if (const auto* error = std::get_if<LineError>(&parsed)) {
        return session.close("dropped " + who(session) + ": " + error->reason + ": \"" +
                             printable(line) + "\"");
    }
    const auto& received = std::get<ScoreLine>(parsed);
    const int judge = session.judge();
    const auto refuse = [&](const std::string& why) {
        say("refused a score from " + who(session) + ": " + why);
    };
    if (received.prefix_judge != judge) {
        return refuse("its id names judge " + std::to_string(received.prefix_judge) +
                      ", but this connection is judge " + std::to_string(judge));
    }
    if (received.column_judge != judge) {
        return refuse("it sets column 分数" + std::to_string(received.column_judge) +
                      ", but this connection is judge " + std::to_string(judge));
    }
    const auto category = category_named(received.category);
    const auto contestant = contestant_named(received.contestant);
    if (!category || !contestant || !m_prompted.contains({*category, *contestant})) {
        return refuse("nothing was prompted for " + printable(received.contestant) + " in " +
                      printable(received.category));
    }
    const PromptKey key{*category, *contestant};
    const auto& highest = m_roster.categories[key.category];
    if (received.score > highest.highest_value) {
        return refuse("score " + received.score_text + " is above the highest score " +
                      highest.highest + " of " + highest.name);
    }

    std::string note;
    if (m_current != key) {
        note = " (for an earlier prompt, not the current one)";
    } else if (const auto earlier = m_scored.find(judge); earlier != m_scored.end()) {
        note = " (replaces " + earlier->second + ", given unasked)";
    }
    ScoreWrite write{judge, received.category, received.contestant, received.score};
    std::weak_ptr<Session> weak = session.shared_from_this();
    session.score_submitted();
    m_writer->submit(write, [this, weak, write, text = received.score_text, round = m_round[judge],
                             note](const std::string& error) {
        asio::post(m_io, [this, weak, write, text, round, note, error] {
            saved(weak, write, text, round, note, error);
        });
    });
}

void Server::Impl::saved(const std::weak_ptr<Session>& session, const ScoreWrite& write,
                         const std::string& score_text, std::uint64_t round,
                         const std::string& note, const std::string& error) {
    if (const auto alive = session.lock()) alive->score_settled();
    if (!error.empty()) {
        say("NOT SAVED: " + judge_text(write.judge) + " gave " + score_text + " to " +
            write.contestant + " in " + write.category + ": " + error +
            "; ask this judge to score again");
        return;
    }
    ++m_saved;
    const auto key =
        PromptKey{*category_named(write.category), *contestant_named(write.contestant)};
    if (m_current == key && m_round[write.judge] == round) {
        m_scored[write.judge] = score_text;
        m_scored_count = static_cast<int>(m_scored.size());
    }
    publish(SavedScore{write.judge, key.category, key.contestant, score_text});
    say("saved: " + judge_text(write.judge) + " gave " + score_text + " to " + write.contestant +
        " in " + write.category + note);
}

void Server::Impl::broadcast(const std::string& line) {
    for (Session* session : m_judges) {
        if (session) session->send(line);
    }
}

void Server::Impl::publish(std::optional<SavedScore> saved) {
    if (!m_options.watcher) return;
    LiveView live;
    if (m_current) live.prompt = LiveView::Prompt{m_current->category, m_current->contestant};
    for (int judge = 1; judge <= kMaxJudges; ++judge) {
        if (m_judges[judge]) live.connected.push_back(judge);
    }
    live.scored = m_scored;
    m_options.watcher->changed(std::move(live), std::move(saved));
}

void Server::Impl::new_round_for_everyone() {
    for (auto& round : m_round)
        ++round;
    m_scored.clear();
    m_scored_count = 0;
}

void Server::Impl::execute(std::string_view line) {
    const auto [name, arguments] = split_word(line);
    if (name.empty()) return;
    if (m_stopping) return say("the server is stopping; \"" + std::string(name) + "\" ignored");
    if (name == "help") {
        for (const auto& text : help())
            say(text);
    } else if (name == "prompt") {
        prompt(arguments);
    } else if (name == "again") {
        again(arguments);
    } else if (name == "judges") {
        show_judges();
    } else if (name == "table") {
        show_table();
    } else if (name == "roster") {
        show_roster();
    } else if (name == "drop") {
        drop(arguments);
    } else if (name == "quit") {
        do_stop();
    } else {
        say("unknown command \"" + printable(name) + "\"; \"help\" lists the commands");
    }
}

void Server::Impl::prompt(std::string_view arguments) {
    // Names may hold blanks, so try every split and accept the one that names both.
    std::vector<PromptKey> matches;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] != ' ' && arguments[at] != '\t') continue;
        const auto category = m_roster.find_category(trim(arguments.substr(0, at)));
        const auto contestant = m_roster.find_contestant(trim(arguments.substr(at)));
        if (category && contestant) {
            const PromptKey key{*category, *contestant};
            if (std::find(matches.begin(), matches.end(), key) == matches.end()) {
                matches.push_back(key);
            }
        }
    }
    if (matches.empty()) {
        return say("prompt: give a category and a contestant, by name or by position (see "
                   "\"roster\")");
    }
    if (matches.size() > 1) {
        return say("prompt: \"" + std::string(arguments) +
                   "\" can be read more than one way; give positions (see \"roster\")");
    }
    const PromptKey key = matches.front();
    m_current = key;
    m_prompted.insert(key);
    new_round_for_everyone();
    const auto& category = m_roster.categories[key.category];
    broadcast(notice_line(NoticeCode::ScoreNow, category.name, category.highest,
                          m_roster.contestants[key.contestant]));
    publish();
    say("prompted " + std::to_string(m_connected.load()) + " connected judges to score " +
        prompt_text(key) +
        (m_connected == 0 ? "; judges who log in later get it then" : std::string()));
}

void Server::Impl::again(std::string_view arguments) {
    if (!m_current) return say("again: nothing has been prompted yet");
    const auto& category = m_roster.categories[m_current->category];
    const auto& contestant = m_roster.contestants[m_current->contestant];
    if (arguments.empty()) {
        new_round_for_everyone();
        broadcast(notice_line(NoticeCode::ScoreAgain, category.name, category.highest, contestant));
        publish();
        return say("asked " + std::to_string(m_connected.load()) + " connected judges to score " +
                   prompt_text(*m_current) + " again");
    }
    const auto judge = parse_judge_number(arguments);
    if (!judge || !m_roster.judge(*judge)) {
        return say("again: \"" + std::string(arguments) + "\" is not a judge on the roster");
    }
    Session* session = m_judges[*judge];
    if (!session) return say("again: " + judge_text(*judge) + " is not connected");
    ++m_round[*judge];
    m_scored.erase(*judge);
    m_scored_count = static_cast<int>(m_scored.size());
    publish();
    session->send(notice_line(NoticeCode::ScoreAgainOneJudge, category.name, category.highest,
                              contestant, *judge));
    say("asked " + judge_text(*judge) + " to score " + prompt_text(*m_current) + " again");
}

void Server::Impl::drop(std::string_view arguments) {
    const auto judge = parse_judge_number(arguments);
    if (!judge) return say("drop: give a judge number from 1 to 20");
    Session* session = m_judges[*judge];
    if (!session) return say("drop: " + judge_text(*judge) + " is not connected");
    session->close("dropped " + who(*session) + " as asked");
}

void Server::Impl::show_judges() {
    if (m_current) {
        say("current prompt: " + prompt_text(*m_current) + "; " + std::to_string(m_scored.size()) +
            " scored, " + std::to_string(m_connected.load()) + " connected");
    } else {
        say("no prompt yet; " + std::to_string(m_connected.load()) + " connected");
    }
    for (const auto& judge : m_roster.judges) {
        std::string text = "  " + judge_text(judge.number) + ": ";
        const Session* session = m_judges[judge.number];
        text += session ? "connected from " + session->peer() : std::string("not connected");
        if (m_current) {
            const auto score = m_scored.find(judge.number);
            text += score != m_scored.end() ? ", scored " + score->second : ", not scored yet";
        }
        say(text);
    }
}

void Server::Impl::show_roster() {
    say("judges:");
    for (const auto& judge : m_roster.judges)
        say("  " + judge_text(judge.number));
    say("categories:");
    for (std::size_t i = 0; i < m_roster.categories.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster.categories[i].name + " (highest " +
            m_roster.categories[i].highest + ")");
    }
    say("contestants:");
    for (std::size_t i = 0; i < m_roster.contestants.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster.contestants[i]);
    }
}

void Server::Impl::show_table() {
    // The table belongs to the writer thread; its answer comes back here to be printed in turn.
    m_writer->run([this](ScoreStore& store) {
        std::vector<ScoreRow> rows;
        std::string error;
        try {
            rows = store.rows();
        } catch (const StoreError& failure) {
            error = failure.what();
        }
        asio::post(m_io, [this, rows = std::move(rows), error] {
            if (!error.empty()) return say("table: " + error);
            say("score_detail: " + std::to_string(rows.size()) +
                " rows (category / contestant: "
                "judge=score)");
            for (const auto& row : rows) {
                std::string text =
                    "  " + printable(row.category) + " / " + printable(row.contestant) + ":";
                for (int judge = 1; judge <= kMaxJudges; ++judge) {
                    const auto& score = row.scores[judge - 1];
                    if (!score && !m_roster.judge(judge)) continue;
                    text +=
                        " " + std::to_string(judge) + "=" + (score ? format_score(*score) : "-");
                }
                say(text);
            }
        });
    });
}

Server::Server(ServerOptions options, Roster roster, Output& output)
    : m_impl(std::make_unique<Impl>(std::move(options), std::move(roster), output)) {}

Server::~Server() = default;

std::string Server::listening_on() const {
    return m_impl->listening_on();
}
std::uint16_t Server::port() const {
    return m_impl->port();
}
void Server::run() {
    m_impl->run();
}
void Server::stop() {
    m_impl->stop();
}
void Server::stop_on_signals() {
    m_impl->stop_on_signals();
}
void Server::command(std::string line) {
    m_impl->command(std::move(line));
}
int Server::judges_connected() const {
    return m_impl->m_connected;
}
int Server::judges_scored() const {
    return m_impl->m_scored_count;
}
std::uint64_t Server::scores_saved() const {
    return m_impl->m_saved;
}

const std::vector<std::string>& Server::help() {
    static const std::vector<std::string> lines = {
        "commands:",
        "  help                        this list",
        "  roster                      judges, categories and contestants, with positions",
        "  prompt CATEGORY CONTESTANT  ask every judge to score (names or positions)",
        "  again                       ask every judge to score the current prompt again",
        "  again JUDGE                 ask one judge to score the current prompt again",
        "  judges                      who is connected and who has scored the current prompt",
        "  table                       the score table",
        "  drop JUDGE                  close a judge's connection (a terminal that vanished)",
        "  sleep SECONDS               pause the console (for scripts)",
        "  wait judges N [SECONDS]     pause until N judges are connected (default 60 s)",
        "  wait scored N [SECONDS]     pause until N judges have scored the current prompt",
        "  quit                        save what is pending and stop",
    };
    return lines;
}

} // namespace benchpad::server
