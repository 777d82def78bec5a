/*
 * Runs a simulated server in each test and speaks to it over real WebSockets, in both directions
 * of the events channel. Operator input goes out as JSON messages; the tests wait for the server's
 * log line as the sign that a message was handled, and then read the room's screen object
 * directly. A gesture started on the server comes back as messages that a spy collects and the
 * test decodes. The collected log lives in the fixture and is emptied before each test.
 */
#include "checkedspy.h"
#include "simserver.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The events channel: the operator's input reaching the terminal's screen, and the
// cashier's gesture coming back in the same format.
class TestSimEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void inputIsLoggedAndApplied();
    void effectShowsInTheNextFrames();
    void malformedMessages_data();
    void malformedMessages();
    void cashierGesture();
    void gestureWithoutEventsChannel();
    void periodicGesture();
    void dropEventsAfter();

private:
    // The server gets a pointer to m_log, so it must go before the fixture does; each test keeps
    // it in a local variable. Callers check the result with QVERIFY before using it.
    std::unique_ptr<SimServer> startServer(const SimConfig &config = simTestConfig())
    {
        return startSimServer(config, &m_log);
    }
    static void sendObject(QWebSocket &socket, const QJsonObject &object)
    {
        socket.sendBinaryMessage(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    QStringList m_log;
};

void TestSimEvents::init()
{
    // One object serves every test and data row, so without this a line from an earlier row could
    // satisfy a later check.
    m_log.clear();
}

void TestSimEvents::cleanup()
{
    showLogIfFailed(m_log);
}

void TestSimEvents::inputIsLoggedAndApplied()
{
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket events;
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    const PosScreen &screen = server->room("1234")->screen();
    const QPoint pay = screen.toWire(screen.buttonRect(QStringLiteral("Оплата")).center());

    const QJsonObject press { { "type", 2 }, { "button", 1 }, { "buttons", 1 }, { "x", pay.x() }, { "y", pay.y() },
        { "modifiers", 0 } };
    sendObject(events, press);
    // The log has to repeat the message in compact form. QJsonObject keeps its members sorted by
    // key, so writing the same object again gives the same bytes that were sent.
    const QString expected = QStringLiteral("event code=1234 json=")
        + QString::fromUtf8(QJsonDocument(press).toJson(QJsonDocument::Compact));
    // The two screen checks below do not wait, so they rely on the press having been applied by
    // the time its log line is seen.
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(expected), TestWait::Timeout);
    QCOMPARE(screen.pressedButton(), QStringLiteral("Оплата"));
    QCOMPARE(screen.statusText(), QStringLiteral("Нажата кнопка «Оплата»"));

    sendObject(events,
        { { "type", 3 }, { "button", 1 }, { "buttons", 0 }, { "x", pay.x() }, { "y", pay.y() }, { "modifiers", 0 } });
    // The input goes "5", then "56", and the key with empty text takes the last character off
    // again, leaving "5". The type 7 message also carries the text "5" but must add nothing.
    sendObject(events, { { "type", 6 }, { "key", 0x35 }, { "text", "5" }, { "modifiers", 0 } });
    sendObject(events, { { "type", 7 }, { "key", 0x35 }, { "text", "5" }, { "modifiers", 0 } });
    sendObject(events, { { "type", 6 }, { "key", 0x36 }, { "text", "6" }, { "modifiers", 0 } });
    sendObject(events, { { "type", 6 }, { "key", 0x01000003 }, { "text", "" }, { "modifiers", 0 } });
    // Six lines: the press above plus the five messages just sent. The count tells that the last
    // key has arrived before the screen is read.
    QTRY_COMPARE_WITH_TIMEOUT(
        int(m_log.filter(QRegularExpression("^event code=1234 json=\\{")).size()), 6, TestWait::Timeout);
    QVERIFY(screen.pressedButton().isEmpty());
    QCOMPARE(screen.inputText(), QStringLiteral("5"));
}

