/*
 * Takes mouse, hover, wheel and key events while active, has EventManager encode and queue them,
 * and re-emits its newEvent as inputEvent, which is connected to the receiver's sendEvent. Named
 * combinations and typed text enter the same EventManager as key presses and releases, so they
 * share its queue and its record of held keys. Whatever ends input, whether deactivation, loss of
 * focus or the end of control, also has the held button and keys released. m_pressInside ties a
 * drag and its release to the press that began them.
 */
#include "remoteview.h"

#include "keystrokes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

RemoteView::RemoteView(QQuickItem *parent)
    : RemoteView(nullptr, parent)
{
}

RemoteView::RemoteView(MonotonicClock *clock, QQuickItem *parent)
    : QQuickItem(parent)
    , m_eventManager(clock)
    , m_typingTimer((clock ? clock : &MonotonicClock::system())->createTimer([this] { typeNext(); }, true))
{
    // A QQuickItem gets neither mouse buttons nor hover moves until it asks for them.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    connect(&m_eventManager, &EventManager::newEvent, this, &RemoteView::inputEvent);
}

RemoteView::~RemoteView() = default;

void RemoteView::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    emit imageRectChanged();
}

void RemoteView::setActive(bool active)
{
    if (active == m_active)
        return;
    if (!active) {
        // Typing stops before the releases, so no character can be pressed after them. The
        // releases do not depend on m_active, and pacing may let some out after it has turned
        // false.
        dropTyping();
        m_eventManager.releaseAll();
        m_pressInside = false;
    }
    m_active = active;
    emit activeChanged();
}

void RemoteView::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    // Without this the previous receiver would go on getting the input. Disconnecting an empty
    // connection does nothing.
    disconnect(m_forwarding);
    disconnect(m_controlEnding);
    m_videoReceiver = receiver;
    if (receiver) {
        // Direct connections keep the whole path inside the emit, so releases made in
        // onControlEnding reach sendEvent before that slot returns.
        m_forwarding
            = connect(this, &RemoteView::inputEvent, receiver, &VideoReceiver::sendEvent, Qt::DirectConnection);
        m_controlEnding = connect(
            receiver, &VideoReceiver::controlEnding, this, &RemoteView::onControlEnding, Qt::DirectConnection);
    } else {
        m_forwarding = {};
        m_controlEnding = {};
    }
    emit receiverChanged();
}

void RemoteView::onControlEnding()
{
    // The receiver closes the events channel as soon as this returns: what is held
    // goes out now, not after the pacing interval, when nothing could carry it.
    dropTyping();
    m_eventManager.releaseAllNow();
    m_pressInside = false;
}

bool RemoteView::sendKeys(const QString &name)
{
    const QList<int> keys = KeyStrokes::combinationKeys(name);
    if (!m_active || keys.isEmpty())
        return false;
    // Going through keyPress and keyRelease keeps the held keys right: by the end, each key of the
    // combination is no longer recorded as held.
    for (const QJsonObject &object : KeyStrokes::combination(keys)) {
        if (object.value(QLatin1String("type")).toInt() == QEvent::KeyPress)
            m_eventManager.keyPress(object);
        else
            m_eventManager.keyRelease(object);
    }
    return true;
}

QStringList RemoteView::keyCombinationNames() const
{
    return KeyStrokes::combinationNames();
}

bool RemoteView::typeText(const QString &text)
{
    if (!m_active || typing())
        return false;
    const int length = KeyStrokes::typedLength(text);
    if (length == 0 || length > TypingMaxLength)
        return false;
    // The first character is handed over right here, and the timer is started only if more remain.
    // "ab" makes four objects: two go now and two after 20 ms; a single character never starts the
    // timer. The longest text allowed, 4096 characters, takes about 82 seconds.
    m_typingQueue = KeyStrokes::typing(text);
    emit typingChanged();
    typeNext();
    if (typing())
        m_typingTimer->start(TypingInterval);
    return true;
}

QString RemoteView::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

