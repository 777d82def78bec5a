/*
 * Drives a RemoteView in a real window with synthetic mouse, wheel and key events and checks the
 * JSON objects it emits. init() builds a fresh window, view and hand-driven clock for each test
 * and collects the view's inputEvent objects in m_sent. settle() moves the clock on so that paced
 * objects leave, then hands over what was collected. The last test goes further and follows the
 * objects through two real receivers to a loopback server that records them per channel.
 */
#include "checkedspy.h"
#include "manualmonotonicclock.h"
#include "receiversettings.h"
#include "remoteview.h"
#include "secretstore.h"
#include "testwait.h"
#include "videoreceiver.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace {

// A 16:9 picture letterboxed in a 1000 × 1000 view: bars above and below. The view sits
// inside a larger window so that a drag can leave it and still be in the window.
const QRectF pictureRect(0, 218.75, 1000, 562.5);
// Leaves 100 pixels free on the left and right of the view and 50 above and below, the room a drag
// needs to leave the view.
const QSize windowSize(1200, 1100);
const QPointF viewOffset(100, 50);

/// Window position of a point given in view coordinates.
QPoint at(int x, int y)
{
    return QPoint(x, y) + viewOffset.toPoint();
}

// The picture spans y from 218.75 to 781.25, so 500 is halfway down. Half of 65535 is 32767.5,
// which arrives as 32767.
const QPoint centre = at(500, 500); // (32767, 32767) in frame coordinates
const QPoint topBar = at(500, 100);
const QPoint bottomBar = at(500, 900);

/// Parent of the capture item; catches the keys the item lets pass.
class KeyCatcher : public QQuickItem
{
public:
    using QQuickItem::QQuickItem;
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting the event stops it here, so a key found in this list was let pass by the
        // focused item below.
        keys.append(event->key());
        event->accept();
    }
};

/// The session server's side of a receiver, reduced to what carries input: a room lookup
/// over HTTP and the WebSocket channels, all on loopback. Every binary message on an
/// events channel is recorded per channel, in arrival order.
class LoopbackSession : public QObject
{
public:
    LoopbackSession()
        : m_webSockets(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode)
    {
        // No port is given, so the system picks a free one; serverUrl() and the reply body read
        // the ports after this.
        m_http.listen(QHostAddress::LocalHost);
        m_webSockets.listen(QHostAddress::LocalHost);
        connect(&m_http, &QTcpServer::newConnection, this, &LoopbackSession::onHttpConnection);
        connect(&m_webSockets, &QWebSocketServer::newConnection, this, &LoopbackSession::onWebSocket);
    }

    bool listening() const { return m_http.isListening() && m_webSockets.isListening(); }
    QString serverUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_http.serverPort()); }
    int eventChannels() const { return int(m_events.size()); }
    // A channel that has not been opened yet gives an empty list, which lets a test poll it safely
    // before the connection arrives.
    QList<QJsonObject> events(int channel) const { return m_events.value(channel); }

private:
    void onHttpConnection()
    {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_http.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request can arrive in pieces. Peeking leaves the bytes in place, so the check
                // is repeated on the next readyRead until the blank line that ends the headers is
                // there.
                if (!socket->canReadLine() || !socket->peek(8192).contains("\r\n\r\n"))
                    return;
                const QString base = QStringLiteral("ws://127.0.0.1:%1/").arg(m_webSockets.serverPort());
                const QByteArray body = QJsonDocument(QJsonObject {
                                                          { "ws_video", base + "video" },
                                                          { "ws_events", base + "events" },
                                                          { "ws_data", base + "data" },
                                                          { "udp_token", "token" },
                                                          { "type_connection", "websocket" },
                                                      })
                                            .toJson(QJsonDocument::Compact);
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes after the pending reply has been written, as the Connection: close header
                // announces.
                socket->disconnectFromHost();
            });
        }
    }

    void onWebSocket()
    {
        while (QWebSocket *accepted = m_webSockets.nextPendingConnection()) {
            // The server hands the socket over; video channels are only held open.
            m_sockets.emplace_back(accepted);
            // The plain pointer stays good when the vector grows, since the vector moves the
            // owning pointers and not the sockets.
            QWebSocket *socket = m_sockets.back().get();
            if (!socket->requestUrl().path().startsWith(QLatin1String("/events")))
                continue;
            // Taken before the append, so it is the index of the new list. Channels are thus
            // numbered in the order in which the server takes them.
            const int channel = int(m_events.size());
            m_events.append(QList<QJsonObject>());
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this, channel](const QByteArray &message) {
                m_events[channel].append(QJsonDocument::fromJson(message).object());
            });
        }
    }

    QTcpServer m_http;
    QWebSocketServer m_webSockets;
    QList<QList<QJsonObject>> m_events;
    // Declared last and so destroyed first: the sockets' handlers write to m_events, which has to
    // outlive them.
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
};

} // namespace

