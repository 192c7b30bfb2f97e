import QtQuick
import QtQuick.Controls.Basic
import Murmurix

// A multi-line text editor that draws no background: what lies behind it shows through. Tab and
// Shift+Tab move the focus on, as in any form; Ctrl+Tab types a tab.
TextArea {
    id: editor

    background: null
    color: Theme.primaryText
    font.pixelSize: TextStyle.body
    wrapMode: TextEdit.Wrap
    selectByMouse: true

    Keys.onTabPressed: event => {
        if (!(event.modifiers & Qt.ControlModifier)) {
            editor.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason);
        } else if (!editor.readOnly) {
            editor.remove(editor.selectionStart, editor.selectionEnd);
            editor.insert(editor.cursorPosition, "\t");
        }
    }
    Keys.onBacktabPressed: editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
}
