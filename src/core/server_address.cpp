// Parsing the server's address and looking it up in the command line, environment and settings.
#include "server_address.h"

#include "wire_protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace benchpad {

namespace {

// Every message has the same shape: the text as given, where it came from, and the reason. The
// function never returns.
[[noreturn]] void reject(const QString& text, const QString& origin, const QString& reason) {
    throw ServerAddressError(
        QStringLiteral("bad server address \"%1\" from %2: %3").arg(text, origin, reason));
}

// inet_pton is what the connection itself parses with, so whatever passes here connects there.
bool isNumericAddress(const QString& host, int family) {
    // Any character above 0x7f fails, so only ASCII text is converted to bytes for inet_pton.
    for (const QChar c : host) {
        if (c.unicode() > 0x7f) return false;
    }
    const QByteArray bytes = host.toLatin1();
    // An in6_addr is large enough for either family's result.
    in6_addr buffer{};
    return ::inet_pton(family, bytes.constData(), &buffer) == 1;
}

std::uint16_t parsePort(const QString& digits, const QString& text, const QString& origin) {
    if (digits.isEmpty()) reject(text, origin, QStringLiteral("the port after \":\" is empty"));
    // The port must be one to five ASCII digits; anything else becomes 0 and is rejected. For
    // example, "09000" gives 9000, while "0", "65536", "123456" and "+80" are all rejected.
    bool plainDigits = digits.size() <= 5;
    for (const QChar c : digits) {
        plainDigits = plainDigits && c >= u'0' && c <= u'9';
    }
    const int value = plainDigits ? digits.toInt() : 0;
    if (value < 1 || value > 65535) {
        reject(text, origin,
               QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(digits));
    }
    return static_cast<std::uint16_t>(value);
}

QString settingsOrigin(const QString& path) {
    return QStringLiteral("the settings file %1 (server=)").arg(path);
}

// The settings file's value, or nothing when the file or its key is absent.
std::optional<QString> readSettingsFile(const QString& path) {
    // A missing file means there is no setting. A file that exists but cannot be read throws
    // instead of falling back to the build default.
    if (!QFileInfo::exists(path)) return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        throw ServerAddressError(
            QStringLiteral("cannot read the settings file %1: it is unreadable or not an INI file")
                .arg(path));
    }
    const QVariant value = settings.value(QStringLiteral("server"));
    if (!value.isValid()) return std::nullopt;
    // An unquoted comma turns an INI value into a list; show it the way it was written.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

} // namespace

QString ServerAddress::toString() const {
    // A colon can only appear in an IPv6 host, which therefore gets brackets: "fd00::5" on 9000
    // gives "[fd00::5]:9000".
    if (host.contains(QLatin1Char(':'))) return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

ServerAddress parseServerAddress(const QString& text, const QString& origin) {
    if (text.isEmpty()) reject(text, origin, QStringLiteral("it is empty"));

    QString host;
    std::optional<QString> port;
    // The host is whatever lies between "[" and the first "]". For "[::1]:9000" that is "::1" with
    // port "9000"; "[::1]" alone uses the default port; "[::1]:" leaves an empty port, which
    // parsePort rejects.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            reject(text, origin, QStringLiteral("the \"]\" closing the IPv6 address is missing"));
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                reject(text, origin, QStringLiteral("expected \":PORT\" after \"]\""));
            }
            port = rest.mid(1);
        }
        // The text after "]" is checked before the host, so "[zz]x" reports the missing ":PORT"
        // rather than the bad address.
        if (!isNumericAddress(host, AF_INET6)) {
            reject(text, origin, QStringLiteral("\"%1\" is not a numeric IPv6 address").arg(host));
        }
    } else {
        const qsizetype colons = text.count(QLatin1Char(':'));
        // Without brackets, a bare IPv6 address such as "::1" has more than one colon and is
        // refused here instead of being split at one of them.
        if (colons > 1) {
            reject(text, origin,
                   QStringLiteral("an IPv6 address goes in brackets, as in [::1]:9000"));
        }
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) port = text.mid(colon + 1);
        // The host is checked before the port, so "bad:0" reports the host.
        if (!isNumericAddress(host, AF_INET)) {
            reject(text, origin,
                   QStringLiteral("\"%1\" is not a numeric IPv4 address (names are not looked "
                                  "up; an IPv6 address goes in brackets)")
                       .arg(host));
        }
    }
    // The port is parsed only when ":" was present.
    return ServerAddress{host, port ? parsePort(*port, text, origin) : wire::kDefaultPort};
}

ServerAddress builtInServer() {
    return ServerAddress{QStringLiteral(BENCHPAD_SERVER_HOST), wire::kDefaultPort};
}

QString settingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset XDG_CONFIG_HOME also reads as empty and takes this fallback.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/benchpad/benchpad.conf");
}

ResolvedServer resolveServerAddress(const std::optional<QString>& commandLine,
                                    const ServerAddress& buildDefault) {
    if (commandLine) {
        return {parseServerAddress(*commandLine, QStringLiteral("the command line (--server)")),
                AddressOrigin::CommandLine};
    }
    // A variable that is set but empty still reaches the parser and is rejected there, instead of
    // passing on to the settings file.
    if (qEnvironmentVariableIsSet(kServerEnvironmentVariable)) {
        return {parseServerAddress(qEnvironmentVariable(kServerEnvironmentVariable),
                                   QStringLiteral("the environment variable %1")
                                       .arg(QLatin1String(kServerEnvironmentVariable))),
                AddressOrigin::Environment};
    }
    const QString path = settingsFilePath();
    // A file that cannot be read throws from readSettingsFile, so resolution stops there.
    if (const std::optional<QString> value = readSettingsFile(path)) {
        return {parseServerAddress(*value, settingsOrigin(path)), AddressOrigin::SettingsFile};
    }
    // The build default is returned as given, without being parsed.
    return {buildDefault, AddressOrigin::BuildDefault};
}

} // namespace benchpad
