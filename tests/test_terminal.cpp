// The terminal's rules driven through its handlers, with fake dialogs, timers and connection.
#include "fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace benchpad;
using benchpad::fakes::Rig;

namespace {
// A code-0 notice with category T, highest score 10 and contestant G. The trailing comma adds an
// empty fifth field.
const QString kNotice0 = QStringLiteral("0,T,10,G,");
}

// A fresh terminal shows placeholder captions in every display and has an empty entry and judge
// number. Connecting is allowed but scoring is not, and no notice field is filled or timer
// running.
TEST(TerminalState, StartsAsTheWindowOpens) {
    Rig r;
    EXPECT_EQ(r.s().entry, QString());
    EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号"));
    EXPECT_EQ(r.s().judgeName, QStringLiteral("评委姓名"));
    EXPECT_EQ(r.s().contestant, QStringLiteral("选手姓名"));
    EXPECT_EQ(r.s().category, QStringLiteral("分数类别"));
    EXPECT_EQ(r.s().highest, QStringLiteral("最高分"));
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
    EXPECT_TRUE(r.s().connectEnabled);
    EXPECT_FALSE(r.s().scoreEnabled);
    EXPECT_EQ(r.terminal.judgeNumber(), QString());
    for (const auto& f : r.terminal.noticeFields())
        EXPECT_TRUE(f.isEmpty());
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_FALSE(r.loginCheckTimer.enabled);
}

// ---- Keypad -------------------------------------------------------------------------

struct KeyCase {
    // Whether the fake connection is open while keys are pressed; the point key depends on it.
    bool connected;
    const char* keys;
    const char* entry;
};
// gtest uses this overload to print a failing case readably instead of as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << (c.connected ? "connected, keys " : "offline, keys ") << c.keys;
}

class Keypad : public ::testing::TestWithParam<KeyCase> {};

// The connection state is set before any key, so the point key's rule applies from the first
// press.
TEST_P(Keypad, EditsTheEntryByItsRules) {
    const auto& c = GetParam();
    Rig r;
    r.connection.open = c.connected;
    r.key(QString::fromLatin1(c.keys));
    EXPECT_EQ(r.s().entry, QString::fromLatin1(c.entry)) << c.keys;
}

// A 0 is dropped only while the entry is empty ("00700" gives "700"). A digit is refused once the
// entry holds seven characters, point included ("123456." takes no 7). The point itself is still
// taken at seven ("1234567" becomes "1234567."). A second point, or a point offline or first, is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Keypad,
    ::testing::Values(KeyCase{false, "0", ""}, KeyCase{false, "70", "70"},
                      KeyCase{false, "00700", "700"}, KeyCase{false, "123456789", "1234567"},
                      KeyCase{false, "12345670", "1234567"},
                      // the point only while connected, never on an empty entry, only once
                      KeyCase{false, "5.5", "55"}, KeyCase{true, ".5", "5"},
                      KeyCase{true, "8.5", "8.5"}, KeyCase{true, "1..5", "1.5"},
                      KeyCase{true, "5.5.", "5.5"}, KeyCase{true, "10.", "10."},
                      KeyCase{true, "1234567.9", "1234567."}, KeyCase{true, "123456.7", "123456."},
                      KeyCase{true, "1234567.0", "1234567."}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
        // Test names may hold only letters, digits and underscores, so each point becomes p; "8.5"
        // while connected gives Connected_8p5.
        std::string name = info.param.connected ? "Connected_" : "Offline_";
        for (const char* k = info.param.keys; *k; ++k)
            name += *k == '.' ? 'p' : *k;
        return name;
    });

// Clearing twice shows that clear is harmless on an empty entry. The check on scoring shows this
// runs outside any prompt.
TEST(Keypad, ClearEmptiesTheEntryInAnyState) {
    Rig r;
    r.key(QStringLiteral("123"));
    ASSERT_FALSE(r.s().scoreEnabled);
    r.terminal.clearEntry();
    EXPECT_EQ(r.s().entry, QString());
    r.terminal.clearEntry();
    EXPECT_EQ(r.s().entry, QString());
}

// ---- Server lines -------------------------------------------------------------------

TEST(Notices, JudgeNameLine) {
    struct Case {
        const char16_t* line;
        const char16_t* name;
    };
    // A line starting with & sets the judge name to the rest, cut to twenty UTF-16 units: the
    // 24-digit row keeps 20 digits, and the 21-character row keeps its first 20. An empty name is
    // accepted and greeted just the same.
    for (const Case c : {Case{u"&N", u"N"}, Case{u"&", u""}, Case{u"&张三", u"张三"},
                         Case{u"&123456789012345678901234", u"12345678901234567890"},
                         Case{u"&一二三四五六七八九十一二三四五六七八九十廿",
                              u"一二三四五六七八九十一二三四五六七八九十"}}) {
        Rig r;
        // The entry is keyed first to show that a name line leaves it alone.
        r.key(QStringLiteral("42"));
        r.terminal.applyLine(QString::fromUtf16(c.line));
        EXPECT_EQ(r.s().judgeName, QString::fromUtf16(c.name));
        EXPECT_EQ(r.s().status, QStringLiteral("欢迎您：") + QString::fromUtf16(c.name));
        // Nothing else changes.
        EXPECT_EQ(r.s().entry, QStringLiteral("42"));
        EXPECT_EQ(r.s().contestant, QStringLiteral("选手姓名"));
        EXPECT_FALSE(r.s().scoreEnabled);
    }
}

// Twenty units would end between the two halves of a surrogate pair, so the cut moves back to
// nineteen. With eighteen units before the pair, the pair ends at twenty and stays whole.
TEST(Notices, JudgeNameIsNeverCutInsideASurrogatePair) {
    const QString nineteen(19, QChar(u'一'));
    const QString eighteen(18, QChar(u'一'));
    const QString pair = QStringLiteral("\U0001F600"); // two UTF-16 units
    struct Case {
        QString line;
        QString name;
    };
    for (const Case& c : {
             // the twentieth unit would be the pair's first half: the cut moves back one
             Case{QLatin1Char('&') + nineteen + pair, nineteen},
             Case{QLatin1Char('&') + nineteen + pair + QStringLiteral("x"), nineteen},
             // a pair that ends exactly at the twentieth unit is kept whole
             Case{QLatin1Char('&') + eighteen + pair + QStringLiteral("x"), eighteen + pair},
             // a lone first half is no pair to protect
             Case{QLatin1Char('&') + nineteen + QChar(0xD83D) + QStringLiteral("x"),
                  nineteen + QChar(0xD83D)},
         }) {
        Rig r;
        r.terminal.applyLine(c.line);
        EXPECT_EQ(r.s().judgeName, c.name) << c.line.size();
        EXPECT_EQ(r.s().status, QStringLiteral("欢迎您：") + c.name);
    }
}

