#pragma once

#include "eventmanager.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// videoreceiver.h holds its provider in a QPointer, which needs the complete type.
#include "remoteimageprovider.h"
#include "videoreceiver.h"

/// Invisible item over the screen picture. While active it captures the operator's mouse,
/// hover, wheel and keys over imageRect, has them encoded and paced by its EventManager and
/// hands every resulting object to the video receiver's sendEvent.
class RemoteView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QRectF imageRect READ imageRect WRITE setImageRect NOTIFY imageRectChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(VideoReceiver *videoReceiver READ videoReceiver WRITE setVideoReceiver NOTIFY receiverChanged)

public:
    explicit RemoteView(QQuickItem *parent = nullptr);
    /// clock drives the encoder's throttling and pacing; it must outlive the item.
    explicit RemoteView(InputClock *clock, QQuickItem *parent = nullptr);
    ~RemoteView() override;

    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect);

    bool active() const { return m_active; }
    void setActive(bool active);

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);

signals:
    void imageRectChanged();
    void activeChanged();
    void receiverChanged();
    void inputEvent(const QJsonObject &event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;

private:
    void onControlEnding();

    EventManager m_eventManager;
    // Guarded so that a receiver destroyed before the item is not written to.
    QPointer<VideoReceiver> m_videoReceiver;
    QMetaObject::Connection m_forwarding;
    QMetaObject::Connection m_controlEnding;
    QRectF m_imageRect;
    bool m_active = false;
    bool m_pressInside = false;
};
