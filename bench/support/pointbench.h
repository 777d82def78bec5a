#pragma once

// The real point view shown on the broker that a benchmark measures.

#include "pointbroker.h"
#include "receiversettings.h"

#include <QQmlContext>
#include <QQuickView>
#include <QUrl>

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