// Code 0 fills the three displays, enables scoring for every judge and clears whatever was keyed
// (77 here).
TEST(Notices, ScoreNowPromptsEveryJudge) {
    Rig r;
    r.key(QStringLiteral("77"));
    r.terminal.applyLine(kNotice0);
    EXPECT_EQ(r.s().category, QStringLiteral("T"));
    EXPECT_EQ(r.s().highest, QStringLiteral("10"));
    EXPECT_EQ(r.s().contestant, QStringLiteral("G"));
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().entry, QString());
}

// Code 2 prompts only when the fifth field equals the judge number as text. "05", a trailing space
// or a missing fifth field do not match, so the entry, status and score key stay as they were
// while the displays still change.
TEST(Notices, ScoreAgainForOneJudgeComparesTheNumberAsText) {
    struct Case {
        const char* judge;
        const char* line;
        bool addressed;
    };
    for (const Case c : {Case{"5", "2,T,10,G,5", true}, Case{"3", "2,T,10,G,5", false},
                         Case{"5", "2,T,10,G,05", false}, Case{"5", "2,T,10,G,5 ", false},
                         Case{"12", "2,T,10,G,12", true}, Case{"5", "2,T,10,G", false}}) {
        Rig r;
        // Logs in as the given judge so there is a stored number to compare.
        r.connectAs(QString::fromLatin1(c.judge));
        // Keyed after the login, so whether the entry survives shows whether the notice prompted.
        r.key(QStringLiteral("9"));
        r.terminal.applyLine(QString::fromLatin1(c.line));
        EXPECT_EQ(r.s().category, QStringLiteral("T")) << c.line;
        EXPECT_EQ(r.s().contestant, QStringLiteral("G")) << c.line;
        EXPECT_EQ(r.s().scoreEnabled, c.addressed) << c.judge << " " << c.line;
        EXPECT_EQ(r.s().status, c.addressed ? QStringLiteral("请您重新打分！")
                                            : QStringLiteral("请输入评委编号"));
        EXPECT_EQ(r.s().entry, c.addressed ? QString() : QStringLiteral("9"));
    }
}

// Code 1 with only three fields updates the category and highest score but keeps the earlier
// contestant. It prompts with the score-again status and clears the entry.
TEST(Notices, ShortNoticeKeepsTheEarlierContestant) {
    Rig r;
    r.terminal.applyLine(kNotice0);
    r.terminal.pressDigit(u'3');
    r.terminal.applyLine(QStringLiteral("1,T,9"));
    EXPECT_EQ(r.s().highest, QStringLiteral("9"));
    EXPECT_EQ(r.s().contestant, QStringLiteral("G"));
    EXPECT_EQ(r.s().status, QStringLiteral("请您重新打分！"));
    EXPECT_EQ(r.s().entry, QString());
}

// Codes other than the exact 0, 1 and 2 still write the category, highest and contestant displays.
// They leave the status, the entry and the score key as they were.
TEST(Notices, CodesOtherThanPromptsOnlyChangeTheDisplays) {
    // 15 starts with "1"; 0xFFFFFFFF is -1: neither may enable the score key.
    for (const char* line :
         {"15,T,9,G", "0xFFFFFFFF,T,9,G", "$80000000,T,9,G", "2147483647,T,9,G"}) {
        Rig r;
        if (line[0] == '$') continue; // "$" is not a notice at all
        r.key(QStringLiteral("4"));
        r.terminal.applyLine(QString::fromLatin1(line));
        EXPECT_EQ(r.s().category, QStringLiteral("T")) << line;
        EXPECT_EQ(r.s().highest, QStringLiteral("9")) << line;
        EXPECT_EQ(r.s().contestant, QStringLiteral("G")) << line;
        EXPECT_FALSE(r.s().scoreEnabled) << line;
        EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号")) << line;
        EXPECT_EQ(r.s().entry, QStringLiteral("4")) << line;
    }
}

// These lines are dropped without any message and change no display: code 3, a leading space, a
// byte-order mark, # and an empty line.
TEST(Notices, LinesNotStartingWithAMarkerAreIgnored) {
    for (const char16_t* line : {u"3,T,9,G", u" 0,T,9,G", u"\uFEFF0,T,9,G", u"#ack", u""}) {
        Rig r;
        // Through the inbox as the reader hands it over, so a byte-order mark is kept.
        r.queue(std::u16string(line));
        r.tick();
        EXPECT_EQ(r.s().category, QStringLiteral("分数类别"));
        EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号"));
        EXPECT_FALSE(r.s().scoreEnabled);
    }
}

// Pieces after the fifth are dropped, so the judge number still lands in the fifth field and
// matches judge 5.
TEST(Notices, MoreThanFivePiecesKeepTheFirstFive) {
    Rig r;
    r.connectAs(QStringLiteral("5"));
    r.terminal.applyLine(QStringLiteral("2,T,10,G,5,extra,,x"));
    EXPECT_EQ(r.terminal.noticeFields()[4], QStringLiteral("5"));
    EXPECT_TRUE(r.s().scoreEnabled);
}

// One tick drains the whole inbox in order, so the last notice decides the displays and the inbox
// is left empty.
TEST(DrainTick, AppliesEveryQueuedLineInArrivalOrder) {
    Rig r;
    r.queue(QStringLiteral("&李四"));
    r.queue(QStringLiteral("0,A,5,X"));
    r.queue(QStringLiteral("0,B,7,Y"));
    r.tick();
    EXPECT_EQ(r.s().judgeName, QStringLiteral("李四"));
    EXPECT_EQ(r.s().category, QStringLiteral("B"));
    EXPECT_EQ(r.s().contestant, QStringLiteral("Y"));
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
    EXPECT_TRUE(r.inbox.size() == 0);
    EXPECT_TRUE(r.dialogs.errors.isEmpty());
}

