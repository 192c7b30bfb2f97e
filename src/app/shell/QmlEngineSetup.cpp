#include "app/shell/QmlEngineSetup.h"

#include <QQmlEngine>
#include <QQuickStyle>

namespace murmurix::shell {

void setUpQmlEngine(QQmlEngine& engine)
{
    // One style everywhere: Basic draws the same on every desktop and lets every control be
    // restyled without a warning.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace murmurix::shell
