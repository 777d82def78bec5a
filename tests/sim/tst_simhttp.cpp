/*
 * Checks room lookup and creation against a simulated server that each test starts for itself.
 * Most requests go through send(), which blocks until the reply has finished and returns its
 * status and body. Hand-written bytes go through a plain QTcpSocket instead, because
 * QNetworkAccessManager builds well-formed requests by itself. Several tests also compare the
 * server's log, collected in a local list that is connected before start() so that lines logged
 * while starting are kept.
 */
#include "checkedspy.h"
#include "simserver.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

// The room lookup and room creation over real HTTP on loopback.
class TestSimHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lookup_data();
    void lookup();
    void lookupUrlsFollowTheReachedAddress();
    void delayedLookupAnswersLate();
    void createRoom();
    void rawRequests_data();
    void rawRequests();

private:
    // A status of 0 means that no HTTP status was received.
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };
    Reply send(const QNetworkRequest &request, const QByteArray &verb = "GET");
    QNetworkAccessManager m_network;
};

// Turns the asynchronous request into a blocking one. An error status such as 401 still finishes
// the reply and is returned like any other; on a timeout the result is an empty Reply, so a
// comparison with the expected status fails.
TestSimHttp::Reply TestSimHttp::send(const QNetworkRequest &request, const QByteArray &verb)
{
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb);
    // Connecting after the request was sent is early enough, because the reply reports its end
    // from the event loop, which first runs inside wait().
    CheckedSpy finished(reply, &QNetworkReply::finished);
    if (!finished.isValid() || !finished.wait(TestWait::Timeout)) {
        reply->deleteLater();
        return {};
    }
    Reply result { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    reply->deleteLater();
    return result;
}

// The room column is what the server hosts, path is what is asked for. The fault column does
// double duty: the two lookup- values switch on a server fault, while raw-token changes the
// request. The logged text may be just a part of the line.
void TestSimHttp::lookup_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("roomJson");
    QTest::addColumn<QString>("logged");

    const QString t = SimTestToken;
    QTest::addRow("known room") << "1234"
                                << "/rooms/1234" << t << "" << 200 << true << "lookup code=1234 status=200";
    QTest::addRow("wrong token") << "1234"
                                 << "/rooms/1234"
                                 << "other"
                                 << "" << 401 << false << "lookup code=1234 status=401";
    QTest::addRow("token without Bearer prefix")
        << "1234"
        << "/rooms/1234" << QString() << "raw-token" << 401 << false << "lookup code=1234 status=401";
    QTest::addRow("missing token") << "1234"
                                   << "/rooms/1234" << QString() << "" << 401 << false << "lookup code=1234 status=401";
    // Both the token and the room are wrong, and 401 has to win: with a bad token the answer must
    // not tell whether the room exists.
    QTest::addRow("wrong token, unknown room") << "1234"
                                               << "/rooms/999"
                                               << "other"
                                               << "" << 401 << false << "lookup code=999 status=401";
    QTest::addRow("unknown room") << "1234"
                                  << "/rooms/999" << t << "" << 404 << false << "lookup code=999 status=404";
    // The encoded slash %2F belongs to the code and does not start a new segment, while %20 and
    // %D1%86 become a space and ц. The log puts this code in quotes.
    QTest::addRow("code is one decoded segment")
        << "a b/ц"
        << "/rooms/a%20b%2F%D1%86" << t << "" << 200 << true << "lookup code=\"a b/ц\" status=200";
    QTest::addRow("extra segment") << "1234"
                                   << "/rooms/1234/x" << t << "" << 404 << false << "status=404";
    QTest::addRow("server error fault") << "1234"
                                        << "/rooms/1234" << t << "lookup-500" << 500 << false
                                        << "lookup code=1234 status=500 fault=lookup-500";
    // The status is 200 although the body does not parse, so roomJson is false and the test
    // expects a parse error instead.
    QTest::addRow("bad json fault") << "1234"
                                    << "/rooms/1234" << t << "lookup-bad-json" << 200 << false
                                    << "lookup code=1234 status=200 fault=lookup-bad-json";
}

