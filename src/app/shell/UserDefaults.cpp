/*
 * Wraps one QSettings. Reads pass straight through, and every write or removal syncs to disk at
 * once and then emits changed(key). standard() makes the application's ini-format settings on its
 * first call, as a function-local static shared for the rest of the process.
 */
#include "app/shell/UserDefaults.h"

namespace murmurix::shell {

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Murmurix"), QStringLiteral("Murmurix")));
    return defaults;
}

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const
{
    return settings_->value(key, fallback);
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant stored = settings_->value(key);
    // The ini file keeps a Bool as the text "true" or "false"; any other text is not a Bool.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    const QString text = stored.toString();
    // Only the exact lowercase text counts: "True" or "1" gives false, and so does an absent key's
    // empty text.
    return text == QLatin1String("true");
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
    settings_->sync();
    emit changed(key);
}

void UserDefaults::remove(const QString& key)
{
    settings_->remove(key);
    settings_->sync();
    emit changed(key);
}

} // namespace murmurix::shell
