#pragma once

// The main window as start-up builds it, for the QML tests that drive the whole program.

#include "pointbroker.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "services.h"
#include "testwait.h"
#include "videoreceiver.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTest>

/// Publishes the four services on engine as context properties, loads Main.qml and waits
/// until its window is shown; null, with a warning, if any of that fails. The engine owns
/// the receiver's image provider from here on, so it must go before the receiver.
inline QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, ReceiverSettings *settings, VideoReceiver *receiver,
    RemoteDb *remoteDb, PointBroker *pointBroker)
{
    publishServices(engine, { settings, receiver, remoteDb, pointBroker });
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/Main.qml")));
    if (engine.rootObjects().size() != 1) {
        qWarning("Main.qml made %d root objects, not one", int(engine.rootObjects().size()));
        return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        qWarning("the root object of Main.qml is no window");
        return nullptr;
    }
    if (!QTest::qWaitForWindowExposed(window)) {
        qWarning("the main window was never shown");
        return nullptr;
    }
    return window;
}

/// The window's object of that name; null, with a warning naming it, if there is none.
inline QObject *windowChild(QQuickWindow *window, const char *name)
{
    QObject *object = window->findChild<QObject *>(QLatin1String(name));
    if (!object)
        qWarning("no child %s", name);
    return object;
}

/// The services start-up builds on one settings store, and the engine that shows the main
/// window: built in start-up's order, torn down in the reverse one, the engine first, as
/// at exit (it owns the receiver's image provider).
struct MainWindowServices
{
    explicit MainWindowServices(ReceiverSettings *settings)
        : settings(settings)
        , receiver(settings)
        , remoteDb(settings)
        , pointBroker(settings)
    {
    }

    /// Loads Main.qml as loadMainWindow() does; null, with a warning, if that fails.
    QQuickWindow *load() { return loadMainWindow(engine, settings, &receiver, &remoteDb, &pointBroker); }

    /// Opens goods in write mode and leaves an unsaved edit in the first row's name; false
    /// if the table never came or the cell took no edit.
    bool editGoodsName()
    {
        remoteDb.openTable(QStringLiteral("goods"));
        if (!QTest::qWaitFor([&] { return remoteDb.tableModel()->rows() > 0 && !remoteDb.busy(); }, TestWait::Timeout))
            return false;
        remoteDb.setWriteMode(true);
        const int name = int(remoteDb.tableModel()->columns().indexOf(QStringLiteral("name")));
        return remoteDb.tableModel()->setCell(0, name, QStringLiteral("unsaved"));
    }

    ReceiverSettings *settings;
    VideoReceiver receiver;
    RemoteDb remoteDb;
    PointBroker pointBroker;
    QQmlApplicationEngine engine;
};
