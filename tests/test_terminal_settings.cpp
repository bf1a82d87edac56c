// The settings file's reconnect key, read from real files as the program reads them at start.
#include "terminal_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

using namespace benchpad;

namespace {

// One row per case: a name for the failure trace, the file to write, and either the setting
// expected back or the start of the refusal expected instead.
struct ReconnectCase {
    const char* name;
    std::optional<QByteArray> file; // the whole contents; none: no file at all
    std::optional<bool> reconnect;  // none: refused
    QString message;                // what a refusal starts with, %1 the file's path
};

} // namespace

TEST(ReconnectSetting, OnUnlessTheFileSaysOffAndAnythingElseIsNamed) {
    // The temporary directory and its file go when dir goes out of scope, so nothing carries over
    // into other tests.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("benchpad.conf"));
    const ReconnectCase table[] = {
        {"no file", std::nullopt, true, {}},
        {"no key", QByteArray("server=127.0.0.1\n"), true, {}},
        {"off", QByteArray("reconnect=off\n"), false, {}},
        {"on", QByteArray("server=127.0.0.1\nreconnect=on\n"), true, {}},
        {"OFF in [General] with blanks", QByteArray("[General]\nreconnect = OFF\n"), false, {}},
        {"misspelt", QByteArray("reconnect=of\n"), std::nullopt,
         QStringLiteral("bad reconnect setting \"of\" from the settings file %1 (reconnect=): it "
                        "is on or off")},
        {"empty", QByteArray("reconnect=\n"), std::nullopt,
         QStringLiteral("bad reconnect setting \"\" from the settings file %1")},
        {"a list", QByteArray("reconnect=off,on\n"), std::nullopt,
         QStringLiteral("bad reconnect setting \"off,on\" from the settings file %1")},
    };
    for (const ReconnectCase& row : table) {
        SCOPED_TRACE(row.name);
        // Every row starts with no file, so a row without contents never reads what the previous
        // row wrote.
        QFile::remove(path);
        if (row.file) {
            // QFile closes and flushes when it leaves this block, so the contents are on disk
            // before reconnectSetting opens the path.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*row.file);
        }
        // A returned value must equal the row's, which refusal rows can never do since they hold
        // none; a thrown SettingsError must belong to a refusal row.
        try {
            const bool reconnect = reconnectSetting(path);
            EXPECT_EQ(std::optional<bool>(reconnect), row.reconnect);
        } catch (const SettingsError& e) {
            EXPECT_FALSE(row.reconnect.has_value()) << e.message().toStdString();
            // Compared as a prefix after %1 takes the temporary path, so "reconnect=of" passes as
            // long as its message begins with the bad value, the path and "(reconnect=): it is on
            // or off".
            EXPECT_TRUE(e.message().startsWith(row.message.arg(path))) << e.message().toStdString();
        }
    }
}