// A notice whose code does not parse raises an error at that line. Lines before it stay applied,
// the bad line is dropped, and the lines after it wait for the next drain.
TEST(DrainTick, MalformedNoticeIsReportedWhileTheReaderCanAppendAndLaterLinesWaitTheirTurn) {
    Rig r;
    r.queue(QStringLiteral("0a,T,9,G"));
    r.queue(QStringLiteral("0,A,5,X"));
    // Its showError appends a line from another thread while the error is being shown. That
    // succeeds only if the drain does not keep the inbox locked while the box is open.
    struct ReaderDuringTheBox : fakes::FakeDialogs {
        Inbox* inbox = nullptr;
        // Kept until the test ends, so a reader stuck on the lock cannot block the box itself.
        std::future<void> append;
        bool appended = false;
        void showError(const QString& text) override {
            // The reader thread must be able to append while the judge reads the box.
            append =
                std::async(std::launch::async, [this] { fakes::queueLine(*inbox, u"0,B,7,Y"); });
            // A timeout after two seconds marks the append as blocked instead of hanging the test
            // at this point.
            appended = append.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            // The base class records the text so the test can compare it.
            FakeDialogs::showError(text);
        }
    } dialogs;
    dialogs.inbox = &r.inbox;

    // runGuarded catches the thrown failure, shows it as one error box and returns.
    runGuarded(dialogs, [&] { r.terminal.drainInbox(); });
    // The shown text is the parse message with a final point added, as errorDisplayText does
    // below.
    EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("'0a' is not a valid integer value.")});
    EXPECT_TRUE(dialogs.appended);
    EXPECT_EQ(fakes::queuedLines(r.inbox), (std::vector<std::u16string>{u"0,A,5,X", u"0,B,7,Y"}))
        << "the line behind the bad one stays first";
    EXPECT_FALSE(r.s().scoreEnabled);

    // The second drain raises no new error and applies both waiting notices, ending on B.
    runGuarded(dialogs, [&] { r.terminal.drainInbox(); });
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(r.s().category, QStringLiteral("B"));
    EXPECT_EQ(r.terminal.noticeFields()[1], QStringLiteral("B"));
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.inbox.size(), 0u);
}

// Batches drain as one stream, and the empty batch is passed over. The bad line in the second
// batch stops the drain after the lines before it, is dropped itself, and leaves the line after it
// queued.
TEST(DrainTick, AppliesLinesAcrossBatchesInArrivalOrder) {
    Rig r;
    r.inbox.appendBatch(fakes::batchOf({u"&甲", u"0,A,5,X"}));
    r.inbox.appendBatch(LineBatch());
    r.inbox.appendBatch(fakes::batchOf({u"0,B,6,Y", u"1x,C,7,Z", u"0,D,8,W"}));
    r.tick();
    EXPECT_EQ(r.s().judgeName, QStringLiteral("甲"));
    EXPECT_EQ(r.s().category, QStringLiteral("B")) << "lines before the bad one are applied";
    EXPECT_EQ(r.dialogs.errors.size(), 1);
    EXPECT_EQ(fakes::queuedLines(r.inbox), std::vector<std::u16string>{u"0,D,8,W"});
    r.tick();
    EXPECT_EQ(r.s().category, QStringLiteral("D"));
    EXPECT_EQ(r.inbox.size(), 0u);
}

// ---- Score submission ---------------------------------------------------------------

namespace {
// Connected judge 5 facing the prompt "0,T,<max>,G".
Rig& prompted(Rig& r, const char* max = "10", const char* judge = "5") {
    // Logs in as the judge and then applies a code-0 notice with the given highest score, so
    // scoring is on when this returns.
    r.connectAs(QString::fromLatin1(judge));
    r.terminal.applyLine(QStringLiteral("0,T,%1,G").arg(QString::fromLatin1(max)));
    return r;
}
} // namespace

// The entry and highest score are compared as exact decimals: 9.99999999999999999999 is below 10,
// and 10.0000000000000000001 is above it. Spaces, leading zeros and a trailing point are accepted
// in either value. The entry is sent exactly as keyed, trailing point included.
TEST(ScoreKey, AcceptsScoresUpToTheHighestAndRefusesAbove) {
    struct Case {
        const char* max;
        const char* entry;
        bool accepted;
    };
    for (const Case c :
         {Case{"10", "10", true}, Case{"10", "9.99", true}, Case{"10", "10.5", false},
          Case{"10", "11", false}, Case{"9.5", "9.5", true}, Case{"10", "10.", true},
          Case{"100", "99.", true}, Case{" 8 ", "8", true},
          // Exact, where long double would round the highest score to the entry.
          Case{"9.99999999999999999999", "10", false},
          Case{"1234566.99999999999999999", "1234567", false},
          Case{"10.0000000000000000001", "10", true}, Case{"0010", "10.", true},
          Case{".5", "1", false}, Case{"5.", "5", true}}) {
        Rig r;
        prompted(r, c.max);
        r.key(QString::fromLatin1(c.entry));
        // One yes answer for the confirmation question.
        r.dialogs.answers = {true};
        r.terminal.submitScore();
        if (c.accepted) {
            EXPECT_EQ(r.dialogs.questions,
                      QStringList{QStringLiteral("您确认给 [G] 的 [T] 打 %1 分吗？")
                                      .arg(QString::fromLatin1(c.entry))});
            // The score goes into this judge's column, in the row matching the category and
            // contestant. The prefix carries the judge number padded to two digits.
            EXPECT_EQ(r.connection.lastLine(),
                      QStringLiteral("@EXEC05:update score_detail set 分数5 =%1 where 分数类别='T' "
                                     "and 小组名称='G'")
                          .arg(QString::fromLatin1(c.entry)));
            // Sent as UTF-8 because the statement holds non-ASCII column names; the login line
            // went as ASCII.
            EXPECT_EQ(r.connection.written.back().second, TextEncoding::Utf8);
            EXPECT_FALSE(r.s().scoreEnabled);
            EXPECT_EQ(r.s().status, QStringLiteral("打分完毕！"));
            EXPECT_EQ(r.s().entry, QString::fromLatin1(c.entry)) << "the entry keeps the score";
        } else {
            EXPECT_EQ(r.dialogs.notices.back(),
                      QStringLiteral("您的评分超过了最大值，请重新输入！"));
            EXPECT_TRUE(r.dialogs.questions.isEmpty());
            EXPECT_EQ(r.s().entry, QString());
            EXPECT_TRUE(r.s().scoreEnabled);
            EXPECT_EQ(r.connection.written.size(), 1u) << "only the login went out";
        }
    }
}

