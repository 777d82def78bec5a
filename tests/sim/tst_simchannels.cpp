/*
 * Each test starts its own SimServer, connects QWebSocket clients over loopback and checks both
 * ends: the close code the client sees and the lines the server logs. A refusal arrives as a close
 * after a successful upgrade, so a test opens the channel first and looks at the code afterwards.
 * The client can see its channel open before the room holds it, which is why tests that go on to
 * use the room's side wait with QTRY. Server and sockets are locals of the test, while the log is
 * a member emptied before every run.
 */
#include "checkedspy.h"
#include "simserver.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QtTest>

// The receiver channels: admission, the close codes and the runtime faults, with
// real WebSocket clients on loopback.
class TestSimChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void refusal_data();
    void refusal();
    void acceptedChannels_data();
    void acceptedChannels();
    void secondReceiverTakesTheChannel();
    void closingRoomClosesItsChannels();
    void closeChannelOnRequest();
    void closeCodeFault();
    void dropVideoAfterFrames();
    void plainHttpStillWorksBesideChannels();

private:
    // The server is given a pointer to m_log, so the log has to outlive it; tests keep the server
    // in a local, which is destroyed long before this object. Callers check the result for null
    // before using it.
    std::unique_ptr<SimServer> startServer(const SimConfig &config = simTestConfig())
    {
        return startSimServer(config, &m_log);
    }
    QStringList m_log;
};

void TestSimChannels::init()
{
    // Tests search the log for lines, and one left by an earlier row could satisfy the check of a
    // later row.
    m_log.clear();
}

void TestSimChannels::cleanup()
{
    // Runs after a failed row too, when the test function has returned and its server is already
    // destroyed.
    showLogIfFailed(m_log);
}

void TestSimChannels::refusal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("closeCode");

    // QTest stores plain string literals as QString, the type the first two columns declare.
    QTest::addRow("bad token") << "/ws/1234/video/receiver"
                               << "nope" << 4401;
    QTest::addRow("no token") << "/ws/1234/events/receiver" << QString() << 4401;
    // Both the token and the channel are wrong here, and 4401 shows that the token is checked
    // first.
    QTest::addRow("bad token beats bad address") << "/ws/1234/other/receiver"
                                                 << "nope" << 4401;
    // A well-formed address of a room that does not exist gives 4404; the rows below, where the
    // address itself is wrong, give 4400.
    QTest::addRow("unknown room") << "/ws/999/video/receiver" << SimTestToken << 4404;
    QTest::addRow("unknown channel") << "/ws/1234/audio/receiver" << SimTestToken << 4400;
    QTest::addRow("terminal side") << "/ws/1234/video/terminal" << SimTestToken << 4400;
    QTest::addRow("no receiver suffix") << "/ws/1234/video" << SimTestToken << 4400;
    // The path has to match to its very end: one extra slash makes it a bad address.
    QTest::addRow("trailing slash") << "/ws/1234/video/receiver/" << SimTestToken << 4400;
    QTest::addRow("root") << "/" << SimTestToken << 4400;
}

void TestSimChannels::refusal()
{
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(int, closeCode);

    const auto server = startServer();
    QVERIFY(server);
    QWebSocket socket;
    // The server accepts the upgrade and then closes with the code.
    QVERIFY(openChannel(socket, channelUrl(server->httpPort(), path), token));
    QVERIFY(waitDisconnected(socket));
    QCOMPARE(int(socket.closeCode()), closeCode);
    // The two filters together keep the lines that hold both texts; on failure the whole log is
    // printed.
    QVERIFY2(
        !m_log.filter(QStringLiteral("channel refused")).filter(QStringLiteral("close=%1").arg(closeCode)).isEmpty(),
        qPrintable(m_log.join('\n')));
}

void TestSimChannels::acceptedChannels_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addRow("video") << "video";
    QTest::addRow("events") << "events";
    QTest::addRow("data") << "data";
}

void TestSimChannels::acceptedChannels()
{
    QFETCH(QString, channel);
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket socket;
    QVERIFY(openChannel(socket, channelUrl(server->httpPort(), "/ws/1234/" + channel + "/receiver")));
    QTRY_VERIFY_WITH_TIMEOUT(
        server->room("1234")->channel(*SimRoom::channelFromName(channel)) != nullptr, TestWait::Timeout);
    // The client's port differs from run to run, so the line is matched up to the colon before it.
    QVERIFY(!m_log.filter(QStringLiteral("channel open code=1234 channel=%1 peer=127.0.0.1:").arg(channel)).isEmpty());

    // CloseCodeGoingAway is 1001, the number the server has to log as the client's close code.
    socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_log.filter(QStringLiteral("channel closed code=1234 channel=%1 close=1001").arg(channel)).isEmpty(),
        TestWait::Timeout);
    // There is no wait here: once the closing line is in the log, the room must have let go of the
    // channel.
    QVERIFY(server->room("1234")->channel(*SimRoom::channelFromName(channel)) == nullptr);
}

void TestSimChannels::secondReceiverTakesTheChannel()
{
    const auto server = startServer();
    QVERIFY(server);
    const QUrl url = channelUrl(server->httpPort(), "/ws/1234/video/receiver");
    QWebSocket first;
    QWebSocket second;
    QVERIFY(openChannel(first, url));
    QVERIFY(openChannel(second, url));
    QVERIFY(waitDisconnected(first));
    QCOMPARE(int(first.closeCode()), 4409);
    // contains on a QStringList compares whole entries, unlike filter, so the logged line has to
    // be exactly this text.
    QVERIFY(m_log.contains("channel replaced code=1234 channel=video close=4409"));

    // The newcomer holds the channel and gets the video.
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    CheckedSpy frames(&second, &QWebSocket::binaryMessageReceived);
    QVERIFY(frames.isValid());
    // The spy was created after the takeover and wait needs a frame that comes from now on, so
    // frames sent earlier cannot satisfy it.
    QVERIFY(frames.wait(TestWait::Timeout));
}

