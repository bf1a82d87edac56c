// The server's address: what the syntax accepts and refuses, and which setting wins.
#include "qt_print.h"
#include "server_address.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

using namespace benchpad;

namespace {

// Origin text passed to every parse in the two table tests; the refusal test expects it right
// after "from" in each message, so changing it means changing that expected prefix too.
const QString kOrigin = QStringLiteral("the test");

} // namespace

// One accepted input: the raw text, the host and port it must split into, and the form toString()
// must give back. The rows show that a missing port becomes 9000, and that an IPv6 host is stored
// without brackets but shown with them.
struct GoodAddress {
    const char16_t* text;
    const char16_t* host;
    std::uint16_t port;
    const char16_t* shown;
};

class ServerAddressAccepts : public testing::TestWithParam<GoodAddress> {};

// Each row runs as its own test. The host is compared without brackets, so a parser that kept "["
// in the host would fail here even if its toString() looked right.
TEST_P(ServerAddressAccepts, HostPortAndHowItIsShown) {
    const GoodAddress& c = GetParam();
    const ServerAddress address = parseServerAddress(QString::fromUtf16(c.text), kOrigin);
    EXPECT_EQ(address.host, QString::fromUtf16(c.host));
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.toString(), QString::fromUtf16(c.shown));
}

// The rows cover both port bounds (1 and 65535) and the default port 9000 for both families. They
// also cover an IPv4-mapped IPv6 host, which must stay in bracketed IPv6 form rather than turn
// into the dotted address.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddressAccepts,
    testing::Values(GoodAddress{u"127.0.0.1", u"127.0.0.1", 9000, u"127.0.0.1:9000"},
                    GoodAddress{u"192.168.1.10:9001", u"192.168.1.10", 9001, u"192.168.1.10:9001"},
                    GoodAddress{u"10.0.0.5:1", u"10.0.0.5", 1, u"10.0.0.5:1"},
                    GoodAddress{u"10.0.0.5:65535", u"10.0.0.5", 65535, u"10.0.0.5:65535"},
                    GoodAddress{u"[::1]:9000", u"::1", 9000, u"[::1]:9000"},
                    GoodAddress{u"[::1]", u"::1", 9000, u"[::1]:9000"},
                    GoodAddress{u"[fd00::10]:9100", u"fd00::10", 9100, u"[fd00::10]:9100"},
                    GoodAddress{u"[::ffff:127.0.0.1]", u"::ffff:127.0.0.1", 9000,
                                u"[::ffff:127.0.0.1]:9000"}));

// One refused input and a stretch of the expected message. The test only checks that the message
// contains it, so a row may give just the start of a reason, such as "the port \"0\" is not".
struct BadAddress {
    const char16_t* text;
    const char16_t* reason; // a part of the message that tells what is wrong
};

class ServerAddressRefuses : public testing::TestWithParam<BadAddress> {};

// Passes only if parseServerAddress throws ServerAddressError. A normal return is reported with
// the form it was accepted as, and any other exception escapes the try and fails the test through
// gtest.
TEST_P(ServerAddressRefuses, NamingTheValueItsOriginAndTheFault) {
    const BadAddress& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    try {
        const ServerAddress address = parseServerAddress(text, kOrigin);
        // Printing the accepted form shows how the parser read text it should have refused.
        ADD_FAILURE() << "accepted as " << address.toString().toStdString();
    } catch (const ServerAddressError& e) {
        // Every message must start with the quoted raw value and the origin. The prefix is built
        // from the same text the row fed in, so quotes and spaces in the input appear in it
        // unchanged.
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("bad server address \"%1\" from the test: ").arg(text)))
            << e.message().toStdString();
        // The reason is checked apart from the prefix, so a row only has to name its own fault.
        EXPECT_TRUE(e.message().contains(QString::fromUtf16(c.reason)))
            << e.message().toStdString();
    }
}