// An empty entry gives a notice and asks no question.
TEST(ScoreKey, BlankEntryAsksForAScore) {
    Rig r;
    prompted(r);
    r.terminal.submitScore();
    EXPECT_EQ(r.dialogs.notices.back(), QStringLiteral("您还未输入！"));
    EXPECT_TRUE(r.dialogs.questions.isEmpty());
}

// An empty highest score cannot be parsed. The failure is raised before any question and leaves
// the entry and the score key as they were.
TEST(ScoreKey, UnreadableHighestScoreFailsAndChangesNothing) {
    Rig r;
    prompted(r, "");
    r.key(QStringLiteral("5"));
    runGuarded(r.dialogs, [&] { r.terminal.submitScore(); });
    EXPECT_EQ(r.dialogs.errors,
              QStringList{QStringLiteral("'' is not a valid floating point value.")});
    EXPECT_TRUE(r.dialogs.questions.isEmpty());
    EXPECT_EQ(r.s().entry, QStringLiteral("5"));
    EXPECT_TRUE(r.s().scoreEnabled);
}

// Answering no writes nothing and keeps the key, the entry and the status, so a second press can
// confirm the same entry.
TEST(ScoreKey, CancelLeavesEverythingForAnotherTry) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("8.5"));
    r.dialogs.answers = {false};
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.written.size(), 1u);
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().entry, QStringLiteral("8.5"));
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
    r.dialogs.answers = {true};
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.written.size(), 2u);
}

// A one-digit number is padded to two digits in the prefix (07) but not in the column name (分数7).
TEST(ScoreKey, JudgeNumberGoesIntoPrefixAndColumn) {
    for (const auto& [judge, prefix, column] :
         {std::tuple{"7", "@EXEC07:", "分数7 ="}, std::tuple{"12", "@EXEC12:", "分数12 ="}}) {
        Rig r;
        prompted(r, "10", judge);
        r.key(QStringLiteral("9"));
        r.dialogs.answers = {true};
        r.terminal.submitScore();
        const QString line = r.connection.lastLine();
        EXPECT_TRUE(line.startsWith(QString::fromLatin1(prefix))) << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromUtf8(column))) << line.toStdString();
    }
}

// The statement uses the category and contestant that the question showed. A notice addressed to
// judge 9 replaced the displays while the question was open, yet scoring still ends normally for
// judge 5.
TEST(ScoreKey, SendsWhatTheQuestionShowedEvenIfANoticeChangedTheDisplays) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("8"));
    r.dialogs.answers = {true};
    // A notice that is not a prompt for this judge arrives while the judge reads.
    r.dialogs.whileQuestionOpen = [&] { r.terminal.applyLine(QStringLiteral("2,U,3,H,9")); };
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.lastLine(),
              QStringLiteral(
                  "@EXEC05:update score_detail set 分数5 =8 where 分数类别='T' and 小组名称='G'"));
    EXPECT_FALSE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().status, QStringLiteral("打分完毕！"));
}

// A code-0 prompt that arrives during the question does not stop the earlier score from being
// sent. The new prompt's enabled key, empty entry and status are not overwritten by the
// finished-scoring state.
TEST(ScoreKey, ANewPromptDuringTheQuestionIsLeftStanding) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("8"));
    r.dialogs.answers = {true};
    r.dialogs.whileQuestionOpen = [&] {
        r.queue(QStringLiteral("0,U,3,H"));
        r.tick();
    };
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.lastLine(),
              QStringLiteral(
                  "@EXEC05:update score_detail set 分数5 =8 where 分数类别='T' and 小组名称='G'"));
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
    EXPECT_EQ(r.s().entry, QString());
    EXPECT_EQ(r.s().contestant, QStringLiteral("H"));
}

// When the connection drops between keying and confirming, nothing is written and the prompt stays
// standing for another try.
TEST(ScoreKey, ConfirmingWithoutAConnectionSaysTheScoreWasNotSent) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("8"));
    r.dialogs.answers = {true};
    r.connection.drop();
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.written.size(), 1u);
    EXPECT_EQ(r.dialogs.notices.back(), QStringLiteral("未连接服务器，评分未发送！"));
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
}

// A failed write is thrown and shown as an error box. The prompt's key and status are kept, so
// submitting again is possible.
TEST(ScoreKey, FailedWriteIsShownAndTheKeyStaysEnabled) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("8"));
    r.dialogs.answers = {true};
    r.connection.failWrite = true;
    runGuarded(r.dialogs, [&] { r.terminal.submitScore(); });
    EXPECT_EQ(r.dialogs.errors, QStringList{QStringLiteral("Connection Closed Gracefully.")});
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
}

// ---- Connection control -------------------------------------------------------------

TEST(ConnectKey, ChecksTheJudgeNumberBeforeConnecting) {
    // The keyed number is stored as the judge number before any check refuses it. Empty, over-20
    // and fractional numbers each give their own notice and connect nothing; "1234567" counts as
    // over 20.
    struct Case {
        const char* entry;
        bool openFirst; // the point key needs an open connection
        const char16_t* notice;
    };
    for (const Case c :
         {Case{"", false, u"请输入评委编号"}, Case{"21", false, u"评委编号不能大于20！"},
          Case{"5.", true, u"评委编号不能是小数！"},
          Case{"1234567", false, u"评委编号不能大于20！"}}) {
        Rig r;
        r.connection.open = c.openFirst;
        r.key(QString::fromLatin1(c.entry));
        r.terminal.toggleConnection();
        EXPECT_EQ(r.terminal.judgeNumber(), QString::fromLatin1(c.entry))
            << "stored before any check";
        EXPECT_EQ(r.dialogs.notices, QStringList{QString::fromUtf16(c.notice)}) << c.entry;
        EXPECT_EQ(r.connection.connects, 0) << c.entry;
        EXPECT_EQ(r.connection.open, c.openFirst);
    }
}