void TestSimHttp::lookup()
{
    QFETCH(QString, room);
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(bool, roomJson);
    QFETCH(QString, logged);

    SimConfig config = simTestConfig();
    config.rooms = { room };
    config.lookup500 = fault == QLatin1String("lookup-500");
    config.lookupBadJson = fault == QLatin1String("lookup-bad-json");
    SimServer server(config);
    QStringList log;
    connect(&server, &SimServer::logLine, this, [&log](const QString &line) { log << line; });
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    QNetworkRequest request = bearerRequest(QUrl(server.serverUrl() + path), token);
    // Sends the right token without the Bearer scheme, which must be refused like a wrong one.
    if (fault == QLatin1String("raw-token"))
        request.setRawHeader("Authorization", SimTestToken.toUtf8());
    const Reply reply = send(request);
    QCOMPARE(reply.status, status);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    if (fault == QLatin1String("lookup-bad-json"))
        QVERIFY(error.error != QJsonParseError::NoError);
    if (roomJson) {
        QVERIFY(document.isObject());
        const QJsonObject object = document.object();
        for (const char *member : { "ws_video", "ws_events", "ws_data", "udp_token", "type_connection" })
            QVERIFY2(object.value(QLatin1String(member)).isString(), member);
        QCOMPARE(object.value("udp_token").toString().toLatin1(), server.udpToken(room));
        QCOMPARE(object.value("type_connection").toString(), QStringLiteral("websocket"));
        // A code with special characters has to appear encoded in the channel URLs: "a b/ц" gives
        // /ws/a%20b%2F%D1%86/.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(room));
        // The encoded code goes in last, because a later arg() would take a sequence such as %20
        // for a place marker.
        const QString base = QStringLiteral("ws://127.0.0.1:%1/ws/%2/").arg(server.httpPort()).arg(encoded);
        QCOMPARE(object.value("ws_video").toString(), base + "video");
        QCOMPARE(object.value("ws_events").toString(), base + "events");
        QCOMPARE(object.value("ws_data").toString(), base + "data");
    }
    QVERIFY2(log.filter(logged).size() == 1, qPrintable(log.join('\n')));
}

// Rooms can differ in transport: 1234 takes udp from the configuration, while 5678 is added to the
// running server with a websocket setting of its own, and the lookup has to report the right one
// for each.
void TestSimHttp::lookupUrlsFollowTheReachedAddress()
{
    SimConfig config = simTestConfig();
    config.transport = QStringLiteral("udp");
    SimServer server(config);
    QVERIFY(server.start());
    QVERIFY(server.addRoom(QStringLiteral("5678"), QStringLiteral("websocket")));
    // A code already in use and an empty code are both refused.
    QVERIFY(!server.addRoom(QStringLiteral("5678")));
    QVERIFY(!server.addRoom(QString()));

    const Reply udp = send(bearerRequest(QUrl(server.serverUrl() + "/rooms/1234")));
    const Reply ws = send(bearerRequest(QUrl(server.serverUrl() + "/rooms/5678")));
    QCOMPARE(QJsonDocument::fromJson(udp.body).object().value("type_connection").toString(), QStringLiteral("udp"));
    QCOMPARE(
        QJsonDocument::fromJson(ws.body).object().value("type_connection").toString(), QStringLiteral("websocket"));
    // Every room has its own random token.
    QVERIFY(!server.udpToken("1234").isEmpty());
    QVERIFY(server.udpToken("1234") != server.udpToken("5678"));
}

void TestSimHttp::delayedLookupAnswersLate()
{
    SimConfig config = simTestConfig();
    config.rooms = { QStringLiteral("1111"), QStringLiteral("2222") };
    // Only the lookup of a room listed in lookupDelayRooms is held back, so 2222 overtakes 1111
    // although it was asked second.
    config.lookupDelayMs = 800;
    config.lookupDelayRooms = { QStringLiteral("1111") };
    SimServer server(config);
    QStringList log;
    connect(&server, &SimServer::logLine, this, [&log](const QString &line) { log << line; });
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // Asked first, answered last.
    QStringList order;
    QList<QNetworkReply *> replies;
    for (const char *code : { "1111", "2222" }) {
        QNetworkReply *reply = m_network.get(bearerRequest(QUrl(server.serverUrl() + "/rooms/" + code)));
        connect(reply, &QNetworkReply::finished, this, [&order, code] { order << QLatin1String(code); });
        replies << reply;
    }
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, TestWait::Timeout);
    QCOMPARE(order, QStringList({ QStringLiteral("2222"), QStringLiteral("1111") }));
    for (QNetworkReply *reply : std::as_const(replies)) {
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
    QCOMPARE(log.filter(QStringLiteral("lookup code=1111 delayed=800")).size(), 1);
    // Together with the line above this shows that 2222 was not delayed: the only delayed= line
    // belongs to 1111.
    QCOMPARE(log.filter(QStringLiteral("delayed=")).size(), 1);

    // A receiver that gives up meanwhile is noted, not answered.
    QNetworkReply *abandoned = m_network.get(bearerRequest(QUrl(server.serverUrl() + "/rooms/1111")));
    // The second delayed= line shows that the server is holding this request. An abort before that
    // might come before the request was even read, and one after the 800 ms would find it already
    // answered.
    QTRY_VERIFY_WITH_TIMEOUT(log.filter(QStringLiteral("delayed=")).size() == 2, TestWait::Timeout);
    abandoned->abort();
    abandoned->deleteLater();
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.filter(QStringLiteral("lookup code=1111 unanswered reason=receiver-gone")).isEmpty(), TestWait::Timeout);
}