void TestSimChannels::closingRoomClosesItsChannels()
{
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket video;
    QWebSocket events;
    QWebSocket data;
    QVERIFY(openChannel(video, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    QVERIFY(openChannel(data, channelUrl(server->httpPort(), "/ws/1234/data/receiver")));
    // The client's side being open is not enough: closeRoom could run before the room holds the
    // channel and miss it.
    QTRY_VERIFY_WITH_TIMEOUT(server->room("1234")->channel(SimChannel::Data) != nullptr, TestWait::Timeout);

    QVERIFY(server->closeRoom("1234"));
    for (QWebSocket *socket : { &video, &events, &data }) {
        QVERIFY(waitDisconnected(*socket));
        QCOMPARE(int(socket->closeCode()), 4404);
    }
    // A closed room refuses new channels as unknown.
    QWebSocket late;
    // The upgrade succeeds even now, and the refusal follows as a close, as for the unknown room
    // in refusal_data.
    QVERIFY(openChannel(late, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(waitDisconnected(late));
    QCOMPARE(int(late.closeCode()), 4404);
}

void TestSimChannels::closeChannelOnRequest()
{
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket events;
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    QTRY_VERIFY_WITH_TIMEOUT(server->room("1234")->channel(SimChannel::Events) != nullptr, TestWait::Timeout);
    // false means there was nothing to close. The events channel stays open through this call, or
    // the next one could not return true.
    QVERIFY(!server->closeChannel("1234", SimChannel::Video, 4409)); // not open
    QVERIFY(server->closeChannel("1234", SimChannel::Events, 4409));
    QVERIFY(waitDisconnected(events));
    QCOMPARE(int(events.closeCode()), 4409);
    QVERIFY(m_log.contains("channel close code=1234 channel=events close=4409"));
}

void TestSimChannels::closeCodeFault()
{
    SimConfig config = simTestConfig();
    // A replaced receiver gets 4409 too, but nobody else connects to the video here, so the code
    // can come from this setting alone.
    config.closeCode = 4409;
    const auto server = startServer(config);
    QVERIFY(server);
    QWebSocket video;
    QVERIFY(openChannel(video, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(waitDisconnected(video));
    QCOMPARE(int(video.closeCode()), 4409);
    // Other channels are not affected.
    QWebSocket events;
    QVERIFY(openChannel(events, channelUrl(server->httpPort(), "/ws/1234/events/receiver")));
    // Showing that nothing happens takes a wait; qWait runs the event loop, so a close arriving
    // within 200 ms would change the state checked next.
    QTest::qWait(200);
    QCOMPARE(events.state(), QAbstractSocket::ConnectedState);
}

void TestSimChannels::dropVideoAfterFrames()
{
    SimConfig config = simTestConfig();
    config.dropVideoAfter = 3;
    config.fps = 30;
    const auto server = startServer(config);
    QVERIFY(server);
    // A new tick of the clock guarantees changed cells even on a still screen.
    QWebSocket video;
    // Connected before the channel opens, so that frames arriving during openChannel are counted
    // too.
    CheckedSpy frames(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(frames.isValid());
    QVERIFY(openChannel(video, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(waitDisconnected(video));
    // Exactly three: the abort must neither overtake the third frame nor let a fourth through.
    QCOMPARE(int(frames.size()), 3);
    // An abort, not a close: no closing handshake, so no server close code.
    QVERIFY(int(video.closeCode()) < 4000);
    QVERIFY(!m_log.filter("channel drop code=1234 channel=video frames=3").isEmpty());

    // The fault applies to each connection; the API drops on demand too.
    config.dropVideoAfter = 0;
    // Applied to the running server: 0 turns the automatic drop off, so the next connection lasts
    // until dropVideo ends it.
    server->setConfig(config);
    QWebSocket again;
    CheckedSpy more(&again, &QWebSocket::binaryMessageReceived);
    QVERIFY(openChannel(again, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(more.wait(TestWait::Timeout));
    QVERIFY(server->dropVideo("1234"));
    QVERIFY(waitDisconnected(again));
    QVERIFY(int(again.closeCode()) < 4000);
    // With the only video channel gone, a second drop has nothing to act on and says so.
    QVERIFY(!server->dropVideo("1234"));
}

void TestSimChannels::plainHttpStillWorksBesideChannels()
{
    // Upgrades and lookups share one port; an open channel must not disturb lookups.
    const auto server = startServer();
    QVERIFY(server);
    QWebSocket video;
    QVERIFY(openChannel(video, channelUrl(server->httpPort(), "/ws/1234/video/receiver")));
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, server->httpPort());
    QVERIFY(http.waitForConnected(TestWait::Timeout));
    // A request written by hand on a plain socket; the empty line at its end completes it.
    http.write("GET /rooms/1234 HTTP/1.1\r\nAuthorization: Bearer " + SimTestToken.toUtf8() + "\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(http.bytesAvailable() > 0, TestWait::Timeout);
    // The reply may arrive in pieces, so its start alone is checked; the space after 200 closes
    // the status code.
    QVERIFY(http.readAll().startsWith("HTTP/1.1 200 "));
    QCOMPARE(video.state(), QAbstractSocket::ConnectedState);
}

QTEST_MAIN(TestSimChannels)
#include "tst_simchannels.moc"