void TestSimEvents::effectShowsInTheNextFrames()
{
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket video;
    QWebSocket events;
    CheckedSpy frames(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(frames.isValid());
    QVERIFY(openChannel(video, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    QVERIFY(frames.wait(TestWait::Timeout)); // the whole screen

    const PosScreen &screen = server->room("1234")->screen();
    const QRect button = screen.buttonRect(QStringLiteral("Отмена"));
    const QPoint wire = screen.toWire(button.center());
    // Frames up to here are left out, because the whole-screen frame contains the button anyway
    // and would pass the check without a redraw. With one frame received, the search starts at
    // index 1.
    const int seen = frames.size();
    sendObject(events,
        { { "type", 2 }, { "button", 1 }, { "buttons", 1 }, { "x", wire.x() }, { "y", wire.y() }, { "modifiers", 0 } });

    bool buttonSent = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i = seen; i < frames.size() && !buttonSent; ++i) {
                for (const FrameRect &rect : frameRects(frames.at(i).at(0).toByteArray())) {
                    // Rectangles are in screen pixels, so the button's own centre is used here and
                    // not the wire point. One rectangle that covers the centre is enough.
                    if (QRect(QPoint(rect.x, rect.y), rect.image.size()).contains(button.center()))
                        buttonSent = true;
                }
            }
            return buttonSent;
        },
        TestWait::Timeout));
}

// The logged column is a whole line, and its sizes are those of the input: {type:2 has 7 bytes,
// [2,3] has 5, and {"type":2} has 10 characters.
void TestSimEvents::malformedMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("logged");

    QTest::addRow("not json") << QByteArray("{type:2") << true << "event invalid code=1234 bytes=7";
    QTest::addRow("json array") << QByteArray("[2,3]") << true << "event invalid code=1234 bytes=5";
    QTest::addRow("text message") << QByteArray("{\"type\":2}") << false
                                  << "event ignored code=1234 kind=text chars=10";
    // Well-formed JSON of a type that leaves the screen unchanged is logged like any other event,
    // not as invalid.
    QTest::addRow("unused type") << QByteArray("{\"type\":4,\"x\":5}") << true
                                 << "event code=1234 json={\"type\":4,\"x\":5}";
}

void TestSimEvents::malformedMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, binary);
    QFETCH(QString, logged);
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket events;
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    if (binary)
        events.sendBinaryMessage(message);
    else
        events.sendTextMessage(QString::fromUtf8(message));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(logged), TestWait::Timeout);
    QCOMPARE(server->room("1234")->screen().statusText(), QStringLiteral("Касса готова к работе"));
    QCOMPARE(events.state(), QAbstractSocket::ConnectedState);
}

