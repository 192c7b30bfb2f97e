import QtQuick
import QtQuick.Controls.Basic
import Murmurix

// A multi-line text editor that draws no background: what lies behind it shows through.
TextArea {
    background: null
    color: Theme.primaryText
    font.pixelSize: TextStyle.body
    wrapMode: TextEdit.Wrap
    selectByMouse: true
}
