/*
 * Reads the recorder's running, paused, duration and level state, and turns taps into recorder
 * calls. Binding connects four recorder signals to changed and the level signal to its own
 * levelChanged. The frequent level updates therefore leave the other bindings alone. The discard
 * alert is local state, held between discardTapped and confirmDiscard or cancelDiscard.
 */
#include "app/views/RecordingViewModel.h"

#include "app/shell/DependencyContainer.h"
#include "app/ui/FormatDuration.h"
#include "audio/AudioRecorder.h"
#include "foundation/analytics/AnalyticsEvent.h"

#include <cmath>

namespace murmurix::views {

using audio::AudioRecorder;
using foundation::AnalyticsEvent;

RecordingViewModel::RecordingViewModel(QObject* parent) : QObject(parent) {}

void RecordingViewModel::setServices(shell::DependencyContainer* services)
{
    if (services_ || !services)
        return;
    services_ = services;
    AudioRecorder* recorder = &services_->audioRecorder();
    for (auto signal : {&AudioRecorder::isRecordingChanged, &AudioRecorder::isPausedChanged,
                        &AudioRecorder::durationChanged, &AudioRecorder::maxRecordingDurationChanged})
        connect(recorder, signal, this, &RecordingViewModel::changed);
    connect(recorder, &AudioRecorder::currentAudioLevelChanged, this, &RecordingViewModel::levelChanged);
    emit servicesChanged();
    emit changed();
    emit levelChanged();
}

bool RecordingViewModel::isRecording() const
{
    // Each getter falls back to false, zero or idle text when there are no services.
    return services_ && services_->audioRecorder().isRecording();
}

bool RecordingViewModel::isPaused() const
{
    return services_ && services_->audioRecorder().isPaused();
}

float RecordingViewModel::currentAudioLevel() const
{
    return services_ ? services_->audioRecorder().currentAudioLevel() : 0.0f;
}

QString RecordingViewModel::timeText(double durationSec, double maxDurationSec)
{
    return ui::formatDuration(durationSec) + QStringLiteral(" / ") + ui::formatDuration(maxDurationSec);
}

QString RecordingViewModel::timeText() const
{
    // Without services, both sides show a zero duration.
    if (!services_)
        return timeText(0, 0);
    const AudioRecorder& recorder = services_->audioRecorder();
    return timeText(recorder.duration(), recorder.maxRecordingDuration());
}

QString RecordingViewModel::discardMessage() const
{
    const double duration = services_ ? services_->audioRecorder().duration() : 0;
    return QStringLiteral("Do you want to discard ") + ui::formatDuration(duration) + QStringLiteral(" recording?");
}

void RecordingViewModel::appeared()
{
    if (services_)
        services_->track(AnalyticsEvent::screenRecordingOpened());
}

void RecordingViewModel::discardTapped()
{
    if (!services_)
        return;
    services_->track(AnalyticsEvent::screenRecordingButtonDiscard());
    const double duration = services_->audioRecorder().duration();
    // A NaN length fails every comparison, so it is checked separately to make sure the user is
    // still asked first.
    if (duration > AudioRecorder::discardConfirmationMinTime || std::isnan(duration)) {
        setShowDiscardAlert(true);
        return;
    }
    discardNow();
}

void RecordingViewModel::confirmDiscard()
{
    // The alert closes even when nothing ends up being discarded.
    setShowDiscardAlert(false);
    // A recording that ended meanwhile (its limit, an error) has nothing left to discard.
    if (services_ && services_->audioRecorder().isRecording())
        discardNow();
}

void RecordingViewModel::cancelDiscard()
{
    setShowDiscardAlert(false);
}

void RecordingViewModel::discardNow()
{
    // Callers have already checked services_. The event carries the length before the recording is
    // thrown away.
    AudioRecorder& recorder = services_->audioRecorder();
    services_->track(AnalyticsEvent::screenRecordingDiscarded(recorder.duration()));
    recorder.discardRecording();
}

void RecordingViewModel::stopOrResumeTapped()
{
    if (!services_)
        return;
    AudioRecorder& recorder = services_->audioRecorder();
    // One button does both: while paused it resumes, otherwise it stops the recording.
    if (recorder.isPaused()) {
        services_->track(AnalyticsEvent::screenRecordingButtonResume());
        recorder.resumeRecording();
    } else {
        services_->track(AnalyticsEvent::screenRecordingButtonStop());
        recorder.stopRecording();
    }
}

void RecordingViewModel::pauseTapped()
{
    if (!services_)
        return;
    // Pause is sent as tapped, with no check of the recorder's current state here.
    services_->track(AnalyticsEvent::screenRecordingButtonPause());
    services_->audioRecorder().pauseRecording();
}

void RecordingViewModel::setShowDiscardAlert(bool show)
{
    // changed is emitted only when the value flips, so closing an alert that is already closed
    // emits nothing.
    if (showDiscardAlert_ == show)
        return;
    showDiscardAlert_ = show;
    emit changed();
}

} // namespace murmurix::views
