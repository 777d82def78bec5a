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
    /// Text handed to typeText is still being typed.
    Q_PROPERTY(bool typing READ typing NOTIFY typingChanged)
    Q_PROPERTY(int typingConfirmLength READ typingConfirmLength CONSTANT)
    Q_PROPERTY(int typingMaxLength READ typingMaxLength CONSTANT)

public:
    /// One typed character (press and release) per interval: fast enough for a licence
    /// key, slow enough for a terminal's keyboard buffer.
    static constexpr int TypingInterval = 20;
    static constexpr int TypingConfirmLength = 256;
    static constexpr int TypingMaxLength = 4096;

    explicit RemoteView(QQuickItem *parent = nullptr);
    /// clock drives the encoder's throttling and pacing; it must outlive the item.
    explicit RemoteView(MonotonicClock *clock, QQuickItem *parent = nullptr);
    ~RemoteView() override;

    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect);

    bool active() const { return m_active; }
    void setActive(bool active);

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);

    bool typing() const { return !m_typingQueue.isEmpty(); }
    int typingConfirmLength() const { return TypingConfirmLength; }
    int typingMaxLength() const { return TypingMaxLength; }

    /// Sends a combination named in KeyStrokes::combinationNames(); false, sending
    /// nothing, while control is off or for an unknown name.
    Q_INVOKABLE bool sendKeys(const QString &name);
    Q_INVOKABLE QStringList keyCombinationNames() const;
    /// Starts typing text as key presses and releases; false, typing nothing, while
    /// control is off, while typing already, for nothing to type or for more than
    /// TypingMaxLength characters.
    Q_INVOKABLE bool typeText(const QString &text);
    /// The clipboard's text, for typing it.
    Q_INVOKABLE QString clipboardText() const;
    /// The number of characters typeText would type.
    Q_INVOKABLE int typedLength(const QString &text) const;
    /// Drops what is left to type and releases whatever is held.
    Q_INVOKABLE void stopTyping();

signals:
    void imageRectChanged();
    void activeChanged();
    void receiverChanged();
    void inputEvent(const QJsonObject &event);
    void typingChanged();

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
    void typeNext();
    bool dropTyping();

    EventManager m_eventManager;
    // Guarded so that a receiver destroyed before the item is not written to.
    QPointer<VideoReceiver> m_videoReceiver;
    QMetaObject::Connection m_forwarding;
    QMetaObject::Connection m_controlEnding;
    QRectF m_imageRect;
    bool m_active = false;
    bool m_pressInside = false;
    QList<QJsonObject> m_typingQueue;
    std::unique_ptr<MonotonicClock::Timer> m_typingTimer;
};