void TestSimEvents::cashierGesture()
{
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket events;
    CheckedSpy received(&events, &QWebSocket::binaryMessageReceived);
    QVERIFY(received.isValid());
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    // The client can see the channel open before the server has registered it, and a gesture
    // started in that gap would be refused for lack of an events channel.
    QTRY_VERIFY_WITH_TIMEOUT(server->room("1234")->channel(SimChannel::Events) != nullptr, TestWait::Timeout);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(server->playCashierGesture("1234"));
    QTRY_COMPARE_WITH_TIMEOUT(int(received.size()), 7, TestWait::Timeout);
    // Taken as soon as the seventh message is seen. Six gaps of 100 ms make 600 ms, so the lower
    // bound of 550 leaves 50 ms of slack.
    const qint64 elapsed = clock.elapsed();

    const PosScreen &screen = server->room("1234")->screen();
    QList<QJsonObject> objects;
    for (const QList<QVariant> &arguments : std::as_const(received)) {
        const QByteArray bytes = arguments.at(0).toByteArray();
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        QVERIFY(document.isObject());
        QCOMPARE(document.toJson(QJsonDocument::Compact), bytes); // compact JSON
        objects << document.object();
        // A missing or non-numeric coordinate becomes -1 and fails the range check.
        const int x = document.object().value("x").toInt(-1);
        const int y = document.object().value("y").toInt(-1);
        QVERIFY(x >= 0 && x <= 65535 && y >= 0 && y <= 65535);
    }
    QCOMPARE(objects.first().value("type").toInt(), 2);
    QCOMPARE(objects.first().value("buttons").toInt(), 1);
    for (int i = 1; i < 6; ++i) {
        QCOMPARE(objects.at(i).value("type").toInt(), 5);
        QCOMPARE(objects.at(i).value("buttons").toInt(), 1);
    }
    QCOMPARE(objects.last().value("type").toInt(), 3);
    QCOMPARE(objects.last().value("buttons").toInt(), 0);
    // The press lands on the discount button, and the moves go somewhere.
    const QPoint start = screen.fromWire(objects.first().value("x").toInt(), objects.first().value("y").toInt());
    QVERIFY(screen.buttonRect(QStringLiteral("Скидка")).contains(start));
    QVERIFY(objects.last().value("x").toInt() > objects.first().value("x").toInt());
    // Spaced about 100 ms apart: six gaps.
    QVERIFY2(elapsed >= 550, qPrintable(QString::number(elapsed)));

    QCOMPARE(int(m_log.filter(QRegularExpression("^gesture code=1234 json=\\{")).size()), 7);
    QVERIFY(m_log.contains("gesture start code=1234 steps=7"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains("gesture done code=1234"), TestWait::Timeout);
    // The cashier's touch acts on the terminal, without the operator's pointer.
    QCOMPARE(screen.statusText(), QStringLiteral("Нажата кнопка «Скидка»"));
    QVERIFY(!screen.pointerShown());
}

void TestSimEvents::gestureWithoutEventsChannel()
{
    const auto server = startServer();
    QVERIFY(server);
    QVERIFY(!server->playCashierGesture("1234"));
    QVERIFY(m_log.contains("gesture skipped code=1234 reason=no-events-channel"));
    QVERIFY(!server->playCashierGesture("999"));
}

void TestSimEvents::periodicGesture()
{
    SimConfig config = simTestConfig();
    config.cashierGestureEverySec = 1;
    const auto server = startServer(config);
    QVERIFY(server);
    QWebSocket events;
    CheckedSpy received(&events, &QWebSocket::binaryMessageReceived);
    QVERIFY(received.isValid());
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    // Nothing calls playCashierGesture here; the one-second setting has to start it. A second
    // round may already have begun, so seven is a minimum. The first message must still be a
    // press.
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= 7, 2 * TestWait::Timeout);
    QCOMPARE(QJsonDocument::fromJson(received.first().at(0).toByteArray()).object().value("type").toInt(), 2);
}

void TestSimEvents::dropEventsAfter()
{
    SimConfig config = simTestConfig();
    // The limit applies to one connection at a time: the second pass gets through its first event
    // again, and the log again says events=2.
    config.dropEventsAfter = 2;
    const auto server = startServer(config);
    QVERIFY(server);
    // Each connection is cut after its second event, with no close frame.
    for (int connection = 0; connection < 2; ++connection) {
        QWebSocket events;
        QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
        sendObject(events, { { "type", 6 }, { "key", 0x35 }, { "text", "5" }, { "modifiers", 0 } });
        // Gives the server time to act on the first event, so that the state check would notice a
        // cut made one event early.
        QTest::qWait(300);
        QCOMPARE(events.state(), QAbstractSocket::ConnectedState);
        sendObject(events, { { "type", 7 }, { "key", 0x35 }, { "text", "5" }, { "modifiers", 0 } });
        QVERIFY(waitDisconnected(events));
        // The log is not cleared between passes, so the count is 1 after the first cut and 2 after
        // the second.
        QCOMPARE(
            int(m_log.filter(QStringLiteral("channel drop code=1234 channel=events events=2")).size()), connection + 1);
    }
}

QTEST_MAIN(TestSimEvents)
#include "tst_simevents.moc"
