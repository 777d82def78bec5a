import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The status banner over the work area. Its one-line place is kept whether it shows or not,
// and a longer message lies over the work area: a banner that came and went moved the grid
// under the pointer, and clicks landed on the neighbouring row.
Item {
    id: bannerPlace
    objectName: "bannerPlace"
    // remoteDb: the channel's readiness and status, and the last message.
    required property QtObject db
    // A data URL is known: there is a session to reach the terminal through.
    property bool connected: false
    // The view's own word, shown before the message of bannerPlace.db.
    property string notice: ""
    // The files of a snapshot just downloaded, named by the «Сохранено:» message; empty otherwise.
    // The downloader's own text, in the interface's language, with no file names yet.
    readonly property string savedPrefix: qsTranslate("DbDownloader", "Сохранено:\n%1").arg("")
    readonly property var savedFiles: db.ready && !db.messageIsError && db.message.startsWith(savedPrefix)
                                      ? db.message.split("\n").slice(1).filter(line => line !== "") : []
    signal openSavedRequested(var files)

    // The operator hid the message.
    signal cleared()

    Layout.preferredHeight: Math.ceil(bannerFont.height) + 12
    z: 2
    FontMetrics {
        id: bannerFont
        font: bannerText.font
    }

    Rectangle {
        id: banner
        objectName: "statusBanner"
        readonly property bool isError: !bannerPlace.db.ready || bannerPlace.db.messageIsError || bannerPlace.notice !== ""
        readonly property string text: !bannerPlace.connected ? qsTr("Подключитесь к терминалу на вкладке «Экран»")
                                                       : !bannerPlace.db.ready ? bannerPlace.db.channelStatus
                                                       : bannerPlace.notice !== "" ? bannerPlace.notice : bannerPlace.db.message
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: text !== ""
        height: Math.max(parent.height, bannerRow.implicitHeight + 12)
        radius: 4
        color: isError ? Theme.errorFill : Theme.infoFill
        border.color: isError ? Theme.errorBorder : Theme.infoBorder

        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 6
            anchors.leftMargin: 10
            Label {
                id: bannerText
                objectName: "bannerText"
                Layout.fillWidth: true
                text: banner.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 6
                elide: Text.ElideRight
                color: banner.isError ? Theme.errorText : Theme.infoText
                Accessible.role: banner.isError ? Accessible.AlertMessage : Accessible.StaticText
                Accessible.name: text
            }
            Button {
                objectName: "openSavedButton"
                visible: bannerPlace.savedFiles.length > 0 && bannerPlace.notice === ""
                text: qsTr("Открыть файл БД…")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Открыть скачанную копию здесь же, вместо БД терминала")
                Accessible.name: qsTr("Открыть скачанную БД")
                onClicked: bannerPlace.openSavedRequested(bannerPlace.savedFiles)
            }
            ToolButton {
                id: clearMessageButton
                objectName: "clearMessageButton"
                text: "✕"
                // One line high, so that a one-line banner fits the place kept for it.
                padding: 0
                Layout.preferredHeight: Math.ceil(bannerFont.height)
                Layout.preferredWidth: Math.ceil(bannerFont.height) + 8
                visible: bannerPlace.db.ready && (bannerPlace.db.message !== "" || bannerPlace.notice !== "")
                Accessible.name: qsTr("Скрыть сообщение")
                onClicked: bannerPlace.cleared()
            }
        }
    }
}