// Connecting opens the server given to setServer, starts the reader and the drain timer, writes
// the login as ASCII and arms the login check. The caption changes and the entry clears only when
// checkLogin later finds the connection still open.
TEST(ConnectKey, ConnectsLogsInAndConfirmsAfterOneSecond) {
    Rig r;
    r.terminal.setServer(QStringLiteral("127.0.0.1"), 40123);
    r.key(QStringLiteral("20"));
    r.terminal.toggleConnection();
    EXPECT_TRUE(r.dialogs.notices.isEmpty());
    EXPECT_EQ(r.connection.lastHost, "127.0.0.1");
    EXPECT_EQ(r.connection.lastPort, 40123);
    EXPECT_TRUE(r.drainTimer.enabled);
    EXPECT_EQ(r.connection.readersStarted, 1);
    ASSERT_EQ(r.connection.written.size(), 1u);
    EXPECT_EQ(r.connection.written[0].first, u"@User:20");
    EXPECT_EQ(r.connection.written[0].second, TextEncoding::Ascii);
    EXPECT_TRUE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
    EXPECT_EQ(r.s().entry, QStringLiteral("20"));

    // Pressing again while the check is pending stores the number but opens nothing.
    r.terminal.toggleConnection();
    // Still one connect: the second press while the check is pending opened nothing.
    EXPECT_EQ(r.connection.connects, 1);

    r.terminal.checkLogin();
    EXPECT_FALSE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));
    EXPECT_EQ(r.s().entry, QString());
}

// Without setServer the build-time server is used; only its port, 9000, is pinned here.
TEST(ConnectKey, BuildTimeServerIsTheDefault) {
    Rig r;
    r.key(QStringLiteral("5"));
    r.terminal.toggleConnection();
    EXPECT_EQ(r.connection.lastPort, 9000);
    EXPECT_FALSE(r.connection.lastHost.empty());
}

// A refused connect gives exactly one notice, starts neither the reader nor any timer, and keeps
// the keyed number.
TEST(ConnectKey, RefusedConnectionGivesOneNoticeAndLeavesNothingRunning) {
    Rig r;
    r.connection.refuse = true;
    r.key(QStringLiteral("5"));
    r.terminal.toggleConnection();
    EXPECT_EQ(r.dialogs.notices, QStringList{QStringLiteral("连接失败")});
    EXPECT_EQ(r.connection.readersStarted, 0);
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_FALSE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.s().entry, QStringLiteral("5"));
}

// A failed login write gives the same notice as a refused connect. The drain timer is already
// running from the connect step, and the login check is never armed.
TEST(ConnectKey, FailedLoginWriteStopsBeforeTheCheck) {
    Rig r;
    r.connection.failWrite = true;
    r.key(QStringLiteral("5"));
    r.terminal.toggleConnection();
    EXPECT_EQ(r.dialogs.notices, QStringList{QStringLiteral("连接失败")});
    EXPECT_TRUE(r.drainTimer.enabled);
    EXPECT_FALSE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
}

// When checkLogin finds the connection gone, a longer notice is shown. The caption stays on
// connect and the entry keeps the number.
TEST(ConnectKey, ConnectionGoneWithinTheFirstSecondGivesTheLongNotice) {
    Rig r;
    r.key(QStringLiteral("5"));
    r.terminal.toggleConnection();
    r.connection.drop();
    r.terminal.checkLogin();
    EXPECT_EQ(r.dialogs.notices, QStringList{QStringLiteral(
                                     "连接失败！请确认服务器IP正确、服务已启动、评委编号正确！")});
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
    EXPECT_EQ(r.s().entry, QStringLiteral("5"));
    EXPECT_FALSE(r.loginCheckTimer.enabled);
}

// Pressing the key while online closes the connection, stops draining and clears every display.
// Ending by choice gives no notice.
TEST(ConnectKey, EndingTheConnectionReturnsToIdle) {
    Rig r;
    prompted(r);
    r.key(QStringLiteral("7"));
    r.terminal.toggleConnection();
    EXPECT_FALSE(r.connection.open);
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
    for (const QString* f : {&r.s().judgeName, &r.s().contestant, &r.s().category, &r.s().highest})
        EXPECT_EQ(*f, QString());
    EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号"));
    EXPECT_EQ(r.s().entry, QString());
    EXPECT_FALSE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().connection, ConnectionState::Idle);
    EXPECT_TRUE(r.dialogs.notices.isEmpty());
}

// However the connection ends, no prompt is left standing: without a connection the score key
// could only fail on the cleared highest score. (Reconnecting after a loss is tested below.)
TEST(ConnectionEnd, DisablesTheScoreKeyWhicheverWayItEnds) {
    struct Case {
        const char* way;
        std::function<void(Rig&)> end;
        bool lostNotice;
    };
    // The three endings are the key, the connection's disconnected event, and a drop seen on the
    // next tick. Only the drop gives a notice.
    const Case cases[] = {
        {"connect key", [](Rig& r) { r.terminal.toggleConnection(); }, false},
        {"disconnected event", [](Rig& r) { r.connection.disconnect(); }, false},
        {"lost connection",
         [](Rig& r) {
             r.connection.drop();
             r.tick();
         },
         true},
    };
    for (const Case& c : cases) {
        Rig r;
        // Reconnection is off, so a drop ends in Idle like the other two endings.
        r.terminal.setReconnect(false);
        prompted(r);
        r.key(QStringLiteral("8"));
        ASSERT_TRUE(r.s().scoreEnabled);
        c.end(r);
        EXPECT_FALSE(r.s().scoreEnabled) << c.way;
        EXPECT_EQ(r.s().connection, ConnectionState::Idle) << c.way;
        EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接")) << c.way;
        EXPECT_EQ(r.s().highest, QString()) << c.way;
        EXPECT_EQ(r.s().entry, QString()) << c.way;
        EXPECT_FALSE(r.drainTimer.enabled) << c.way;
        EXPECT_EQ(r.dialogs.notices.size(), c.lostNotice ? 1 : 0) << c.way;
        EXPECT_TRUE(r.dialogs.errors.isEmpty()) << c.way;
    }
}

