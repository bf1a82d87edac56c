// The organiser's commands by name: one table that the console's dispatch and its help both read,
// so a command cannot be listed without running or run without being listed. The organiser's
// page reaches the same functions through act() with positions instead of names.
#include "server_impl.h"

#include "judge_lines.h"
#include "text.h"

namespace benchpad::server {

// Builds the table once, on the first call, as a function-local static, and returns that same
// vector on every later call. Both execute and Server::help walk it in order, so the order of the
// entries here is the order help prints. An entry with no help lines still runs but is never
// listed. An entry with no run function is listed but is not run from here.
const std::vector<Server::Impl::Command>& Server::Impl::commands() {
    using Arguments = std::string_view;
    // A judge on the roster, from the word typed, or nothing after saying why.
    static const auto judge_named = [](Impl& server, std::string_view word,
                                       const char* command) -> std::optional<int> {
        // parse_judge_number gives a number only when the word reads as one, and the roster lookup
        // then rejects a number that names nobody. Both cases end in the same message.
        const auto judge = parse_judge_number(word);
        if (judge && server.m_roster->judge(*judge)) return judge;
        server.say(std::string(command) + ": \"" + printable(word) +
                   "\" is not a judge on the roster");
        // Callers return at once on nothing. The reason has already been said, so they add nothing
        // of their own.
        return std::nullopt;
    };
    // "next" and "next category"; anything else after it is a typo to point out.
    static const auto next_command = [](bool again_if_finished) {
        // One factory makes both "next" (false) and "next!" (true). The only difference is whether
        // prompt_cell may ask again for a cell every judge has already scored. No arguments means
        // the next contestant, so "next category" reaches next with contestant false.
        return [again_if_finished](Impl& server, Arguments arguments, const Reply& reply) {
            if (!arguments.empty() && arguments != "category") {
                // say returns nothing, so returning its call reports the typo and leaves the
                // lambda in one step.
                return server.say("next: give nothing (the next contestant) or \"category\"");
            }
            server.next(arguments.empty(), again_if_finished, reply);
        };
    };
    // Each help string pads the command to one column so that the descriptions line up in the
    // printed list. "next!" carries no help lines, so it runs but is not listed.
    static const std::vector<Command> table = {
        {"help",
         {"help                        this list"},
         [](Impl& server, Arguments, const Reply&) {
             // help() already starts with a heading line and indents every entry by two spaces.
             for (const auto& line : help())
                 server.say(line);
         }},
        {"roster",
         {"roster                      judges, categories and contestants, with positions"},
         [](Impl& server, Arguments, const Reply&) { server.show_roster(); }},
        {"prompt",
         {"prompt CATEGORY CONTESTANT  ask every judge to score (names, or positions as #N)"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // With false, prompt_cell refuses a cell every judge has scored and names "prompt! …"
             // as the way to ask again.
             server.prompt(arguments, false, reply);
         }},
        {"prompt!",
         {"prompt! CATEGORY CONTESTANT ask again for a cell every judge has scored"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // The bang form skips that check and replaces the cell's round even when every judge
             // has scored it.
             server.prompt(arguments, true, reply);
         }},
        {"next",
         {"next                        prompt the next contestant in the same category",
          "next category               prompt the next category for the same contestant"},
         next_command(false)},
        {"next!", {}, next_command(true)},
        {"again",
         {"again                       ask every judge to score the current prompt again",
          "again JUDGE                 ask one judge to score the current prompt again",
          "again JUDGE CATEGORY CONTESTANT  ask one judge to score an earlier cell again; the",
          "                              others and the ranking stay as they are until it is in"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // Judge 0 stands for every judge in again().
             if (arguments.empty()) return server.again(0, reply);
             // The first word is the judge and the rest names the cell. For example, "3 Vocals #2"
             // gives number "3" and cell_words "Vocals #2".
             const auto [number, cell_words] = split_word(arguments);
             const auto judge = judge_named(server, number, "again");
             if (!judge) return;
             // With only a judge given, that one judge repeats the standing prompt.
             if (cell_words.empty()) return server.again(*judge, reply);
             // named_cell has already replied with the reason when it gives nothing. correct
             // itself turns into again() when the cell is the standing prompt.
             if (const auto cell = server.named_cell(cell_words, "again", reply))
                 server.correct(*judge, *cell, reply);
         }},
        {"finish",
         {"finish                      end the contest: the board shows the final ranking",
          "finish undo                 take the end back: the contest goes on"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // Only "undo" is accepted after the name. With no arguments, finish receives true and
             // ends the contest.
             if (!arguments.empty() && arguments != "undo") {
                 return server.say("finish: give nothing (end the contest) or \"undo\"");
             }
             server.finish(arguments.empty(), reply);
         }},
        {"judges",
         {"judges                      who is connected and who has scored the current prompt"},
         [](Impl& server, Arguments, const Reply&) { server.show_judges(); }},
        {"table",
         {"table                       the score table"},
         [](Impl& server, Arguments, const Reply&) { server.show_table(); }},
        {"results",
         {"results                     the ranking by total, from the score table",
          "results CATEGORY            one category: every judge's score, dropped, far off"},
         [](Impl& server, Arguments arguments, const Reply&) { server.show_results(arguments); }},
        {"progress",
         {"progress                    who still has to score, prompt by prompt"},
         [](Impl& server, Arguments, const Reply&) { server.show_progress(); }},
        {"export",
         {"export results FILE         the ranking as a spreadsheet (CSV), replaced whole",
          "export scores FILE          every judge's scores as a spreadsheet (CSV)",
          "export history FILE         every change to a score as a spreadsheet (CSV)",
          "export judge-cards FILE     the judges' links and QR codes, to print (HTML)",
          "export roster FILE          the contest's set-up as a roster file, to start from again",
          "export sheet FILE           the results sheet to print and sign, with its fingerprint",
          "export judges-report FILE   each judge's scores against the panel's results (CSV)"},
         [](Impl& server, Arguments arguments, const Reply&) { server.export_file(arguments); }},
        {"backup",
         {"backup FILE                 a consistent copy of the score database, replaced whole"},
         [](Impl& server, Arguments arguments, const Reply&) { server.backup(arguments); }},
        {"verify",
         {"verify FILE FINGERPRINT     whether a results file is the one a sheet was printed from",
          "verify FINGERPRINT          whether the results now are those a sheet was printed with"},
         [](Impl& server, Arguments arguments, const Reply&) { server.verify(arguments); }},
        {"history",
         {"history [CATEGORY [CONTESTANT]]  every change to a score: who, when, from where"},
         [](Impl& server, Arguments arguments, const Reply&) { server.show_history(arguments); }},
        {"drop",
         {"drop JUDGE                  close a judge's connection (a terminal that vanished)"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // Unlike revoke, the roster is not checked here. A parsed number that is not
             // connected is refused inside drop.
             const auto judge = parse_judge_number(arguments);
             if (!judge) return server.say("drop: give a judge number from 1 to 20");
             server.drop(*judge, reply);
         }},
        {"reveal",
         {"reveal                      show the current prompt's scores before all have scored"},
         [](Impl& server, Arguments, const Reply& reply) { server.reveal(reply); }},
        {"links",
         {"links [JUDGE]               each judge's private link to the judge's page"},
         [](Impl& server, Arguments arguments, const Reply&) { server.show_links(arguments); }},
        {"revoke",
         {"revoke JUDGE                give a judge a new link at once (a lost phone)",
          "revoke organiser            give the organiser's page a new link at once"},
         [](Impl& server, Arguments arguments, const Reply& reply) {
             // The word "organiser" is matched before any number is parsed, so it is never read as
             // a judge.
             if (arguments == "organiser") return server.revoke_organiser();
             const auto judge = parse_judge_number(arguments);
             // A revoked judge must be on the roster: a number that parses but names nobody is
             // refused.
             if (!judge || !server.m_roster->judge(*judge)) {
                 return server.say(
                     "revoke: give the number of a judge on the roster, or \"organiser\"");
             }
             server.revoke(*judge, reply);
         }},
        {"organiser-link",
         {"organiser-link              the private link to the organiser's page"},
         [](Impl& server, Arguments, const Reply&) { server.show_organiser_link(); }},
        // The console runs these itself (they pause the console, not the server); they are
        // listed here so that help shows every command in one place.
        {"sleep", {"sleep SECONDS               pause the console (for scripts)"}, nullptr},
        {"wait",
         {"wait judges N [SECONDS]     pause until N judges are connected (default 60 s)",
          "wait scored N [SECONDS]     pause until N judges have scored the current prompt"},
         nullptr},
        {"quit",
         {"quit                        save what is pending and stop"},
         [](Impl& server, Arguments, const Reply&) { server.quit(false); }},
        {"quit!",
         {"quit!                       stop even while a locked database holds scores back"},
         [](Impl& server, Arguments, const Reply&) { server.quit(true); }},
    };
    // The returned reference is to the static table, so it stays valid for the whole run.
    return table;
}

// Runs each typed console line. The line is folded and split into a command name and its
// arguments, then matched against the table.
void Server::Impl::execute(std::string_view typed) {
    assert(on_network_thread());
    // Full-width digits, brackets and spaces from a Chinese input method read as ASCII.
    const std::string line = fold_typed(typed);
    // The first word is the command and the rest, blanks included, are its arguments. A blank line
    // gives an empty name and is dropped without a word.
    const auto [name, arguments] = split_word(line);
    if (name.empty()) return;
    // While stopping, every command is refused, quit and help included.
    if (m_stopping) return say("the server is stopping; \"" + std::string(name) + "\" ignored");
    // While the set-up changes, only help and names beginning with "quit" get past this check.
    if (m_setup_changing && !name.starts_with("quit") && name != "help") {
        return say("the set-up is being changed; \"" + std::string(name) +
                   "\" ignored, type it again in a moment");
    }
    // The search is linear in table order, and the first entry with a matching name and a run
    // function wins. "sleep" and "wait" have no run function, so typed here they fall through to
    // "unknown command".
    for (const auto& command : commands()) {
        // Console commands answer through console_reply, which says the outcome and lists it as
        // activity only when it was carried out.
        if (command.name == name && command.run)
            return command.run(*this, arguments, console_reply());
    }
    // The echo goes through printable because the name is exactly what was typed.
    say("unknown command \"" + printable(name) + "\"; \"help\" lists the commands");
}

// The lines are built once, on the first call, from the same table execute reads. Every command's
// lines are indented by two spaces under a "commands:" heading.
const std::vector<std::string>& Server::help() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> all{"commands:"};
        for (const auto& command : Impl::commands()) {
            for (const auto& line : command.help)
                all.push_back("  " + std::string(line));
        }
        return all;
    }();
    return lines;
}

} // namespace benchpad::server
