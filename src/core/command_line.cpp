// The terminal's command line, understood before any window exists.
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace benchpad {

namespace {

// QApplication's own options, which it removes from the command line itself once it starts.
// Refusing them would break a desktop's or a tester's usual way of starting a Qt program.
struct QtOption {
    // The option's name without dashes; the single-dash word mode lets "-platform" match it as a
    // long option.
    const char* name;
    // Whether the option takes the next argument as its value, so that in "-platform offscreen"
    // the word "offscreen" is not left over as a positional argument and refused.
    bool takesValue;
};
// Every entry is registered below but hidden from help, so parse() accepts these options and their
// values instead of failing on them.
constexpr QtOption kQtWindowOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"style", true},           {"stylesheet", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"geometry", true},
    {"display", true},         {"reverse", false},
    {"session", true},         {"widgetcount", false},
};

} // namespace

// The checks run in a fixed order: parse errors, help, version, stray positional arguments, then a
// repeated --server; the first that applies decides the action. So "--help --bogus" is refused,
// because parsing fails before help is looked at.
StartRequest parseCommandLine(const QStringList& arguments, const QString& buildDefault) {
    QCommandLineParser parser;
    // Qt's window options are single-dash words ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Judge's scoring terminal: connects to the scoring server, logs the judge "
                       "in and sends the scores keyed.\n\n"
                       "Without --server, the address comes from the environment variable "
                       "BENCHPAD_SERVER, then from the line server=ADDRESS[:PORT] in "
                       "$XDG_CONFIG_HOME/benchpad/benchpad.conf, and without those it is "
                       "%1.\n\n"
                       "After a connection drops that the judge did not end, the terminal logs "
                       "in again by itself; the line reconnect=off in the same file leaves it "
                       "idle instead.")
            .arg(buildDefault));
    // Qt's own help option would also offer --help-all, for Qt's options, which this parser
    // does not describe.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    // Qt's version option answers -v and --version.
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The scoring server: a numeric IPv4 address, or an IPv6 address in "
                       "brackets, with an optional port (default 9000), e.g. 192.168.1.10 or "
                       "[fd00::10]:9000."),
        QStringLiteral("ADDRESS[:PORT]"));
    parser.addOption(server);
    // Giving an option a value name is what makes QCommandLineOption take a value; the two without
    // one, reverse and widgetcount, are plain flags.
    for (const QtOption& qt : kQtWindowOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        if (qt.takesValue) option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    StartRequest request;
    // arguments is expected to begin with the program's name, which parse() skips.
    if (!parser.parse(arguments)) {
        request.action = StartRequest::Action::Refuse;
        request.text =
            parser.errorText() + QStringLiteral("\nbenchpad --help lists the options.\n");
        return request;
    }
    // Help is checked before version, so "--help --version" shows the help.
    if (parser.isSet(help)) {
        request.action = StartRequest::Action::ShowHelp;
        request.text = parser.helpText();
        return request;
    }
    if (parser.isSet(version)) {
        request.action = StartRequest::Action::ShowVersion;
        request.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                       QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return request;
    }
    if (!parser.positionalArguments().isEmpty()) {
        request.action = StartRequest::Action::Refuse;
        request.text = QStringLiteral("unexpected argument \"%1\"\nbenchpad --help lists the "
                                      "options.\n")
                           .arg(parser.positionalArguments().constFirst());
        return request;
    }
    // values() returns every occurrence, so "--server a --server b" gives two and is refused
    // rather than one being silently picked.
    const QStringList servers = parser.values(server);
    if (servers.size() > 1) {
        request.action = StartRequest::Action::Refuse;
        request.text =
            QStringLiteral("--server is given %1 times; give it once\n").arg(servers.size());
        return request;
    }
    // Without --server, request.server and request.action keep their defaults.
    if (!servers.isEmpty()) request.server = servers.constFirst();
    return request;
}

} // namespace benchpad
