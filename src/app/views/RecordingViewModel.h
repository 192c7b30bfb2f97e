#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace murmurix::shell {
class DependencyContainer;
}

namespace murmurix::views {

/// The main window while a recording runs: whether it runs or is paused, the elapsed time
/// against the limit, and discard (confirmed when longer than the recorder's confirmation
/// time), stop or resume, and pause. Every action reports its event before it calls the
/// recorder.
///
/// Main thread only.
class RecordingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY changed)
    Q_PROPERTY(float currentAudioLevel READ currentAudioLevel NOTIFY levelChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(bool showDiscardAlert READ showDiscardAlert NOTIFY changed)
    Q_PROPERTY(QString discardMessage READ discardMessage NOTIFY changed)

public:
    explicit RecordingViewModel(QObject* parent = nullptr);

    shell::DependencyContainer* services() const { return services_; }
    /// Binds to the container's recorder, once.
    void setServices(shell::DependencyContainer* services);

    bool isRecording() const;
    bool isPaused() const;
    float currentAudioLevel() const;
    /// "Paused" or "Recording".
    QString title() const { return isPaused() ? QStringLiteral("Paused") : QStringLiteral("Recording"); }
    /// The elapsed time " / " the limit.
    QString timeText() const;
    bool showDiscardAlert() const { return showDiscardAlert_; }
    /// "Do you want to discard <elapsed> recording?"
    QString discardMessage() const;

    /// The elapsed time against the limit, each as formatDuration shows it (a time that is not
    /// finite shows as 0:00).
    static QString timeText(double durationSec, double maxDurationSec);

    /// Reports that the screen came into view.
    Q_INVOKABLE void appeared();
    /// Discards at once, or asks first when the recording is longer than the recorder's
    /// confirmation time (or its length is not a number).
    Q_INVOKABLE void discardTapped();
    /// "Discard" in the confirmation.
    Q_INVOKABLE void confirmDiscard();
    /// "Cancel" in the confirmation.
    Q_INVOKABLE void cancelDiscard();
    Q_INVOKABLE void stopOrResumeTapped();
    Q_INVOKABLE void pauseTapped();

signals:
    void servicesChanged();
    void changed();
    void levelChanged();

private:
    void setShowDiscardAlert(bool show);
    void discardNow();

    shell::DependencyContainer* services_ = nullptr;
    bool showDiscardAlert_ = false;
};

} // namespace murmurix::views
