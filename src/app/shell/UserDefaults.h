#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace murmurix::shell {

/// The user's settings (QSettings). Every write goes through here and emits changed(key), so
/// whoever shows a setting follows it, whoever wrote it. Main thread.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    static inline const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
    static inline const QString landingStep = QStringLiteral("landingStep");
    static inline const QString isBetaUser = QStringLiteral("isBetaUser");
    static inline const QString launchAtLogin = QStringLiteral("launchAtLogin");

    explicit UserDefaults(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);

    /// The application's settings file (~/.config/Murmurix/Murmurix.conf), one per process.
    static UserDefaults& standard();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    /// False when absent or not a Bool.
    bool boolValue(const QString& key) const;
    /// Writes at once (synced to disk) and emits changed(key), also when the value is the same.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    const std::unique_ptr<QSettings> settings_;
};

} // namespace murmurix::shell