class TestRemoteView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inactiveIgnoresInput();
    void inactiveLetsKeysPass();
    void letterboxPressSendsNothing();
    void dragOutOfPicturePinned();
    void deactivateWhileHeld();
    void hoverSendsMotion();
    void doubleClickSwallowed();
    void wheelUsesLastPosition();
    void keysNeedFocus();
    void focusLossReleasesKeys();
    void imageRectNotifiesOnChange();
    void forwardsToOneReceiver();

private:
    /// Lets every paced object out and returns what left since the last call.
    QList<QJsonObject> settle()
    {
        // The view takes its time from this clock, so no real waiting is needed. The exchange also
        // empties m_sent, and the next call starts from nothing.
        m_clock->advance(1000);
        return std::exchange(m_sent, {});
    }
    void sendWheel(const QPoint &position)
    {
        // Carries one step of -120 as the angle and an empty pixel delta, which is why the wheel
        // test expects delta_x and delta_y of 0.
        QWheelEvent event(position, m_window->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window.get(), &event);
    }
    /// The pointer gets to a place before it presses there (QTest would move it anyway).
    void hoverTo(const QPoint &position)
    {
        QTest::mouseMove(m_window.get(), position);
        // Throws away the hover's motion, and anything else still collected, so that a test counts
        // from the press on.
        settle();
    }
    void click(const QPoint &position)
    {
        hoverTo(position);
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, position);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, position);
    }

    // Declared before the window, because the view holds a plain pointer to the clock and must be
    // destroyed first.
    std::unique_ptr<ManualMonotonicClock> m_clock;
    std::unique_ptr<QQuickWindow> m_window;
    KeyCatcher *m_catcher = nullptr; // owned by the window's content item
    RemoteView *m_view = nullptr; // owned by m_catcher
    QQuickItem *m_other = nullptr; // a focusable sibling, owned by m_catcher
    QList<QJsonObject> m_sent;
};

void TestRemoteView::init()
{
    m_clock = std::make_unique<ManualMonotonicClock>();
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(windowSize);
    // The catcher is the parent of the view, so a key event the view ignores travels up to it.
    m_catcher = new KeyCatcher(m_window->contentItem());
    m_catcher->setSize(windowSize);
    m_other = new QQuickItem(m_catcher);
    m_view = new RemoteView(m_clock.get(), m_catcher);
    m_view->setPosition(viewOffset);
    m_view->setSize(QSizeF(1000, 1000));
    m_view->setImageRect(pictureRect);
    // The view is new in each test, so this connection goes with it and objects are not collected
    // twice.
    connect(m_view, &RemoteView::inputEvent, this, [this](const QJsonObject &object) { m_sent.append(object); });
    m_window->show();
    m_window->requestActivate();
    // Key events and focus depend on the window being active, so a test does not start before
    // that.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Qt drops a move to where the pointer already is, and QTest's pointer outlives a
    // test function: start every test from the same corner.
    QTest::mouseMove(m_window.get(), QPoint(1, 1));
    m_sent.clear();
}

void TestRemoteView::cleanup()
{
    m_window.reset(); // the items and their timers go before the clock
    m_clock.reset();
    m_sent.clear();
}

void TestRemoteView::inactiveIgnoresInput()
{
    // The view has not been activated since init(), so this covers its initial state. The click
    // must not take the focus either.
    QTest::mouseMove(m_window.get(), at(400, 400));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    sendWheel(centre);
    QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::keyClick(m_window.get(), Qt::Key_A);
    QCOMPARE(settle(), {});
    QVERIFY(!m_view->hasActiveFocus());
}

