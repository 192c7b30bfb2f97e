#pragma once

class QQmlEngine;

namespace murmurix::shell {

/// Readies `engine` for the Murmurix module: its import path and the controls' style. The
/// program that links the module's static plugin also needs Q_IMPORT_QML_PLUGIN(MurmurixPlugin)
/// in one of its own source files.
void setUpQmlEngine(QQmlEngine& engine);

} // namespace murmurix::shell