// Ending a connection keeps the queued lines. They are applied by the first tick after the next
// login.
TEST(ConnectKey, LinesLeftQueuedAreAppliedAfterTheNextConnection) {
    Rig r;
    r.connectAs(QStringLiteral("5"));
    r.queue(kNotice0);
    r.terminal.toggleConnection(); // the judge ends it before the next tick
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_EQ(r.inbox.size(), 1u) << "ending a connection keeps the inbox";
    EXPECT_FALSE(r.s().scoreEnabled);

    r.connectAs(QStringLiteral("5"));
    ASSERT_TRUE(r.drainTimer.enabled);
    r.tick();
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_EQ(r.s().contestant, QStringLiteral("G"));
}

// reconnect=off: the terminal goes idle and the judge connects again.
TEST(LostConnection, NextTickAppliesWhatArrivedThenGoesIdleAndSaysSo) {
    Rig r;
    r.terminal.setReconnect(false);
    r.connectAs(QStringLiteral("5"));
    r.queue(QStringLiteral("&王五"));
    r.queue(kNotice0);
    r.connection.drop();
    r.tick();
    EXPECT_EQ(r.terminal.noticeFields()[3], QStringLiteral("G")) << "lines before the end applied";
    EXPECT_TRUE(r.inbox.size() == 0);
    EXPECT_EQ(r.dialogs.notices, QStringList{QStringLiteral("与服务器的连接已断开！")});
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
    for (const QString* f : {&r.s().judgeName, &r.s().contestant, &r.s().category, &r.s().highest})
        EXPECT_EQ(*f, QString());
    EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号"));
    EXPECT_EQ(r.s().entry, QString());
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_TRUE(r.reconnectTimer.starts.empty()) << "nothing tries again by itself";

    // The judge can connect again straight away.
    r.connectAs(QStringLiteral("5"));
    // Two connects: the first login and the one straight after the loss.
    EXPECT_EQ(r.connection.connects, 2);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));
}

// A tick after the judge's own disconnect shows no lost notice.
TEST(LostConnection, JudgeEndingItIsNotALoss) {
    Rig r;
    r.connectAs(QStringLiteral("5"));
    r.terminal.toggleConnection();
    r.tick();
    EXPECT_TRUE(r.dialogs.notices.isEmpty());
}

// ---- Reconnecting after a dropped connection -----------------------------------------

namespace {
const QString kLost = QStringLiteral("与服务器的连接已断开！");
// Status shown while reconnection attempts go on.
const QString kReconnecting = QStringLiteral("正在重新连接…");

// Judge 12, named 王五, with a prompt standing when the server goes away.
void droppedWhilePrompted(Rig& r) {
    prompted(r, "10", "12");
    r.terminal.applyLine(QStringLiteral("&王五"));
    r.key(QStringLiteral("8"));
    r.connection.drop();
    r.tick();
}
} // namespace

// A drop keeps the judge number and name but clears the prompt and the other displays. It stops
// draining and arms the retry timer for 1000 ms.
TEST(Reconnect, DropKeepsTheJudgeAndTriesAgainWithBackOff) {
    Rig r;
    droppedWhilePrompted(r);
    EXPECT_EQ(r.dialogs.notices, QStringList{kLost});
    EXPECT_EQ(r.s().connection, ConnectionState::Reconnecting);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));
    EXPECT_EQ(r.s().status, kReconnecting);
    EXPECT_EQ(r.terminal.judgeNumber(), QStringLiteral("12"));
    EXPECT_EQ(r.s().judgeName, QStringLiteral("王五"));
    for (const QString* f : {&r.s().contestant, &r.s().category, &r.s().highest, &r.s().entry})
        EXPECT_EQ(*f, QString());
    EXPECT_FALSE(r.s().scoreEnabled) << "the prompt went with the connection";
    EXPECT_FALSE(r.drainTimer.enabled);
    EXPECT_EQ(r.reconnectTimer.starts, std::vector<int>{1000});

    // Every way an attempt can fail counts as one failure and doubles the wait, up to 10 s.
    struct FailedAttempt {
        const char* how;
        std::function<void(Rig&)> attempt;
    };
    // Fires the pending retry while the fake refuses, then restores the fake so the next attempt
    // starts clean.
    const auto refused = [](Rig& r) {
        r.connection.refuse = true;
        r.reconnectTimer.fire(r.terminal);
        r.connection.refuse = false;
    };
    const FailedAttempt failures[] = {
        {"refused", refused},
        {"login write failed",
         [](Rig& r) {
             r.connection.failWrite = true;
             r.reconnectTimer.fire(r.terminal);
             r.connection.failWrite = false;
         }},
        {"closed before the login check",
         [](Rig& r) {
             // The connect and login succeed, but the connection is gone by the time checkLogin
             // runs.
             r.reconnectTimer.fire(r.terminal);
             ASSERT_TRUE(r.loginCheckTimer.enabled);
             r.connection.drop();
             r.terminal.checkLogin();
         }},
        {"refused again", refused},
        {"refused once more", refused},
    };
    for (const FailedAttempt& f : failures) {
        SCOPED_TRACE(f.how);
        f.attempt(r);
        EXPECT_EQ(r.s().connection, ConnectionState::Reconnecting);
        EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));
        EXPECT_EQ(r.s().status, kReconnecting);
        EXPECT_TRUE(r.reconnectTimer.armed);
        EXPECT_FALSE(r.connection.open);
        EXPECT_FALSE(r.drainTimer.enabled);
        EXPECT_FALSE(r.loginCheckTimer.enabled);
    }
    // The wait doubles from 1000 ms to 2000, 4000 and 8000. The next doubling, 16000, is capped at
    // 10000, and later waits stay there. That is six starts: one for the drop and one for each of
    // the five failures.
    EXPECT_EQ(r.reconnectTimer.starts, (std::vector<int>{1000, 2000, 4000, 8000, 10000, 10000}));
    // One first connect plus five attempts.
    EXPECT_EQ(r.connection.connects, 6);
    EXPECT_EQ(r.dialogs.notices, QStringList{kLost}) << "failed attempts are not told one by one";
    EXPECT_TRUE(r.dialogs.errors.isEmpty());
}

