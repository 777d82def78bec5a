import QtQuick
import QtQuick.Controls
import KordexReceiver
ApplicationWindow { visible: true; title: "x " + JsonText.looksLikeJson("{"); RemoteView {} }
