/*
 * Stores one boolean allowance for each capture kind under a fixed settings key, and takes the
 * object's mutex for every read and write.
 */
#include "platform/tcc/pulse/CaptureAllowance.h"

namespace murmurix::tcc {

namespace {

QString keyOf(CaptureKind kind)
{
    return kind == CaptureKind::microphone ? QStringLiteral("capturePermissions/microphoneAllowed")
                                           : QStringLiteral("capturePermissions/systemAudioAllowed");
}

} // namespace

CaptureAllowance::CaptureAllowance(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

bool CaptureAllowance::isAllowed(CaptureKind kind) const
{
    std::lock_guard lock(mutex_);
    // Anything but a stored true (a hand-edited or damaged entry) is no allowance.
    const QVariant value = settings_->value(keyOf(kind));
    // A string "true" is accepted as well, since text-based settings formats can return a stored
    // boolean as text.
    return value.typeId() == QMetaType::Bool ? value.toBool() : value.toString() == QLatin1String("true");
}

bool CaptureAllowance::allow(CaptureKind kind)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(keyOf(kind), true);
    // The flush has to come before status(), because a failed write only shows up once the
    // settings are written out.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

} // namespace murmurix::tcc