// A successful retry logs in with the stored number 12, although the judge keyed 3 while waiting.
// The terminal is Online only after checkLogin.
TEST(Reconnect, SuccessLogsInWithTheSameNumberAndCarriesOn) {
    Rig r;
    droppedWhilePrompted(r);
    r.key(QStringLiteral("3")); // the judge keys while waiting: still judge 12
    r.reconnectTimer.fire(r.terminal);
    EXPECT_EQ(r.connection.connects, 2);
    EXPECT_EQ(r.connection.readersStarted, 2);
    EXPECT_EQ(r.connection.written.back().first, u"@User:12");
    EXPECT_EQ(r.connection.written.back().second, TextEncoding::Ascii);
    EXPECT_TRUE(r.drainTimer.enabled);
    EXPECT_TRUE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));

    // The server greets the judge and asks again for the prompt that stood.
    r.queue(QStringLiteral("&王五"));
    r.queue(QStringLiteral("0,T,10,G"));
    // The tick applies the greeting and the prompt before the login check runs.
    r.tick();
    r.terminal.checkLogin();
    EXPECT_EQ(r.s().connection, ConnectionState::Online);
    EXPECT_EQ(r.s().connectCaption(), QStringLiteral("断开"));
    EXPECT_EQ(r.s().status, QStringLiteral("请您打分！"));
    EXPECT_TRUE(r.s().scoreEnabled);
    EXPECT_FALSE(r.reconnectTimer.armed);
    EXPECT_FALSE(r.loginCheckTimer.enabled);
    EXPECT_EQ(r.dialogs.notices, QStringList{kLost});

    r.key(QStringLiteral("9"));
    r.dialogs.answers = {true};
    r.terminal.submitScore();
    EXPECT_EQ(r.connection.lastLine(),
              QStringLiteral(
                  "@EXEC12:update score_detail set 分数12 =9 where 分数类别='T' and 小组名称='G'"));

    // The next drop starts from the shortest wait again.
    r.connection.drop();
    r.tick();
    // After the success, the new drop arms the timer at 1000 again, so the back-off starts over.
    EXPECT_EQ(r.reconnectTimer.starts, (std::vector<int>{1000, 1000}));
}

// Without a greeting, the status after logging in again falls back to the first prompt instead of
// keeping the reconnecting text.
TEST(Reconnect, BackWithoutAGreetingNoLongerSaysReconnecting) {
    Rig r;
    droppedWhilePrompted(r);
    r.reconnectTimer.fire(r.terminal);
    r.terminal.checkLogin();
    EXPECT_EQ(r.s().connection, ConnectionState::Online);
    EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号")) << "as after the judge's own login";
}

