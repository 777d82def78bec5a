/*
 * Encodes keyboard, mouse and wheel input as JSON objects and lets them out in order through a
 * single queue. A caller builds an object with one of the ToJson methods and hands it to the
 * matching press, move, release or wheel method, which updates what is held and passes it to
 * enqueue; drain then emits from the front until a pointer object has to wait. Motion is held back
 * earlier, in m_pendingMove, and flushed ahead of a press, release or wheel so that pointer
 * actions keep their order. A waiting front object also holds back the keys queued behind it.
 */
#include "eventmanager.h"

#include "inputlog.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace {

constexpr int TypeKeyRelease = QEvent::KeyRelease;
constexpr int TypeButtonPress = QEvent::MouseButtonPress;
constexpr int TypeButtonRelease = QEvent::MouseButtonRelease;
constexpr int TypeMotion = QEvent::MouseMove;
constexpr int TypeWheel = QEvent::Wheel;

int typeOf(const QJsonObject &object)
{
    // A missing or non-numeric type reads as 0, which is no pointer type, so such an object is not
    // paced.
    return object.value(QLatin1String("type")).toInt();
}

bool isButton(int type)
{
    return type == TypeButtonPress || type == TypeButtonRelease;
}

bool isPointer(int type)
{
    return isButton(type) || type == TypeMotion || type == TypeWheel;
}

// Building a QJsonObject key by key costs several microseconds; filling a copy of one
// that already has every key costs a fraction of that, and a 1000 Hz mouse builds one
// object per event.
const QJsonObject &keyTemplate()
{
    // Callers fill a copy; QJsonObject is implicitly shared, so the copy detaches at its first
    // insert and the template keeps its zeros.
    static const QJsonObject object { { QLatin1String("type"), 0 }, { QLatin1String("key"), 0 },
        { QLatin1String("modifiers"), 0 }, { QLatin1String("text"), QString() } };
    return object;
}

const QJsonObject &mouseTemplate()
{
    static const QJsonObject object { { QLatin1String("type"), 0 }, { QLatin1String("button"), 0 },
        { QLatin1String("buttons"), 0 }, { QLatin1String("x"), 0 }, { QLatin1String("y"), 0 },
        { QLatin1String("modifiers"), 0 } };
    return object;
}

const QJsonObject &wheelTemplate()
{
    static const QJsonObject object { { QLatin1String("type"), int(QEvent::Wheel) }, { QLatin1String("angle_x"), 0 },
        { QLatin1String("angle_y"), 0 }, { QLatin1String("inverted"), false }, { QLatin1String("delta_x"), 0 },
        { QLatin1String("delta_y"), 0 }, { QLatin1String("phase"), 0 }, { QLatin1String("x"), 0 },
        { QLatin1String("y"), 0 } };
    return object;
}

} // namespace

// Both timers are created from m_clock, so it has to stay declared before them in the class.
EventManager::EventManager(MonotonicClock *clock)
    : m_clock(clock ? clock : &MonotonicClock::system())
    , m_moveTimer(m_clock->createTimer([this] { onMoveTimeout(); }, false))
    , m_pacingTimer(m_clock->createTimer([this] { drain(); }, false))
{
}

EventManager::~EventManager() = default;

QJsonObject EventManager::keyEventToJson(const QKeyEvent &event) const
{
    QJsonObject object = keyTemplate();
    object.insert(QLatin1String("type"), int(event.type()));
    object.insert(QLatin1String("key"), event.key());
    object.insert(QLatin1String("modifiers"), int(event.modifiers().toInt()));
    object.insert(QLatin1String("text"), event.text());
    return object;
}

QJsonObject EventManager::mouseEventToJson(QEvent::Type type, const QPointF &position, Qt::MouseButton button,
    Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QRectF &imageRect)
{
    // wheelEventToJson reads this later, whether or not the object built here is ever queued.
    m_lastPosition = position;
    QJsonObject object = mouseTemplate();
    object.insert(QLatin1String("type"), int(type));
    object.insert(QLatin1String("button"), int(button));
    object.insert(QLatin1String("buttons"), int(buttons.toInt()));
    object.insert(QLatin1String("x"), normalizeCoordinate(position.x(), imageRect.x(), imageRect.width()));
    object.insert(QLatin1String("y"), normalizeCoordinate(position.y(), imageRect.y(), imageRect.height()));
    object.insert(QLatin1String("modifiers"), int(modifiers.toInt()));
    return object;
}

QJsonObject EventManager::wheelEventToJson(const QWheelEvent &event, const QRectF &imageRect) const
{
    // The wheel event's own position is not used: the terminal scrolls where the
    // pointer it last heard about is.
    QJsonObject object = wheelTemplate();
    object.insert(QLatin1String("angle_x"), event.angleDelta().x());
    object.insert(QLatin1String("angle_y"), event.angleDelta().y());
    object.insert(QLatin1String("inverted"), event.inverted());
    object.insert(QLatin1String("delta_x"), event.pixelDelta().x());
    object.insert(QLatin1String("delta_y"), event.pixelDelta().y());
    object.insert(QLatin1String("phase"), int(event.phase()));
    object.insert(QLatin1String("x"), normalizeCoordinate(m_lastPosition.x(), imageRect.x(), imageRect.width()));
    object.insert(QLatin1String("y"), normalizeCoordinate(m_lastPosition.y(), imageRect.y(), imageRect.height()));
    return object;
}