void TestSimHttp::createRoom()
{
    SimServer server(simTestConfig());
    QStringList log;
    connect(&server, &SimServer::logLine, this, [&log](const QString &line) { log << line; });
    QVERIFY(server.start());

    QCOMPARE(send(bearerRequest(QUrl(server.serverUrl() + "/rooms"), "wrong"), "POST").status, 401);
    // The refused request must not have created a room: only the one from the test configuration
    // is there.
    QCOMPARE(server.roomCodes(), QStringList { "1234" });
    QCOMPARE(send(bearerRequest(QUrl(server.serverUrl() + "/rooms")), "GET").status, 405);

    const Reply created = send(bearerRequest(QUrl(server.serverUrl() + "/rooms")), "POST");
    QCOMPARE(created.status, 201);
    // The server picks the code, so the test reads it from the answer and then looks for it in the
    // room list, the log and a lookup.
    const QString code = QJsonDocument::fromJson(created.body).object().value("code").toString();
    QVERIFY(!code.isEmpty());
    QVERIFY(server.roomCodes().contains(code));
    QVERIFY(log.contains(QStringLiteral("create code=%1 status=201").arg(code)));
    QCOMPARE(send(bearerRequest(QUrl(server.serverUrl() + "/rooms/" + code))).status, 200);

    QVERIFY(server.closeRoom(code));
    // The second close finds nothing and returns false; the code must then be unknown to lookups
    // too.
    QVERIFY(!server.closeRoom(code));
    QCOMPARE(send(bearerRequest(QUrl(server.serverUrl() + "/rooms/" + code))).status, 404);
}

void TestSimHttp::rawRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::addRow("garbage") << QByteArray("garbage\r\n\r\n") << 400;
    QTest::addRow("no version") << QByteArray("GET /rooms/1234\r\n\r\n") << 400;
    QTest::addRow("header without colon") << QByteArray("GET /rooms/1234 HTTP/1.1\r\nHost\r\n\r\n") << 400;
    QTest::addRow("absolute target") << QByteArray("GET http://x/rooms/1234 HTTP/1.1\r\n\r\n") << 400;
    QTest::addRow("bad content length") << QByteArray("POST /rooms HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400;
    // Refused on the declared length alone, as the test sends no body.
    QTest::addRow("huge body") << QByteArray("POST /rooms HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n") << 413;
    // The head has no closing blank line, so the server has to give up on its size and not wait
    // for the end.
    QTest::addRow("head too large") << QByteArray("GET /rooms/1234 HTTP/1.1\r\nX: ") + QByteArray(20000, 'a') << 431;
    QTest::addRow("upgrade without key") << QByteArray("GET /ws/1234/video/receiver HTTP/1.1\r\nHost: x\r\n"
                                                       "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
                                         << 400;
    // RFC 6455 asks for version 13, so 8 is refused even though the key is present.
    QTest::addRow("upgrade of an old version") << QByteArray("GET /ws/1234/video/receiver HTTP/1.1\r\nHost: x\r\n"
                                                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                             "Sec-WebSocket-Version: 8\r\n\r\n")
                                               << 400;
    QTest::addRow("unknown path") << QByteArray("GET /other HTTP/1.1\r\n\r\n") << 404;
    QTest::addRow("lookup with query") << QByteArray("GET /rooms/1234?x=1 HTTP/1.1\r\nAuthorization: Bearer ")
            + SimTestToken.toUtf8()
            + "\r\n\r\n" << 200;
}

void TestSimHttp::rawRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    SimServer server(simTestConfig());
    QVERIFY(server.start());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.httpPort());
    // The system completes the connection on behalf of the listening socket, so this blocking wait
    // can succeed before the server has had a turn.
    QVERIFY(socket.waitForConnected(TestWait::Timeout));
    socket.write(request);
    QByteArray answer;
    // Reads in steps of 10 ms until the server hangs up or the time is used up. qWait keeps the
    // event loop going, which a server living in the same thread needs in order to answer.
    for (int waited = 0; waited < TestWait::Timeout && socket.state() == QAbstractSocket::ConnectedState;
         waited += 10) {
        QTest::qWait(10);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.left(80).constData());
    // The server ends the connection after its answer.
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
}

QTEST_MAIN(TestSimHttp)
#include "tst_simhttp.moc"