// The key stops reconnection and goes idle both between attempts and during an attempt's login
// check. A retry that fires afterwards connects nothing.
TEST(Reconnect, ConnectKeyStopsItAndGoesIdle) {
    struct Case {
        const char* when;
        std::function<void(Rig&)> before;
    };
    const Case cases[] = {
        {"waiting for the next attempt", [](Rig&) {}},
        {"waiting for an attempt's login check",
         [](Rig& r) {
             r.reconnectTimer.fire(r.terminal);
             ASSERT_TRUE(r.connection.open);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Rig r;
        droppedWhilePrompted(r);
        c.before(r);
        const int connects = r.connection.connects;
        r.terminal.toggleConnection();
        EXPECT_EQ(r.s().connection, ConnectionState::Idle);
        EXPECT_EQ(r.s().connectCaption(), QStringLiteral("连接"));
        EXPECT_EQ(r.s().status, QStringLiteral("请输入评委编号"));
        EXPECT_EQ(r.s().judgeName, QString());
        EXPECT_FALSE(r.reconnectTimer.armed);
        EXPECT_FALSE(r.loginCheckTimer.enabled);
        EXPECT_FALSE(r.drainTimer.enabled);
        EXPECT_FALSE(r.connection.open);
        // A retry that was already due by then does nothing.
        r.terminal.retryConnection();
        EXPECT_EQ(r.connection.connects, connects);
        EXPECT_EQ(r.dialogs.notices, QStringList{kLost});
    }
}

// The lost notice is shown inside the tick. Retrying, draining and the login check all run while
// it is open, and the terminal is Online by the time it closes.
TEST(Reconnect, ANoticeBoxDoesNotHoldUpTheRetry) {
    Rig r;
    r.connectAs(QStringLiteral("5"));
    r.connection.drop();
    // The judge leaves the box open while the timers go on.
    r.dialogs.whileNoticeOpen = [&] {
        ASSERT_TRUE(r.reconnectTimer.armed) << "armed before the box opened";
        r.reconnectTimer.fire(r.terminal);
        r.queue(QStringLiteral("&张三"));
        r.tick();
        r.terminal.checkLogin();
    };
    r.tick();
    EXPECT_EQ(r.dialogs.notices, QStringList{kLost});
    EXPECT_EQ(r.connection.connects, 2);
    EXPECT_EQ(r.s().connection, ConnectionState::Online);
    EXPECT_EQ(r.s().status, QStringLiteral("欢迎您：张三"));
    EXPECT_TRUE(r.drainTimer.enabled);
}

// Only logging in again makes the notice of the drop untrue; until then it is the judge's to close.
TEST(Reconnect, TheLostNoticeClosesItselfOnceLoggedInAgainAndOnlyThen) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> whileOpen;
        bool closes;
    };
    // Fires the retry and applies a greeting, leaving the login check still to come.
    const auto connectedAwaitingTheCheck = [](Rig& r) {
        r.reconnectTimer.fire(r.terminal);
        ASSERT_TRUE(r.connection.open);
        r.queue(QStringLiteral("&张三"));
        r.tick();
    };
    const Case cases[] = {
        {"logged in again",
         [&](Rig& r) {
             connectedAwaitingTheCheck(r);
             r.terminal.checkLogin();
             ASSERT_EQ(r.s().connection, ConnectionState::Online);
         },
         true},
        {"attempt refused",
         [](Rig& r) {
             r.connection.refuse = true;
             r.reconnectTimer.fire(r.terminal);
         },
         false},
        {"connected, the check still to come", connectedAwaitingTheCheck, false},
        {"closed again before the check",
         [&](Rig& r) {
             connectedAwaitingTheCheck(r);
             r.connection.drop();
             r.terminal.checkLogin();
         },
         false},
        {"the judge pressed 断开 while an attempt awaited its check",
         [&](Rig& r) {
             connectedAwaitingTheCheck(r);
             r.terminal.toggleConnection();
             ASSERT_EQ(r.s().connection, ConnectionState::Idle);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.connectAs(QStringLiteral("5"));
        r.connection.drop();
        QStringList openAfter;
        // Records the boxes still open at the end of each case, while the lost notice is on screen
        // unless it closed itself.
        r.dialogs.whileNoticeOpen = [&] {
            c.whileOpen(r);
            openAfter = r.dialogs.openBoxes();
        };
        r.tick();
        EXPECT_EQ(r.dialogs.notices, QStringList{kLost});
        EXPECT_EQ(openAfter, c.closes ? QStringList() : QStringList{kLost});
        EXPECT_EQ(r.dialogs.closedNotices, c.closes ? QStringList{kLost} : QStringList());
    }
}

// A drop under a box the judge was answering: only the notice of the drop closes itself.
TEST(Reconnect, ClosingTheLostNoticeLeavesTheBoxUnderItOpen) {
    struct Case {
        const char* box;
        const char* keys;
        QString text;
        bool question;
    };
    const Case cases[] = {
        {"score confirmation", "9", QStringLiteral("您确认给 [G] 的 [T] 打 9 分吗？"), true},
        {"over the highest", "11", QStringLiteral("您的评分超过了最大值，请重新输入！"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        Rig r;
        prompted(r);
        r.key(QString::fromLatin1(c.keys));
        QStringList openUnderTheLostNotice;
        QStringList openOnceLoggedIn;
        // Drops the connection, then retries and checks the login while the lost notice is open.
        const auto dropAndComeBack = [&] {
            r.connection.drop();
            r.dialogs.whileNoticeOpen = [&] {
                openUnderTheLostNotice = r.dialogs.openBoxes();
                r.reconnectTimer.fire(r.terminal);
                r.terminal.checkLogin();
                openOnceLoggedIn = r.dialogs.openBoxes();
            };
            r.tick();
        };
        // Confirming a score opens a question and a score over the highest opens a notice, so the
        // hook goes on whichever box the keyed score opens.
        if (c.question)
            r.dialogs.whileQuestionOpen = dropAndComeBack;
        else
            r.dialogs.whileNoticeOpen = dropAndComeBack;
        r.terminal.submitScore();
        EXPECT_EQ(openUnderTheLostNotice, (QStringList{c.text, kLost}));
        EXPECT_EQ(openOnceLoggedIn, QStringList{c.text});
        EXPECT_EQ(r.dialogs.closedNotices, QStringList{kLost});
        EXPECT_EQ(r.s().connection, ConnectionState::Online);
    }
}

// Neither the judge's own disconnect nor a failed first login arms the retry timer.
TEST(Reconnect, JudgesOwnEndAndAFailedFirstLoginAreNotRetried) {
    Rig r;
    r.connectAs(QStringLiteral("5"));
    r.terminal.toggleConnection();
    r.tick();
    EXPECT_EQ(r.s().connection, ConnectionState::Idle);

    // The server refusing the judge's own login is a wrong number or address, not a drop.
    r.key(QStringLiteral("5"));
    r.terminal.toggleConnection();
    r.connection.drop();
    r.terminal.checkLogin();
    EXPECT_EQ(r.s().connection, ConnectionState::Idle);
    EXPECT_TRUE(r.reconnectTimer.starts.empty());
}

// Answering no keeps everything. Answering yes disconnects before onTerminate runs, and the
// disconnected event that follows stops the drain timer.
TEST(ExitKey, CancelStaysOkDisconnectsThenEnds) {
    Rig r;
    int ended = 0;
    bool openWhenEnded = true;
    r.terminal.onTerminate = [&] {
        ++ended;
        openWhenEnded = r.connection.open;
    };
    r.connectAs(QStringLiteral("5"));
    r.dialogs.answers = {false};
    r.terminal.requestExit();
    EXPECT_EQ(r.dialogs.questions, QStringList{QStringLiteral("您确认退出吗？")});
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(r.connection.open);

    r.dialogs.answers = {true};
    r.terminal.requestExit();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(openWhenEnded);
    EXPECT_FALSE(r.drainTimer.enabled) << "the disconnected event ran";
}

// A point is added only when the message ends in a letter. A message ending in a point, "!" or "-"
// is shown as it is, and so is an empty message.
TEST(ErrorDisplay, AddsAFinalPointAfterLettersOnly) {
    struct Case {
        const char* message;
        const char* shown;
    };
    for (const Case c :
         {Case{"'0a' is not a valid integer value", "'0a' is not a valid integer value."},
          Case{"Connection Closed Gracefully.", "Connection Closed Gracefully."},
          Case{"Connection reset by peer", "Connection reset by peer."}, Case{"Stop!", "Stop!"},
          Case{"a-", "a-"}, Case{"", ""}})
        EXPECT_EQ(errorDisplayText(QString::fromLatin1(c.message)), QString::fromLatin1(c.shown));
}

// A NUL from the server stays inside the message, so the box shows the text after it too.
TEST(ErrorDisplay, ShowsTheWholeMessageEvenWithANulFromTheServer) {
    Rig r;
    r.queue(QStringLiteral("1") + QChar(0) + QStringLiteral("x,T"));
    r.tick();
    EXPECT_EQ(r.dialogs.errors, QStringList{QStringLiteral("'1") + QChar(0) +
                                            QStringLiteral("x' is not a valid integer value.")});
}

// runGuarded catches any exception, not only Failure, and adds one error box for each. A Failure's
// text gets the same final point as other messages.
TEST(ErrorDisplay, GuardKeepsTheProgramGoing) {
    fakes::FakeDialogs dialogs;
    runGuarded(dialogs, [] { throw 42; });
    runGuarded(dialogs, [] { throw Failure(QStringLiteral("bad")); });
    EXPECT_EQ(dialogs.errors.size(), 2);
    EXPECT_EQ(dialogs.errors[1], QStringLiteral("bad."));
}