void TestRemoteView::inactiveLetsKeysPass()
{
    m_view->setActive(true);
    click(centre);
    QVERIFY(m_view->hasActiveFocus());
    QCOMPARE(settle().size(), 2);

    // Switching off leaves the focus where it is. The key therefore still reaches the view first,
    // and the catcher sees it because the view lets it pass.
    m_view->setActive(false);
    QVERIFY(m_view->hasActiveFocus());
    QTest::keyClick(m_window.get(), Qt::Key_B);
    QCOMPARE(settle(), {});
    QCOMPARE(m_catcher->keys, QList<int> { Qt::Key_B });
}

void TestRemoteView::letterboxPressSendsNothing()
{
    m_view->setActive(true);
    // The press in the bar takes the focus but begins no drag on the remote side. The moves across
    // the picture and the release belong to that press, so they stay unsent as well.
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, topBar);
    QVERIFY(m_view->hasActiveFocus());
    QTest::mouseMove(m_window.get(), centre);
    QTest::mouseMove(m_window.get(), at(600, 600));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, at(600, 600));
    QCOMPARE(settle(), {});
}

void TestRemoteView::dragOutOfPicturePinned()
{
    m_view->setActive(true);
    hoverTo(centre);
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    // Each step of the clock lets the paced motion out before the next event, so both moves can be
    // told apart in the result.
    m_clock->advance(200);
    // This is x = 60 in the window, left of the view but still inside the window. x is pinned to 0
    // while y stays at 32767.
    QTest::mouseMove(m_window.get(), at(-40, 500));
    m_clock->advance(200);
    // Beyond the right and the lower edge of the picture at once, so both coordinates are pinned
    // to 65535.
    QTest::mouseMove(m_window.get(), at(1050, 1020));
    m_clock->advance(200);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, at(1050, 1020));

    const QList<QJsonObject> sent = settle();
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent[0],
        (QJsonObject {
            { "type", 2 }, { "button", 1 }, { "buttons", 1 }, { "x", 32767 }, { "y", 32767 }, { "modifiers", 0 } }));
    QCOMPARE(sent[1],
        (QJsonObject {
            { "type", 5 }, { "button", 0 }, { "buttons", 1 }, { "x", 0 }, { "y", 32767 }, { "modifiers", 0 } }));
    QCOMPARE(sent[2],
        (QJsonObject {
            { "type", 5 }, { "button", 0 }, { "buttons", 1 }, { "x", 65535 }, { "y", 65535 }, { "modifiers", 0 } }));
    // The release carries the pinned position too, with its own button named and no button left in
    // the mask.
    QCOMPARE(sent[3],
        (QJsonObject {
            { "type", 3 }, { "button", 1 }, { "buttons", 0 }, { "x", 65535 }, { "y", 65535 }, { "modifiers", 0 } }));
}

void TestRemoteView::deactivateWhileHeld()
{
    CheckedSpy activeSpy(m_view, &RemoteView::activeChanged);
    QVERIFY(activeSpy.isValid());
    m_view->setActive(true);
    // Setting the same state again must not emit the signal, hence a count of one.
    m_view->setActive(true);
    QCOMPARE(activeSpy.size(), 1);

    hoverTo(at(250, 500));
    QTest::mousePress(m_window.get(), Qt::RightButton, Qt::ShiftModifier, at(250, 500));
    m_clock->advance(200);
    QTest::mouseMove(m_window.get(), at(300, 600));
    QCOMPARE(settle().size(), 2);

    // Switching off sends the release by itself, with the position and Shift of the press: 250 of
    // 1000 gives 16383.75, sent as 16383. The later move to (300, 600) does not show in it.
    m_view->setActive(false);
    QCOMPARE(activeSpy.size(), 2);
    QCOMPARE(settle(),
        (QList<QJsonObject> { QJsonObject { { "type", 3 }, { "button", 2 }, { "buttons", 0 }, { "x", 16383 },
            { "y", 32767 }, { "modifiers", 0x02000000 } } }));

    // Control back on before the button comes up: that release belongs to a press the
    // terminal has already seen released.
    m_view->setActive(true);
    QTest::mouseRelease(m_window.get(), Qt::RightButton, Qt::NoModifier, at(300, 600));
    QCOMPARE(settle(), {});
    // Ten pixels further on, because a move to the pointer's present place would be dropped by Qt
    // and prove nothing.
    QTest::mouseMove(m_window.get(), at(310, 600)); // hover again: the grab ended with the release
    QCOMPARE(settle().size(), 1);
}