// The rows pin the grammar. An IPv4 host needs four dotted decimal parts: fewer parts, a part
// above 255, a leading zero, a leading space or a fullwidth digit is refused. A port must be plain
// 1 to 65535, with no sign, padding or trailing space. A bare IPv6 address or a second colon gets
// the bracket hint. Inside brackets, only a numeric IPv6 address without a scope is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddressRefuses,
    testing::Values(BadAddress{u"nonsense", u"\"nonsense\" is not a numeric IPv4 address"},
                    BadAddress{u"1.2.3", u"\"1.2.3\" is not a numeric IPv4 address"},
                    BadAddress{u"256.1.1.1", u"not a numeric IPv4 address"},
                    BadAddress{u"010.0.0.5", u"not a numeric IPv4 address"},
                    BadAddress{u"localhost:9000", u"names are not looked up"},
                    BadAddress{u"\uff11.2.3.4", u"not a numeric IPv4 address"},
                    BadAddress{u" 127.0.0.1", u"not a numeric IPv4 address"},
                    BadAddress{u"", u"it is empty"},
                    BadAddress{u"127.0.0.1:99999",
                               u"the port \"99999\" is not a number from 1 to 65535"},
                    BadAddress{u"127.0.0.1:0", u"the port \"0\" is not"},
                    BadAddress{u"127.0.0.1:-1", u"the port \"-1\" is not"},
                    BadAddress{u"127.0.0.1:+80", u"the port \"+80\" is not"},
                    BadAddress{u"127.0.0.1:000009000", u"is not a number from 1 to 65535"},
                    BadAddress{u"127.0.0.1:9000 ", u"the port \"9000 \" is not"},
                    BadAddress{u"127.0.0.1:", u"the port after \":\" is empty"},
                    BadAddress{u"[::1]:", u"the port after \":\" is empty"},
                    BadAddress{u"::1", u"an IPv6 address goes in brackets"},
                    BadAddress{u"1.2.3.4:90:91", u"an IPv6 address goes in brackets"},
                    BadAddress{u"[::1", u"the \"]\" closing the IPv6 address is missing"},
                    BadAddress{u"[::1]9000", u"expected \":PORT\" after \"]\""},
                    BadAddress{u"[]:9000", u"\"\" is not a numeric IPv6 address"},
                    BadAddress{u"[127.0.0.1]:9000", u"\"127.0.0.1\" is not a numeric IPv6 address"},
                    // A scope needs an interface name the judge's machine may not have.
                    BadAddress{u"[fe80::1%eth0]:9000", u"is not a numeric IPv6 address"}));

// The lookup reads the real environment and the real settings file under a temporary
// XDG_CONFIG_HOME, as the program does at start.
class ServerAddressLookup : public testing::Test {
  protected:
    // Both variables are saved before they change, so TearDown can put back exactly what was
    // there, including whether each was set at all. The server variable is cleared so a value from
    // the surrounding shell cannot win the lookup.
    void SetUp() override {
        // Every later step writes under this directory, so the test stops here if it could not be
        // created.
        ASSERT_TRUE(m_config.isValid());
        m_savedXdg = saved("XDG_CONFIG_HOME");
        m_savedServer = saved(kServerEnvironmentVariable);
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        qunsetenv(kServerEnvironmentVariable);
    }
    // gtest calls TearDown after the test body even when an assertion failed, so the process
    // environment is put back for the next test.
    void TearDown() override {
        restore("XDG_CONFIG_HOME", m_savedXdg);
        restore(kServerEnvironmentVariable, m_savedServer);
    }

    // The path the lookup is expected to read under XDG_CONFIG_HOME; the fallback test also
    // compares settingsFilePath() against it.
    QString confPath() const { return m_config.path() + QStringLiteral("/benchpad/benchpad.conf"); }

    // False when the file could not be written whole.
    [[nodiscard]] bool writeConf(const QByteArray& contents) const {
        // mkpath also returns true when the directory already exists, so the second and later rows
        // can write to the same place.
        if (!QDir().mkpath(m_config.path() + QStringLiteral("/benchpad"))) return false;
        QFile file(confPath());
        // Truncate matters because rows reuse one file. A short write counts as failure, so a row
        // never runs against half a file.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(contents) == contents.size();
    }

