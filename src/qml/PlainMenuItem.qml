import QtQuick
import QtQuick.Controls

// A menu entry whose text carries column names and cell values from the terminal. The
// style's own label takes text that starts like markup as rich text, which would let a
// table rewrite the entry or fetch images from wherever it names.
MenuItem {
    id: item
    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.palette.windowText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
