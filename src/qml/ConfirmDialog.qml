import QtQuick
import QtQuick.Controls

// The workspace's questions name their answers («Не сохранять», «Удалить»), which the
// standard dialog buttons cannot: this dialog carries its own two Russian buttons.
Dialog {
    id: dialog
    property string message: ""
    property string acceptText: qsTr("Да")
    property string rejectText: qsTr("Отмена")

    modal: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // A width taken from the wrapping text would feed back into the text's own layout.
    contentWidth: 420

    Label {
        width: 420
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: DialogButtonBox {
        Button {
            objectName: "acceptButton"
            text: dialog.acceptText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: "rejectButton"
            text: dialog.rejectText
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
