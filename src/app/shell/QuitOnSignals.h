#pragma once

#include <QObject>

class QSocketNotifier;

namespace murmurix::shell {

/// SIGINT and SIGTERM quit the application through its event loop, so what runs at quit runs.
/// One per process, made on the main thread after the application object.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace murmurix::shell