int EventManager::normalizeCoordinate(double value, double origin, double extent, int scale)
{
    return PointerCoordinates::normalize(value, origin, extent, scale);
}

QPointF EventManager::pointFromJson(const QJsonObject &object)
{
    return PointerCoordinates::fromJson(object);
}

void EventManager::keyPress(const QJsonObject &object)
{
    // Keyed by key code, so an auto-repeated press replaces its entry and releaseAll still makes
    // one release per key.
    m_heldKeys.insert(object.value(QLatin1String("key")).toInt(), object);
    enqueue(object);
}

void EventManager::keyRelease(const QJsonObject &object)
{
    m_heldKeys.remove(object.value(QLatin1String("key")).toInt());
    enqueue(object);
}

void EventManager::mousePress(const QJsonObject &object)
{
    // Without the flush the held-back motion would leave after the press and take the pointer back
    // to an earlier position.
    flushPendingMove();
    m_heldPress = object;
    enqueue(object);
}

void EventManager::mouseMove(const QJsonObject &object)
{
    // The first motion is queued at once and opens a 33 ms window; later ones overwrite
    // m_pendingMove. Of moves at 0, 10 and 20 ms, the first is queued at 0 and the third at 33.
    if (m_moveTimer->isActive()) {
        m_pendingMove = object;
        return;
    }
    enqueue(object);
    m_moveTimer->start(MoveInterval);
}

void EventManager::mouseRelease(const QJsonObject &object)
{
    flushPendingMove();
    m_heldPress = QJsonObject();
    enqueue(object);
}

void EventManager::wheel(const QJsonObject &object)
{
    flushPendingMove();
    enqueue(object);
}

void EventManager::releaseAll()
{
    m_moveTimer->stop();
    flushPendingMove();
    if (!m_heldPress.isEmpty()) {
        // Built from the press, so the release reports the button, position and modifiers of the
        // press.
        QJsonObject release = m_heldPress;
        release.insert(QLatin1String("type"), TypeButtonRelease);
        release.insert(QLatin1String("buttons"), 0);
        m_heldPress = QJsonObject();
        qCDebug(lcInput) << "synthesised release of button" << release.value(QLatin1String("button")).toInt();
        enqueue(release);
    }
    // Taken out first: enqueue may emit, and a receiver reacting to that must not see
    // the keys still held.
    const QHash<int, QJsonObject> held = std::exchange(m_heldKeys, {});
    for (const QJsonObject &press : held) {
        QJsonObject release = press;
        release.insert(QLatin1String("type"), TypeKeyRelease);
        qCDebug(lcInput) << "synthesised release of key" << release.value(QLatin1String("key")).toInt();
        enqueue(release);
    }
}

void EventManager::releaseAllNow()
{
    // Makes drain skip the waiting. The explicit drain below is still needed: with nothing held,
    // releaseAll may enqueue nothing, and objects queued earlier would stay behind.
    m_unpaced = true;
    releaseAll();
    drain();
    m_unpaced = false;
    // An earlier drain may have armed it for an object that has now gone.
    m_pacingTimer->stop();
}

void EventManager::onMoveTimeout()
{
    // An interval without motion ends the throttling: the timer is not restarted, and the next
    // move goes straight to enqueue.
    if (m_pendingMove.isEmpty())
        return;
    enqueue(std::exchange(m_pendingMove, {}));
    m_moveTimer->start(MoveInterval);
}

void EventManager::flushPendingMove()
{
    if (m_pendingMove.isEmpty())
        return;
    enqueue(std::exchange(m_pendingMove, {}));
}

void EventManager::enqueue(const QJsonObject &object)
{
    // Only neighbours merge, so motion does not cross another object: move A, press, move B, move
    // C waiting in the queue become A, press, C.
    if (!m_queue.isEmpty() && typeOf(object) == TypeMotion && typeOf(m_queue.constLast()) == TypeMotion) {
        // The queued motion has not left yet, so a drain is already waiting for it.
        m_queue.last() = object;
        return;
    }
    m_queue.append(object);
    drain();
}

void EventManager::drain()
{
    while (!m_queue.isEmpty()) {
        const int type = typeOf(m_queue.constFirst());
        if (isPointer(type) && !m_unpaced) {
            // A button object waits for 100 ms since the last pointer object, other pointer
            // objects for 100 ms since the last button. With motion emitted at 1000 and a press
            // queued at 1030, the press arms a 70 ms timer and leaves at 1100; motion queued at
            // 1110 then waits until 1200.
            const qint64 since = isButton(type) ? m_lastPointerAt : m_lastButtonAt;
            if (since >= 0) {
                const qint64 elapsed = m_clock->now() - since;
                if (elapsed < PacingInterval) {
                    // A running timer is left alone, because drain measures the wait afresh when
                    // it fires.
                    if (!m_pacingTimer->isActive())
                        m_pacingTimer->start(int(PacingInterval - elapsed));
                    return;
                }
            }
        }
        // Removed and time-stamped before the emit, so a receiver that queues more input from its
        // slot finds the queue and the readings up to date.
        const QJsonObject object = m_queue.takeFirst();
        if (isPointer(type)) {
            m_lastPointerAt = m_clock->now();
            if (isButton(type))
                m_lastButtonAt = m_lastPointerAt;
        }
        emit newEvent(object);
    }
}