void TestRemoteView::hoverSendsMotion()
{
    m_view->setActive(true);
    QTest::mouseMove(m_window.get(), topBar);
    QCOMPARE(settle(), {});
    QTest::mouseMove(m_window.get(), centre);
    QCOMPARE(settle(),
        (QList<QJsonObject> { QJsonObject {
            { "type", 5 }, { "button", 0 }, { "buttons", 0 }, { "x", 32767 }, { "y", 32767 }, { "modifiers", 0 } } }));
    // Leaving the picture for the bar is silent, like entering through it, and hovering alone does
    // not take the focus.
    QTest::mouseMove(m_window.get(), bottomBar);
    QCOMPARE(settle(), {});
    QVERIFY(!m_view->hasActiveFocus());
}

void TestRemoteView::doubleClickSwallowed()
{
    m_view->setActive(true);
    hoverTo(centre);
    QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QList<int> types;
    for (const QJsonObject &object : settle())
        types.append(object.value("type").toInt());
    // Two plain clicks, as press and release twice. The extra double-click event that Qt delivers
    // adds no fifth object.
    QCOMPARE(types, (QList<int> { 2, 3, 2, 3 }));
}

void TestRemoteView::wheelUsesLastPosition()
{
    m_view->setActive(true);
    QTest::mouseMove(m_window.get(), topBar); // enters the view in the bar
    // The pointer has not been over the picture yet, so there is no last position to send and the
    // wheel is dropped.
    sendWheel(topBar);
    QCOMPARE(settle(), {});

    QTest::mouseMove(m_window.get(), centre);
    // This point lies in the picture and would give x = 6553, but the object is expected with the
    // centre, the place of the last motion.
    sendWheel(at(100, 700));
    const QList<QJsonObject> sent = settle();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1],
        (QJsonObject { { "type", 31 }, { "angle_x", 0 }, { "angle_y", -120 }, { "inverted", false }, { "delta_x", 0 },
            { "delta_y", 0 }, { "phase", 0 }, { "x", 32767 }, { "y", 32767 } }));
}

void TestRemoteView::keysNeedFocus()
{
    m_view->setActive(true);
    // The view is active but has not been clicked, and being active alone does not bring it the
    // keys.
    QTest::keyClick(m_window.get(), Qt::Key_A);
    QCOMPARE(settle(), {});

    click(centre);
    QCOMPARE(settle().size(), 2);
    QTest::keyPress(m_window.get(), Qt::Key_A, Qt::NoModifier);
    QTest::keyRelease(m_window.get(), Qt::Key_A, Qt::NoModifier);
    QCOMPARE(settle(),
        (QList<QJsonObject> {
            QJsonObject { { "type", 6 }, { "key", 65 }, { "modifiers", 0 }, { "text", "a" } },
            QJsonObject { { "type", 7 }, { "key", 65 }, { "modifiers", 0 }, { "text", "a" } },
        }));
    // Keys that were sent on are also consumed, so the parent must not see them.
    QVERIFY(m_catcher->keys.isEmpty());
}

void TestRemoteView::focusLossReleasesKeys()
{
    m_view->setActive(true);
    click(centre);
    QCOMPARE(settle().size(), 2);
    QTest::keyPress(m_window.get(), Qt::Key_A, Qt::ShiftModifier); // Shift goes down first
    const QList<QJsonObject> presses = settle();
    QCOMPARE(presses.size(), 2);

    // No key has been released by the test, so the releases that follow come from the loss of
    // focus.
    m_other->forceActiveFocus();
    QVERIFY(!m_view->hasActiveFocus());
    const QList<QJsonObject> releases = settle();
    QCOMPARE(releases.size(), 2);
    // Works on a copy of each press: with the type turned from 6 to 7 it must match a release in
    // every other field. The order of the releases is left open.
    for (QJsonObject press : presses) {
        press["type"] = 7;
        QVERIFY(releases.contains(press));
    }
}

