#pragma once

// The database tab alone in a window of the main window's size, with the services it uses
// published as start-up publishes them.

#include "receiversettings.h"
#include "remotedb.h"
#include "videoreceiver.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

/// The window, or null if the document did not load. Its DatabaseView is named "view".
inline QQuickWindow *loadDatabaseWindow(
    QQmlApplicationEngine &engine, ReceiverSettings *settings, VideoReceiver *receiver, RemoteDb *remoteDb)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("settings"), settings);
    engine.rootContext()->setContextProperty(QStringLiteral("receiver"), receiver);
    engine.rootContext()->setContextProperty(QStringLiteral("remoteDb"), remoteDb);
    engine.loadData(R"QML(
        import QtQuick
        import KordexReceiver
        Window {
            width: 1280
            height: 800
            visible: true
            DatabaseView { objectName: "view"; anchors.fill: parent; active: true }
        }
    )QML");
    if (engine.rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}