int RemoteView::typedLength(const QString &text) const
{
    return KeyStrokes::typedLength(text);
}

void RemoteView::typeNext()
{
    // typing() holds press and release pairs: the character goes out whole.
    if (m_typingQueue.size() < 2) {
        dropTyping();
        return;
    }
    m_eventManager.keyPress(m_typingQueue.takeFirst());
    m_eventManager.keyRelease(m_typingQueue.takeFirst());
    // The timer is started once per text, so it has to be stopped with the last pair.
    if (m_typingQueue.isEmpty()) {
        m_typingTimer->stop();
        emit typingChanged();
    }
}

bool RemoteView::dropTyping()
{
    m_typingTimer->stop();
    if (m_typingQueue.isEmpty())
        return false;
    m_typingQueue.clear();
    emit typingChanged();
    return true;
}

void RemoteView::stopTyping()
{
    // Only typing that was really cut short causes releases; otherwise the keys the operator is
    // holding stay held.
    if (dropTyping())
        m_eventManager.releaseAll();
}

void RemoteView::keyPressEvent(QKeyEvent *event)
{
    if (!m_active) {
        event->ignore();
        return;
    }
    m_eventManager.keyPress(m_eventManager.keyEventToJson(*event));
    event->accept();
}

void RemoteView::keyReleaseEvent(QKeyEvent *event)
{
    if (!m_active) {
        event->ignore();
        return;
    }
    m_eventManager.keyRelease(m_eventManager.keyEventToJson(*event));
    event->accept();
}

void RemoteView::focusOutEvent(QFocusEvent *event)
{
    // The key releases that follow go to whichever item has the focus next, so they are made up
    // here.
    m_eventManager.releaseAll();
    QQuickItem::focusOutEvent(event);
}

void RemoteView::mousePressEvent(QMouseEvent *event)
{
    if (!m_active) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    // Decided once per press: a drag begun in the picture goes on being sent when it leaves it,
    // with coordinates clamped to the edge, while one begun in the bars sends nothing.
    m_pressInside = m_imageRect.contains(event->position());
    if (m_pressInside)
        m_eventManager.mousePress(m_eventManager.mouseEventToJson(QEvent::MouseButtonPress, event->position(),
            event->button(), event->buttons(), event->modifiers(), m_imageRect));
    // Accepted also in the bars, so the grab stays here and the drag that follows is not
    // taken by an item beneath.
    event->accept();
}

void RemoteView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_active && m_pressInside)
        m_eventManager.mouseMove(m_eventManager.mouseEventToJson(
            QEvent::MouseMove, event->position(), event->button(), event->buttons(), event->modifiers(), m_imageRect));
}

void RemoteView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_active && m_pressInside)
        m_eventManager.mouseRelease(m_eventManager.mouseEventToJson(QEvent::MouseButtonRelease, event->position(),
            event->button(), event->buttons(), event->modifiers(), m_imageRect));
    // Cleared even when nothing was sent, so the next drag depends on its own press.
    m_pressInside = false;
}

void RemoteView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The press and release around the double click are sent as they come; the double
    // click itself means nothing to the terminal.
    event->setAccepted(m_active);
}

void RemoteView::wheelEvent(QWheelEvent *event)
{
    // The event's position only decides whether the wheel counts; the object carries the last
    // pointer position.
    if (!m_active || !m_imageRect.contains(event->position())) {
        event->ignore();
        return;
    }
    m_eventManager.wheel(m_eventManager.wheelEventToJson(*event, m_imageRect));
    event->accept();
}

void RemoteView::hoverMoveEvent(QHoverEvent *event)
{
    // Movement without a button, sent only over the picture; it also keeps the position that wheel
    // objects report current.
    if (m_active && m_imageRect.contains(event->position()))
        m_eventManager.mouseMove(m_eventManager.mouseEventToJson(
            QEvent::MouseMove, event->position(), Qt::NoButton, Qt::NoButton, event->modifiers(), m_imageRect));
}
