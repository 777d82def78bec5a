#pragma once

#include "monotonicclock.h"
#include "pointercoordinates.h"

#include <QEvent>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <utility>

class QKeyEvent;
class QWheelEvent;

/// Turns the operator's Qt input into input-event objects and releases them one at a time
/// through newEvent: motion is throttled to one object per 33 ms and merged in the queue,
/// presses and releases keep 100 ms from other pointer activity, and releaseAll makes up
/// the releases the terminal would otherwise never see.
class EventManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int CoordinateScale = PointerCoordinates::Scale;
    static constexpr int MoveInterval = 33;
    static constexpr int PacingInterval = 100;

    /// clock defaults to the system clock; it must outlive the manager.
    explicit EventManager(MonotonicClock *clock = nullptr);
    ~EventManager() override;

    QJsonObject keyEventToJson(const QKeyEvent &event) const;
    /// Also remembers position as the last pointer position, which wheel objects report.
    QJsonObject mouseEventToJson(QEvent::Type type, const QPointF &position, Qt::MouseButton button,
        Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QRectF &imageRect);
    QJsonObject wheelEventToJson(const QWheelEvent &event, const QRectF &imageRect) const;

    /// (value − origin) × scale / extent, truncated and clamped to 0…scale; 0 for an empty extent.
    static int normalizeCoordinate(double value, double origin, double extent, int scale = CoordinateScale);
    /// Fractions of the frame, not clamped; missing members read as 0.
    static QPointF pointFromJson(const QJsonObject &object);

    void keyPress(const QJsonObject &object);
    void keyRelease(const QJsonObject &object);
    void mousePress(const QJsonObject &object);
    void mouseMove(const QJsonObject &object);
    void mouseRelease(const QJsonObject &object);
    void wheel(const QJsonObject &object);
    /// Queues releases for the held button and every held key, after any pending motion.
    void releaseAll();
    /// releaseAll, then emits the whole queue at once, without pacing: for a channel that
    /// is about to close, where nothing is left to pace against.
    void releaseAllNow();

signals:
    void newEvent(const QJsonObject &object);

private:
    void onMoveTimeout();
    void flushPendingMove();
    void enqueue(const QJsonObject &object);
    void drain();

    MonotonicClock *m_clock;
    QPointF m_lastPosition;
    QJsonObject m_heldPress;
    QHash<int, QJsonObject> m_heldKeys;
    std::unique_ptr<MonotonicClock::Timer> m_moveTimer;
    QJsonObject m_pendingMove;
    QList<QJsonObject> m_queue;
    std::unique_ptr<MonotonicClock::Timer> m_pacingTimer;
    // Clock readings of the last emitted pointer and button objects; -1 until the first.
    qint64 m_lastPointerAt = -1;
    qint64 m_lastButtonAt = -1;
    bool m_unpaced = false;
};
