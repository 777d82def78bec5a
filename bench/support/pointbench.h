#pragma once

// Shared by the point broker's benchmarks: a wait that turns the event loop in short
// slices, and the real point view shown on the broker being measured.

#include "pointbroker.h"
#include "receiversettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QQuickView>
#include <QUrl>

#include <functional>

/// Runs the event loop in slices of 10 ms until condition holds; false after timeoutMs.
inline bool pollUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// Shows PointView in view at the main window's size, bound to broker; false if it did not load.
inline bool showPointView(QQuickView &view, ReceiverSettings *settings, PointBroker *broker)
{
    view.rootContext()->setContextProperty(QStringLiteral("settings"), settings);
    view.rootContext()->setContextProperty(QStringLiteral("pointBroker"), broker);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1200, 760);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/PointView.qml")));
    if (view.status() != QQuickView::Ready)
        return false;
    view.show();
    return true;
}
