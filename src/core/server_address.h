// Where the terminal finds its scoring server: the ADDRESS[:PORT] syntax and the places a site
// can set it, the strongest first.
#pragma once

#include "shown_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace benchpad {

struct ServerAddress {
    QString host; // numeric IPv4 or IPv6, without brackets
    std::uint16_t port = 0;

    // As a judge's machine is told to use it: "10.0.0.5:9000", "[fd00::5]:9000".
    QString toString() const;
    bool operator==(const ServerAddress&) const = default;
};

// A value that names no server. The message says which value is wrong and where it came from,
// so whoever set up the machine can find it.
using ServerAddressError = ShownError<struct ServerAddressSource>;

// Accepts a numeric IPv4 address or a bracketed IPv6 address, each with an optional ":PORT"
// (1 to 65535, default the protocol's port). Names are never looked up: a terminal must dial
// exactly the address the organiser wrote down. `origin` names where the text came from, as in
// "the environment variable BENCHPAD_SERVER"; throws ServerAddressError.
ServerAddress parseServerAddress(const QString& text, const QString& origin);

// The server this build was made for (BENCHPAD_SERVER_HOST at configure time), on the
// protocol's port: what a terminal dials when nothing else names a server.
ServerAddress builtInServer();

inline constexpr char kServerEnvironmentVariable[] = "BENCHPAD_SERVER";

enum class AddressOrigin { CommandLine, Environment, SettingsFile, BuildDefault };

struct ResolvedServer {
    ServerAddress address;
    AddressOrigin origin = AddressOrigin::BuildDefault;
};

// $XDG_CONFIG_HOME/benchpad/benchpad.conf; ~/.config/benchpad/benchpad.conf when
// XDG_CONFIG_HOME is unset, empty or relative (relative ones are to be ignored).
QString settingsFilePath();

// The first of: the command line's value, BENCHPAD_SERVER, the settings file's `server` key,
// buildDefault. A source is only read when every stronger one is absent, so a broken weaker
// setting never stops a machine that is told its server explicitly. An empty value counts as a
// wrong one, not as an absent one. Throws ServerAddressError.
ResolvedServer resolveServerAddress(const std::optional<QString>& commandLine,
                                    const ServerAddress& buildDefault);

} // namespace benchpad
