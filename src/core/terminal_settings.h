// The terminal's behaviour settings in its settings file, beside the server's address.
#pragma once

#include <QString>

#include <stdexcept>

namespace benchpad {

// A setting whose value the terminal cannot use. The message names the value and the file, so
// whoever set up the machine can find it.
class SettingsError : public std::runtime_error {
  public:
    explicit SettingsError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

  private:
    QString m_message;
};

// The settings file's `reconnect` key: true for "on", and when the file or the key is absent;
// false for "off" (either in any case). Throws SettingsError for any other value or a file that
// cannot be read.
bool reconnectSetting(const QString& settingsFile);

} // namespace benchpad
