// A channel opened again and again reports only what happened on its latest
// connection: a real WebSocket server on loopback closes, breaks and accepts.
#include "channelsocket.h"
#include "checkedspy.h"
#include "testwait.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocketServer>

#include <memory>
#include <vector>

// Each test plays both ends: a ChannelSocket is the client, and the test closes, aborts or writes
// on the server's end through serverSide().
class TestChannelSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closeCodeOfThisConnectionOnly_data();
    void closeCodeOfThisConnectionOnly();
    void ownCloseHasNoPeerCode();
    void reconnectKeepsTheSocket();
    void refusedAttemptEndsOnce();
    void resetReportsNothing();
    void closeCodes_data();
    void closeCodes();

private:
    /// Opens the channel and waits until the server holds the connection.
    bool connectChannel(ChannelSocket &channel, bool fresh = true);
    // The newest accepted connection, or null before the first. Earlier ones stay in the list
    // until cleanup(), so this is the current peer only after connectChannel() has returned true.
    QWebSocket *serverSide() const { return m_accepted.empty() ? nullptr : m_accepted.back().get(); }

    std::unique_ptr<QWebSocketServer> m_server;
    // Owns the sockets: nextPendingConnection() leaves their deletion to the caller.
    std::vector<std::unique_ptr<QWebSocket>> m_accepted;
};

void TestChannelSocket::init()
{
    m_server = std::make_unique<QWebSocketServer>(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free one; connectChannel() asks the server which it was.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
        // One signal may find several connections waiting, so the queue is emptied each time.
        while (QWebSocket *socket = m_server->nextPendingConnection())
            m_accepted.emplace_back(socket);
    });
}

void TestChannelSocket::cleanup()
{
    // The list must start empty for the next test, since connectChannel() counts in it and
    // serverSide() takes its last entry.
    m_accepted.clear();
    m_server.reset();
}

// With fresh set it goes through open(), otherwise through reconnect(), which is expected to keep
// the QWebSocket.
bool TestChannelSocket::connectChannel(ChannelSocket &channel, bool fresh)
{
    const QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/c").arg(m_server->serverPort())));
    const size_t before = m_accepted.size();
    if (fresh)
        channel.open(request);
    else
        channel.reconnect(request);
    // Both ends are awaited because the client may be connected before the server has handed over
    // its socket. Without the count, serverSide() could still return the previous connection: with
    // one accepted before, the list must reach two.
    return QTest::qWaitFor([&] { return channel.isConnected() && m_accepted.size() > before; }, TestWait::Timeout);
}

// None of these is CloseCodeNormal, the value expected of the second connection, so a code left
// over from the first would show.
void TestChannelSocket::closeCodeOfThisConnectionOnly_data()
{
    QTest::addColumn<int>("firstCode");
    QTest::addRow("4409") << 4409;
    QTest::addRow("4401") << 4401;
    QTest::addRow("going away") << int(QWebSocketProtocol::CloseCodeGoingAway);
}

void TestChannelSocket::closeCodeOfThisConnectionOnly()
{
    QFETCH(int, firstCode);
    ChannelSocket channel;
    CheckedSpy disconnected(&channel, &ChannelSocket::disconnected);
    QVERIFY(disconnected.isValid());

    QVERIFY(connectChannel(channel));
    serverSide()->close(QWebSocketProtocol::CloseCode(firstCode));
    QVERIFY(disconnected.wait(TestWait::Timeout));
    QCOMPARE(int(channel.peerCloseCode()), firstCode);

    // The next connection breaks without a close frame: no code of the first one.
    QVERIFY(connectChannel(channel));
    // Checked before the break too: the old code must be gone as soon as the new connection
    // stands.
    QCOMPARE(int(channel.peerCloseCode()), int(QWebSocketProtocol::CloseCodeNormal));
    // abort() drops the connection without a close frame, so the peer has given no code and the
    // channel reports the normal one.
    serverSide()->abort();
    QVERIFY(disconnected.wait(TestWait::Timeout));
    QCOMPARE(int(channel.peerCloseCode()), int(QWebSocketProtocol::CloseCodeNormal));
    QVERIFY(channel.peerCloseReason().isEmpty());
}

void TestChannelSocket::ownCloseHasNoPeerCode()
{
    ChannelSocket channel;
    CheckedSpy disconnected(&channel, &ChannelSocket::disconnected);
    QVERIFY(connectChannel(channel));
    channel.close(QWebSocketProtocol::CloseCodeNormal);
    // The signal may already have come during close(), and wait() counts only signals that arrive
    // after it starts.
    QVERIFY(disconnected.count() == 1 || disconnected.wait(TestWait::Timeout));
    QCOMPARE(int(channel.peerCloseCode()), int(QWebSocketProtocol::CloseCodeNormal));
    QVERIFY(!channel.isConnected());
    // Sending on a closed channel takes no bytes and returns 0.
    QCOMPARE(channel.sendBinaryMessage("x"), 0);
}