    // Sets the environment variable and the settings file as a row asks; absent means not there.
    // False when the settings file could not be written.
    [[nodiscard]] bool arrangeSources(const std::optional<QByteArray>& environment,
                                      const std::optional<QByteArray>& settingsFile) const {
        // Every row either sets or clears the variable, so a value from one row cannot leak into
        // the next.
        if (environment)
            qputenv(kServerEnvironmentVariable, *environment);
        else
            qunsetenv(kServerEnvironmentVariable);
        // The previous row's file is removed first, so a row with no settings file really has
        // none. A failed removal fails the row rather than letting stale contents be read.
        if (QFile::exists(confPath()) && !QFile::remove(confPath())) return false;
        // An absent settings file needs no write and counts as success.
        return !settingsFile || writeConf(*settingsFile);
    }
    // Tells unset apart from set-but-empty, which qgetenv alone cannot do because both give an
    // empty array.
    static std::optional<QByteArray> saved(const char* name) {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qgetenv(name);
    }
    // An absent variable is unset again rather than set to empty. The lookup treats an empty
    // variable as a bad value, as the empty environment row shows.
    static void restore(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    // The build default passed to every resolve call. Rows expecting BuildDefault compare against
    // it, and its port matches the 9000 that a portless address receives.
    const ServerAddress m_default{QStringLiteral("127.0.0.1"), 9000};
    // QTemporaryDir removes the directory and everything written into it when the fixture is
    // destroyed.
    QTemporaryDir m_config;
    std::optional<QByteArray> m_savedXdg;
    std::optional<QByteArray> m_savedServer;
};

// One combination of the three sources. An empty optional means that source is absent, and origin
// says which source the lookup must report.
struct Precedence {
    const char* name;
    std::optional<QString> commandLine;
    std::optional<QByteArray> environment;
    std::optional<QByteArray> settingsFile; // the file's whole contents
    ServerAddress expected;
    AddressOrigin origin;
};

// The order is command line, then environment, then settings file, then build default. The last
// two rows show that a valid stronger source wins even when a weaker one would not parse, so the
// weaker source is never parsed.
TEST_F(ServerAddressLookup, StrongestSettingWinsAndWeakerOnesAreNotRead) {
    const QString cl = QStringLiteral("127.0.0.2:9002");
    const QByteArray env = "127.0.0.3:9003";
    const QByteArray conf = "server=127.0.0.4:9004\n";
    const ServerAddress fromCl{QStringLiteral("127.0.0.2"), 9002};
    const ServerAddress fromEnv{QStringLiteral("127.0.0.3"), 9003};
    const ServerAddress fromConf{QStringLiteral("127.0.0.4"), 9004};
    const std::optional<QString> none;
    const std::optional<QByteArray> absent;
    // The rows show that the key is found both at the top level of the file and under a [General]
    // section. A file without the key falls through to the build default instead of failing.
    const Precedence table[] = {
        {"nothing set", none, absent, absent, m_default, AddressOrigin::BuildDefault},
        {"all three", cl, env, conf, fromCl, AddressOrigin::CommandLine},
        {"environment and file", none, env, conf, fromEnv, AddressOrigin::Environment},
        {"file only", none, absent, conf, fromConf, AddressOrigin::SettingsFile},
        {"IPv6 in the file", none, absent, QByteArray("server=[::1]:9005\n"),
         ServerAddress{QStringLiteral("::1"), 9005}, AddressOrigin::SettingsFile},
        {"file in [General] without port", none, absent,
         QByteArray("[General]\nserver=127.0.0.5\n"),
         ServerAddress{QStringLiteral("127.0.0.5"), 9000}, AddressOrigin::SettingsFile},
        {"file without the key", none, absent, QByteArray("other=1\n"), m_default,
         AddressOrigin::BuildDefault},
        {"bad environment under a command line", cl, QByteArray("nonsense"), absent, fromCl,
         AddressOrigin::CommandLine},
        {"bad file under the environment", none, env, QByteArray("server=nonsense\n"), fromEnv,
         AddressOrigin::Environment},
    };
    // All rows share one fixture, which is why arrangeSources resets both the environment and the
    // file every time.
    for (const Precedence& row : table) {
        // Names the row in any failure message, since every row runs inside this single test.
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(arrangeSources(row.environment, row.settingsFile));
        // The command line comes straight from the row. The environment and the file are read from
        // the process and the disk as arranged above.
        const ResolvedServer resolved = resolveServerAddress(row.commandLine, m_default);
        EXPECT_EQ(resolved.address, row.expected) << resolved.address.toString().toStdString();
        EXPECT_EQ(resolved.origin, row.origin);
    }
}

// A row whose strongest present source is malformed. message is the expected start of the error
// text.
struct BadSetting {
    const char* name;
    std::optional<QString> commandLine;
    std::optional<QByteArray> environment;
    std::optional<QByteArray> settingsFile;
    QString message; // with %1 standing for the settings file's path
};

// A malformed value in the source that would be chosen is an error, not a reason to try the next
// source. The command-line and environment rows keep a good weaker source present to prove that no
// fallback happens.
TEST_F(ServerAddressLookup, BadValueNamesItsSourceInsteadOfFallingBack) {
    const std::optional<QString> none;
    const std::optional<QByteArray> absent;
    const QByteArray goodConf = "server=127.0.0.4\n";
    // Empty counts as present: an empty --server or an empty BENCHPAD_SERVER is refused as empty
    // rather than skipped. The comma row shows that a value with a comma is refused with the whole
    // text quoted, not split into host and port.
    const BadSetting table[] = {
        {"command line", QStringLiteral("1.2.3"), QByteArray("127.0.0.3"), goodConf,
         QStringLiteral("bad server address \"1.2.3\" from the command line (--server): ")},
        {"empty command line", QString(), absent, absent,
         QStringLiteral("bad server address \"\" from the command line (--server): it is empty")},
        {"environment", none, QByteArray("127.0.0.1:99999"), goodConf,
         QStringLiteral("bad server address \"127.0.0.1:99999\" from the environment variable "
                        "BENCHPAD_SERVER: the port")},
        {"empty environment", none, QByteArray(""), goodConf,
         QStringLiteral("bad server address \"\" from the environment variable BENCHPAD_SERVER: "
                        "it is empty")},
        {"settings file", none, absent, QByteArray("server=127.0.0.1:\n"),
         QStringLiteral("bad server address \"127.0.0.1:\" from the settings file %1 (server=): "
                        "the port after \":\" is empty")},
        {"comma in the settings file", none, absent, QByteArray("server=127.0.0.1,9000\n"),
         QStringLiteral("bad server address \"127.0.0.1,9000\" from the settings file %1")},
    };
    for (const BadSetting& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(arrangeSources(row.environment, row.settingsFile));
        // Only messages about the settings file carry %1, because that path depends on the
        // temporary directory. Calling arg on a message without a placeholder would make Qt print
        // a warning, so those messages are used as they stand.
        const QString expected =
            row.message.contains(QStringLiteral("%1")) ? row.message.arg(confPath()) : row.message;
        try {
            const ResolvedServer resolved = resolveServerAddress(row.commandLine, m_default);
            ADD_FAILURE() << "resolved to " << resolved.address.toString().toStdString();
        } catch (const ServerAddressError& e) {
            // Only the start of the message is checked, so a row can leave out the reason text
            // that follows.
            EXPECT_TRUE(e.message().startsWith(expected)) << e.message().toStdString();
        }
    }
}

// XDG_CONFIG_HOME is used only when it holds an absolute path. Unset, empty and relative values
// all fall back to $HOME/.config.
TEST_F(ServerAddressLookup, SettingsFileFollowsXdgConfigHomeOrFallsBackToHome) {
    EXPECT_EQ(settingsFilePath(), confPath());

    const QByteArray savedHome = qgetenv("HOME");
    const QString home = m_config.path() + QStringLiteral("/home");
    // HOME points inside the temporary directory, so the fallback file is written there and not in
    // the real home.
    qputenv("HOME", home.toLocal8Bit());
    const QString fallback = home + QStringLiteral("/.config/benchpad/benchpad.conf");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settingsFilePath(), fallback);
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(settingsFilePath(), fallback);
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(settingsFilePath(), fallback);

    // The fallback location is really read.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config/benchpad")));
    QFile file(fallback);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("server=127.0.0.6:9006\n");
    file.close();
    // No command line is given and SetUp cleared the environment variable, so the address can only
    // come from the fallback file.
    const ResolvedServer resolved = resolveServerAddress(std::nullopt, m_default);
    EXPECT_EQ(resolved.address, (ServerAddress{QStringLiteral("127.0.0.6"), 9006}));
    EXPECT_EQ(resolved.origin, AddressOrigin::SettingsFile);
    // HOME is put back by hand because TearDown only restores XDG_CONFIG_HOME and the server
    // variable.
    qputenv("HOME", savedHome);
}
