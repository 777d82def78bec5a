import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    width: 1200
    height: 800
    visible: true
    title: qsTr("Kordex Receiver") + " " + Qt.application.version

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8

            TextField {
                id: codeField
                objectName: "codeField"
                Layout.preferredWidth: 120
                placeholderText: qsTr("Введите код")
                // The field shows no label of its own once something is typed.
                Accessible.name: placeholderText
                enabled: !receiver.isConnected
                onAccepted: window.connectTo(text)
            }
            Button {
                objectName: "connectButton"
                text: qsTr("Подключить")
                enabled: !receiver.isConnected
                onClicked: window.connectTo(codeField.text)
            }
            Button {
                objectName: "disconnectButton"
                text: qsTr("Отключить")
                enabled: receiver.isConnected
                // Unsaved edits of the open table go with the session: ask first.
                onClicked: databaseView.confirmDiscard(function () { receiver.disconnectFromServer() })
            }
            Button {
                objectName: "controlButton"
                text: receiver.controlEnabled ? qsTr("Отключить управление") : qsTr("Управление")
                highlighted: receiver.controlEnabled
                enabled: receiver.isConnected
                onClicked: receiver.setControlEnabled(!receiver.controlEnabled)
            }
            Label {
                objectName: "statusLabel"
                Layout.fillWidth: true
                text: receiver.status
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "settingsButton"
                text: qsTr("Настройки")
                onClicked: settingsDialog.open()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        // Every attached tool tip of the window is the style's one shared instance; those of
        // the database tab carry column names from the terminal, which must not be read as
        // markup.
        Component.onCompleted: ToolTip.toolTip.contentItem.textFormat = Text.PlainText
        spacing: 0

        TabBar {
            id: tabBar
            objectName: "tabBar"
            Layout.fillWidth: true
            TabButton { text: qsTr("Экран") }
            TabButton { text: qsTr("База данных") }
            TabButton { text: qsTr("Точка") }
        }
        // The screen tab's tools have a row of their own under the tabs: in the tool bar they
        // would squeeze the status, and beside the tabs they would make the tabs move.
        ScreenTools {
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            screen: screenView
            visible: tabBar.currentIndex === 0
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex

            ScreenView {
                id: screenView
            }
            DatabaseView {
                id: databaseView
                objectName: "databaseView"
                active: StackLayout.isCurrentItem
            }
            PointView {}
        }
    }

    // Edits kept from a session that was lost may be saved once the same terminal is back;
    // connecting to another one would drop them, so that asks first.
    function connectTo(code) {
        if (String(code).trim() === databaseView.terminalCode)
            receiver.connectVideo(code)
        else
            databaseView.confirmDiscard(function () { receiver.connectVideo(code) })
    }

    // A code from a link or a second start of the program: asks before it ends a session.
    function openFromOutside(code, refusal) {
        window.raise()
        window.requestActivate()
        if (refusal !== "") {
            outsideDialog.code = ""
            outsideDialog.text = refusal
            outsideDialog.open()
        } else if (code !== "" && receiver.isConnected && receiver.code !== code) {
            outsideDialog.code = code
            outsideDialog.text = CellText.fill(qsTr("Подключиться к сеансу %1? Текущий сеанс %2 будет завершён."),
                                               [code, receiver.code])
            outsideDialog.open()
        } else if (code !== "" && !receiver.isConnected) {
            codeField.text = code
            connectTo(code)
        }
    }

    Dialog {
        id: outsideDialog
        objectName: "outsideDialog"
        property string code
        property alias text: outsideText.text
        title: code !== "" ? qsTr("Подключение по ссылке") : qsTr("Ссылка не открыта")
        modal: true
        width: 520
        anchors.centerIn: Overlay.overlay
        standardButtons: code !== "" ? Dialog.Yes | Dialog.No : Dialog.Ok
        onAccepted: {
            if (code === "")
                return
            codeField.text = code
            window.connectTo(code)
        }
        Label {
            id: outsideText
            width: outsideDialog.availableWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    SettingsDialog {
        id: settingsDialog
        objectName: "settingsDialog"
    }

    Connections {
        target: pointBroker
        function onRemoteCodeReady(code, deviceName) {
            databaseView.confirmDiscard(function () {
                if (receiver.isConnected)
                    receiver.disconnectFromServer()
                codeField.text = code
                receiver.connectVideo(code)
                tabBar.currentIndex = 0
            })
        }
    }
}