void TestChannelSocket::reconnectKeepsTheSocket()
{
    ChannelSocket channel;
    // Counts how often the channel takes a new QWebSocket: 1 after the first open(), still 1 after
    // reconnect(), 2 after the second open().
    CheckedSpy replaced(&channel, &ChannelSocket::socketReplaced);
    CheckedSpy disconnected(&channel, &ChannelSocket::disconnected);
    CheckedSpy messages(&channel, &ChannelSocket::binaryMessageReceived);
    QVERIFY(connectChannel(channel));
    QCOMPARE(replaced.count(), 1);
    QWebSocket *first = channel.socket();

    serverSide()->abort();
    QVERIFY(disconnected.wait(TestWait::Timeout));
    QVERIFY(connectChannel(channel, false));
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(channel.socket(), first);

    // Messages of the current connection come through either way.
    serverSide()->sendBinaryMessage("hello");
    QVERIFY(messages.wait(TestWait::Timeout));
    // takeFirst() empties the spy, so the count of 1 further down is the second message alone. A
    // message delivered twice after the socket was replaced would make it 2.
    QCOMPARE(messages.takeFirst().at(0).toByteArray(), QByteArray("hello"));

    QVERIFY(connectChannel(channel));
    QCOMPARE(replaced.count(), 2);
    serverSide()->sendBinaryMessage("again");
    QVERIFY(messages.wait(TestWait::Timeout));
    QCOMPARE(messages.count(), 1);

    CheckedSpy texts(&channel, &ChannelSocket::textMessageReceived);
    serverSide()->sendTextMessage(QStringLiteral("текст"));
    QVERIFY(texts.wait(TestWait::Timeout));
    QCOMPARE(texts.takeFirst().at(0).toString(), QStringLiteral("текст"));
}

void TestChannelSocket::refusedAttemptEndsOnce()
{
    // A port that nobody listens on.
    QTcpServer probe;
    // Listening for a moment yields a port number that was free; once closed, a connection to it
    // is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    ChannelSocket channel;
    CheckedSpy disconnected(&channel, &ChannelSocket::disconnected);
    QVERIFY(disconnected.isValid());
    channel.open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/c").arg(port))));
    QVERIFY(disconnected.wait(TestWait::Timeout));
    QTest::qWait(20); // an error report and a disconnection of one attempt count once
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(int(channel.peerCloseCode()), int(QWebSocketProtocol::CloseCodeNormal));

    // The next attempt reports its own end.
    channel.open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/c").arg(port))));
    QVERIFY(disconnected.wait(TestWait::Timeout));
    QTest::qWait(20);
    // Two attempts, two signals: the guard against double reports must start anew with each
    // open().
    QCOMPARE(disconnected.count(), 2);
}

void TestChannelSocket::resetReportsNothing()
{
    ChannelSocket channel;
    CheckedSpy disconnected(&channel, &ChannelSocket::disconnected);
    QVERIFY(connectChannel(channel));
    channel.reset();
    // No waiting here: the state, the missing socket and the refused send must hold as soon as
    // reset() returns.
    QCOMPARE(channel.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!channel.socket());
    QCOMPARE(channel.sendTextMessage(QStringLiteral("x")), 0);
    // The server sees the connection go; the channel says nothing of it.
    QVERIFY(
        QTest::qWaitFor([&] { return serverSide()->state() == QAbstractSocket::UnconnectedState; }, TestWait::Timeout));
    // Gives a late signal time to arrive before the count is taken as final.
    QTest::qWait(20);
    QCOMPARE(disconnected.count(), 0);

    // A reset channel can be opened again and then reports its disconnection as usual.
    QVERIFY(connectChannel(channel));
    serverSide()->abort();
    QVERIFY(disconnected.wait(TestWait::Timeout));
}

// Only four codes have a text. 4403 shows that a neighbour in the same range gets none, and 0
// stands for no code at all.
void TestChannelSocket::closeCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addRow("4400") << 4400 << QStringLiteral("Неверный адрес канала");
    QTest::addRow("4401") << 4401 << QStringLiteral("Неверный токен");
    QTest::addRow("4404") << 4404 << QStringLiteral("Комната не найдена или закрыта");
    QTest::addRow("4409") << 4409 << QStringLiteral("Подключился другой оператор");
    QTest::addRow("normal") << 1000 << QString();
    QTest::addRow("going away") << 1001 << QString();
    QTest::addRow("abnormal") << 1006 << QString();
    QTest::addRow("other 44xx") << 4403 << QString();
    QTest::addRow("none") << 0 << QString();
}

void TestChannelSocket::closeCodes()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // QCOMPARE treats a null and an empty QString as equal, so either will do for a code without a
    // text.
    QCOMPARE(channelCloseCodeText(code), text);
}

QTEST_MAIN(TestChannelSocket)
#include "tst_channelsocket.moc"
