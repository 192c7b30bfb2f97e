#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace murmurix::shell {
class DependencyContainer;
}

namespace murmurix::views {

/// The main window's content below its header: the recording screen while the recorder
/// records, else the upload-queue row (when the queue holds recordings) or the empty state,
/// each followed by "Start recording" (with the last failure above it); and the three toasts
/// over every face.
///
/// Main thread only.
class RecorderViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(Face face READ face NOTIFY changed)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY changed)
    Q_PROPERTY(bool isQueuePaused READ isQueuePaused NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString queueCountText READ queueCountText NOTIFY changed)
    Q_PROPERTY(bool showTrash READ showTrash NOTIFY changed)
    Q_PROPERTY(QString failedItemId READ failedItemId NOTIFY changed)
    Q_PROPERTY(bool startPending READ startPending NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool showDiscardToast READ showDiscardToast WRITE setShowDiscardToast NOTIFY changed)
    Q_PROPERTY(bool showSaveToast READ showSaveToast WRITE setShowSaveToast NOTIFY changed)
    Q_PROPERTY(bool showTooShortToast READ showTooShortToast WRITE setShowTooShortToast NOTIFY changed)

public:
    enum class Face { Empty, Queue, Recording };
    Q_ENUM(Face)

    explicit RecorderViewModel(QObject* parent = nullptr);
    ~RecorderViewModel() override;

    shell::DependencyContainer* services() const { return services_; }
    /// Binds to the container's recorder and upload queue, once. A save toast raised before
    /// this screen existed belongs to an upload nobody watched, and is lowered here.
    void setServices(shell::DependencyContainer* services);

    Face face() const;
    bool isUploading() const;
    bool isQueuePaused() const;
    /// "Uploading", "Uploading error" or "Wait for upload".
    QString statusTitle() const;
    /// "1/<count> files in queue".
    QString queueCountText() const;
    /// The queue stopped on an item that used up its retries: it can be removed.
    bool showTrash() const;
    QString failedItemId() const;
    /// A start is on its way: "Start recording" is disabled until it ends.
    bool startPending() const { return startPending_; }
    /// Why the last start or recording failed, shown above "Start recording" until the next
    /// start; empty when nothing failed.
    QString errorMessage() const;

    bool showDiscardToast() const;
    void setShowDiscardToast(bool show);
    bool showSaveToast() const;
    void setShowSaveToast(bool show);
    bool showTooShortToast() const;
    void setShowTooShortToast(bool show);

    /// "Start recording": starts the recorder and, once it records, reports how long the start
    /// took. Ignored while a start is pending.
    Q_INVOKABLE void startRecording();
    /// "Retry": reports the failed item (when the retries are used up) and resumes the queue.
    Q_INVOKABLE void retryTapped();
    /// The trash button of the item with that id.
    Q_INVOKABLE void removeTapped(const QString& id);
    /// The screen came into view or left it: the queue row's events follow.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    void servicesChanged();
    void changed();

private:
    QCoro::Task<void> runStart();
    void update();
    bool isQueueShown() const { return onScreen_ && face() == Face::Queue; }

    shell::DependencyContainer* services_ = nullptr;
    bool onScreen_ = false;
    bool queueShown_ = false;
    bool startPending_ = false;
    // Cleared at destruction: a start that completes later touches nothing here.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murmurix::views