void TestRemoteView::imageRectNotifiesOnChange()
{
    CheckedSpy spy(m_view, &RemoteView::imageRectChanged);
    QVERIFY(spy.isValid());
    m_view->setImageRect(QRectF(10, 20, 300, 400));
    // The same rectangle a second time is no change, so one signal is expected for the two calls.
    m_view->setImageRect(QRectF(10, 20, 300, 400));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(m_view->imageRect(), QRectF(10, 20, 300, 400));
}

void TestRemoteView::forwardsToOneReceiver()
{
    LoopbackSession session;
    QVERIFY(session.listening());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Kept in the temporary folder so that the test neither reads nor changes settings stored
    // elsewhere. The folder is declared first and so outlives the settings.
    ReceiverSettings settings(dir.filePath("receiver.ini"), nullptr);
    settings.setServerUrl(session.serverUrl());
    settings.setToken("secret");

    // Two clients, each with control on; the first one's events arrive on channel 0.
    VideoReceiver first(&settings);
    VideoReceiver second(&settings);
    // The first client is connected with control on before the second begins, which ties the first
    // to channel 0 and the second to channel 1.
    for (VideoReceiver *receiver : { &first, &second }) {
        receiver->connectVideo("room");
        QTRY_VERIFY_WITH_TIMEOUT(receiver->isConnected(), TestWait::Timeout);
        receiver->setControlEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(receiver->controlEnabled(), TestWait::Timeout);
    }
    QCOMPARE(session.eventChannels(), 2);

    // A marker sent straight through a client arrives after everything it sent before,
    // so once it is there the channel holds all it will get.
    int markers = 0;
    const auto deliveredTo = [&](VideoReceiver &receiver, int channel) {
        // The counter makes each marker unique; otherwise the search would be satisfied by one
        // from an earlier call.
        const QJsonObject marker { { "marker", ++markers } };
        receiver.sendEvent(marker);
        // A marker that does not arrive in time gives a list that matches none of the expected
        // ones, so the comparison at the call fails.
        if (!QTest::qWaitFor([&] { return session.events(channel).contains(marker); }, TestWait::Timeout))
            return QList<int> { -1 };
        const QList<QJsonObject> got = session.events(channel);
        QList<int> types;
        // Markers show as 0. The channel is not cleared between calls, so a list holds the whole
        // history, earlier markers included.
        for (const QJsonObject &object : got)
            types.append(object.contains("marker") ? 0 : object.value("type").toInt());
        return types;
    };

    m_view->setActive(true);
    // Done before a receiver is set, so this motion reaches neither client. The clicks below stay
    // at the same place, and their lists hold no motion of type 5.
    hoverTo(centre);
    CheckedSpy changed(m_view, &RemoteView::receiverChanged);
    QVERIFY(changed.isValid());
    m_view->setVideoReceiver(&first);
    m_view->setVideoReceiver(&first);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_view->videoReceiver(), &first);
    click(centre);
    // Paced objects have to leave the view before the marker is sent, or the marker could overtake
    // them.
    settle();
    QCOMPARE(deliveredTo(first, 0), (QList<int> { 2, 3, 0 }));

    m_view->setVideoReceiver(&second);
    QCOMPARE(changed.size(), 2);
    click(centre);
    settle();
    QCOMPARE(deliveredTo(second, 1), (QList<int> { 2, 3, 0 }));
    // The first client gained just the new marker, so the click made after the switch did not
    // reach it.
    QCOMPARE(deliveredTo(first, 0), (QList<int> { 2, 3, 0, 0 }));

    m_view->setVideoReceiver(nullptr);
    QCOMPARE(changed.size(), 3);
    click(centre);
    // Without a receiver the view still emits its press and release; the check below shows that
    // they are no longer forwarded to the second client.
    QCOMPARE(settle().size(), 2);
    QCOMPARE(deliveredTo(second, 1), (QList<int> { 2, 3, 0, 0 }));
}

QTEST_MAIN(TestRemoteView)
#include "tst_remoteview.moc"
