// Reading the terminal's behaviour settings.
#include "terminal_settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace benchpad {

bool reconnectSetting(const QString& settingsFile) {
    // A missing file is not an error; the terminal then keeps its default of logging in again by
    // itself.
    if (!QFileInfo::exists(settingsFile)) return true;
    QSettings settings(settingsFile, QSettings::IniFormat);
    // This is checked before the key is read, so an unreadable file is reported instead of passing
    // as an absent key, which would mean on.
    if (settings.status() != QSettings::NoError) {
        throw SettingsError(
            QStringLiteral("cannot read the settings file %1: it is unreadable or not an INI file")
                .arg(settingsFile));
    }
    const QVariant value = settings.value(QStringLiteral("reconnect"));
    if (!value.isValid()) return true;
    // An unquoted comma turns an INI value into a list; show it the way it was written.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString();
    // "ON", "On" and "on" all give true. "yes" or "1" falls through to the error below.
    if (text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) return false;
    throw SettingsError(QStringLiteral("bad reconnect setting \"%1\" from the settings file %2 "
                                       "(reconnect=): it is on or off")
                            .arg(text, settingsFile));
}

} // namespace benchpad
