// The session client against the simulator on loopback: the room lookup and its
// status texts, the WebSocket video channel with its close codes, reconnection and
// the stall watchdog.
#include "checkedspy.h"
#include "httphead.h"
#include "receiverfixture.h"
#include "remoteimageprovider.h"
#include "scriptedhttpserver.h"
#include "simroom.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Builds a lookup reply by plain concatenation. Nothing is escaped, so the arguments must not
// contain quotes or backslashes. The default addresses point at port 1 on loopback; tests that use
// them look at how the reply is judged, not at a working channel. Each padding byte makes the body
// exactly one byte longer, which lookupBodyCap relies on.
QByteArray roomBody(const QByteArray &type, const QByteArray &video = "ws://127.0.0.1:1/v",
    const QByteArray &events = "ws://127.0.0.1:1/e", const QByteArray &data = "ws://127.0.0.1:1/d",
    const QByteArray &padding = QByteArray())
{
    return "{\"ws_video\":\"" + video + "\",\"ws_events\":\"" + events + "\",\"ws_data\":\"" + data
        + "\",\"udp_token\":\"t\",\"type_connection\":\"" + type + "\",\"pad\":\"" + padding + "\"}";
}

// Matches a case-sensitive substring anywhere in a line; an empty log gives false. The log only
// grows, so a needle has to be specific enough not to match an earlier line, such as "status="
// after the code rather than the code alone.
bool logHas(const QStringList &log, const QString &needle)
{
    return std::any_of(log.cbegin(), log.cend(), [&](const QString &line) { return line.contains(needle); });
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test: it
// fills the table for the slot of the same name, which then runs once per row. The names must
// match exactly. Tests build their own fixture and receiver, so no session carries over from one
// to the next.
class TestVideoReceiver : public QObject
{
    Q_OBJECT

private slots:
    void inputChecks();
    void lookupFailures_data();
    void lookupFailures();
    void cannedReplies_data();
    void cannedReplies();
    void codeIsOnePathSegment_data();
    void codeIsOnePathSegment();
    void websocketSession();
    void closeCodes_data();
    void closeCodes();
    void dropReconnectsAfterTwoSeconds();
    void secondReceiverTakesTheChannel();
    void watchdogReportsFromThree();
    void disconnectWhileIdleKeepsStatus();
    void controlChannel();
    void lookupBodyCap_data();
    void lookupBodyCap();
    void redirects_data();
    void redirects();
    void onlyTheNewestLookupCounts_data();
    void onlyTheNewestLookupCounts();
    void earlierCloseCodeDoesNotDecideADrop();
    void earlierCloseCodeDoesNotDecideAnEventsDrop();
};

void TestVideoReceiver::inputChecks()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QCOMPARE(receiver.status(), QStringLiteral("Не подключено"));

    // A code of blanks counts as no code at all.
    receiver.connectVideo(QStringLiteral("   "));
    QCOMPARE(receiver.status(), QStringLiteral("Введите код"));

    // A running session survives a connect attempt without a token.
    receiver.connectVideo(QStringLiteral(" 1234 "));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    // The code was passed with blanks around it, and the trimmed form is what the receiver keeps.
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
    fx.settings->setToken(QString());
    // The token has to be checked before the running session is torn down. With a token present
    // the same call would end that session first, as websocketSession shows; here only the status
    // text changes.
    receiver.connectVideo(QStringLiteral("1234"));
    QCOMPARE(receiver.status(), QStringLiteral("Укажите токен в настройках"));
    QVERIFY(receiver.isConnected());
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
}

// The values in a row must follow the order of the columns. The last column says whether the
// status is compared whole or only up to its colon, because the server and connection errors go on
// with further text.
void TestVideoReceiver::lookupFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("fail500");
    QTest::addColumn<bool>("badJson");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("prefix");

    QTest::addRow("unknown code") << "9999"
                                  << "test-token" << false << false << false << "Комната не найдена" << false;
    QTest::addRow("slash stays in the segment")
        << "12/34"
        << "test-token" << false << false << false << "Комната не найдена" << false;
    QTest::addRow("wrong token") << "1234"
                                 << "wrong" << false << false << false << "Неверный токен" << false;
    QTest::addRow("server error") << "1234"
                                  << "test-token" << true << false << false << "Ошибка сервера: " << true;
    QTest::addRow("refused") << "1234"
                             << "test-token" << false << false << true << "Ошибка сервера: " << true;
    QTest::addRow("not json") << "1234"
                              << "test-token" << false << true << false << "Неподдерживаемый ответ сервера" << false;
}

void TestVideoReceiver::lookupFailures()
{
    QFETCH(QString, code);
    QFETCH(QString, token);
    QFETCH(bool, fail500);
    QFETCH(bool, badJson);
    QFETCH(bool, refused);
    QFETCH(QString, status);
    QFETCH(bool, prefix);

    SimConfig config = ReceiverFixture::defaultConfig();
    config.lookup500 = fail500;
    config.lookupBadJson = badJson;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    fx.settings->setToken(token);
    if (refused) {
        // Port 0 lets the system pick a free port. Closing the probe before the lookup makes the
        // connection attempt fail instead of reaching a server.
        QTcpServer probe; // a port that was free a moment ago: nothing listens there now
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        fx.settings->setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(code);
    // Compared without waiting: the search status must be set before connectVideo returns, also in
    // the rows whose lookup then fails.
    QCOMPARE(receiver.status(), QStringLiteral("Поиск комнаты…"));
    if (prefix)
        QVERIFY2(ReceiverFixture::waitForStatusPrefix(receiver, status), qPrintable(receiver.status()));
    else
        QVERIFY2(ReceiverFixture::waitForStatus(receiver, status), qPrintable(receiver.status()));
    // After a failed lookup nothing of the attempt may remain: no code, no data address, not
    // connected.
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
    QVERIFY(receiver.dataUrl().isEmpty());
}

// A reply is accepted as a whole or not at all. Rows that expect registration hold valid addresses
// and lead to a session; in the others one bad or absent field is enough to refuse the reply.
void TestVideoReceiver::cannedReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("connected");

    QTest::addRow("json array") << QByteArray("[1,2]") << "Неподдерживаемый ответ сервера" << false;
    // udp_token is required even though this reply asks for the WebSocket transport.
    QTest::addRow("udp_token missing") << QByteArray("{\"ws_video\":\"ws://a\",\"ws_events\":\"ws://b\","
                                                     "\"ws_data\":\"ws://c\",\"type_connection\":\"websocket\"}")
                                       << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("ws_data not a string")
        << QByteArray("{\"ws_video\":\"ws://a\",\"ws_events\":\"ws://b\",\"ws_data\":5,\"udp_token\":\"t\"}")
        << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("empty transport chooses udp") << roomBody(QByteArray()) << "Регистрация…" << true;
    // The upper-case scheme in the events address shows that schemes are compared without regard
    // to case.
    QTest::addRow("wss addresses") << roomBody(
        "udp", "wss://127.0.0.1:1/v", "WSS://127.0.0.1:1/e", "wss://127.0.0.1:1/d")
                                   << "Регистрация…" << true;
    QTest::addRow("http video address") << roomBody("websocket", "http://127.0.0.1:1/v")
                                        << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("ftp events address") << roomBody("websocket", "ws://127.0.0.1:1/v", "ftp://127.0.0.1/e")
                                        << "Неподдерживаемый ответ сервера" << false;
    // The data address is checked in a UDP room too, where video does not use a WebSocket. "/d"
    // has neither scheme nor host.
    QTest::addRow("data address without a host") << roomBody("udp", "ws://127.0.0.1:1/v", "ws://127.0.0.1:1/e", "/d")
                                                 << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("video address not a url")
        << roomBody("websocket", "just words") << "Неподдерживаемый ответ сервера" << false;
}

// An empty request line means that no request may reach the server.
void TestVideoReceiver::codeIsOnePathSegment_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addRow("digits") << "4321" << QByteArray("GET /rooms/4321 HTTP/1.1");
    QTest::addRow("dotted") << "1.2" << QByteArray("GET /rooms/1.2 HTTP/1.1");
    // Dot segments cannot be protected by escaping: a dot is an unreserved character, so an
    // encoded one means the same, and "/rooms/.." resolves to "/". Both dot codes therefore have
    // to be refused before a request is made.
    QTest::addRow("parent") << ".." << QByteArray();
    QTest::addRow("self") << "." << QByteArray();
    // Each slash becomes %2F, so the code stays one segment and the dots inside it no longer form
    // a segment of their own.
    QTest::addRow("slashes") << "../../admin" << QByteArray("GET /rooms/..%2F..%2Fadmin HTTP/1.1");
    // Unescaped, the question mark would start a query and the hash a fragment, and the room
    // looked up would be "1".
    QTest::addRow("query") << "1?x=2#y" << QByteArray("GET /rooms/1%3Fx%3D2%23y HTTP/1.1");
}

// A code a device reported goes into the lookup path; whatever it holds, the request
// stays on one room's resource, or is not made at all.
void TestVideoReceiver::codeIsOnePathSegment()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, requestLine);

    ScriptedHttpServer server;
    server.answer(404, QByteArray());
    // The fixture supplies the settings here; the address set below sends the lookup to the
    // scripted server instead of the simulator.
    ReceiverFixture fx;
    fx.settings->setServerUrl(server.url());
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(code);
    // Refused codes and real 404 replies end in the same status, so only the server's list of
    // requests tells the two cases apart.
    QVERIFY2(
        ReceiverFixture::waitForStatus(receiver, QStringLiteral("Комната не найдена")), qPrintable(receiver.status()));
    if (requestLine.isEmpty()) {
        QVERIFY(server.requests().isEmpty());
        QVERIFY(receiver.code().isEmpty());
        return;
    }
    QCOMPARE(server.requests().size(), 1);
    const QByteArray request = server.requests().at(0);
    // Only the text before the first line break is compared; the headers may vary.
    QCOMPARE(request.left(request.indexOf("\r\n")), requestLine);
}

void TestVideoReceiver::cannedReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    QFETCH(bool, connected);

    ScriptedHttpServer server;
    server.answer(200, body);
    ReceiverFixture fx;
    // The extra slashes must be stripped from the configured address: the request line checked
    // below has a single slash before "rooms".
    fx.settings->setServerUrl(server.url() + QStringLiteral("///"));
    fx.settings->setUdpPort(9); // nobody answers a registration there
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("4321"));
    QVERIFY2(ReceiverFixture::waitForStatus(receiver, status), qPrintable(receiver.status()));
    QCOMPARE(receiver.isConnected(), connected);
    // Exactly one request, so a refused reply is not asked for again.
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(server.requests().at(0).startsWith("GET /rooms/4321 HTTP/1.1\r\n"));
    // Comparing the whole list also proves that the header was sent once and not repeated.
    QCOMPARE(headerValues(server.requests().at(0), "Authorization"), QByteArrayList { "Bearer test-token" });
    if (connected) {
        QCOMPARE(receiver.code(), QStringLiteral("4321"));
        QVERIFY(receiver.dataUrl().toString().endsWith(QStringLiteral("127.0.0.1:1/d/receiver")));
    } else {
        QVERIFY(receiver.code().isEmpty());
        QVERIFY(receiver.dataUrl().isEmpty());
    }
}

void TestVideoReceiver::lookupBodyCap_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QString>("status");
    // The limit is inclusive: 1048576 bytes are accepted, 1048577 are not. The oversized bodies
    // are still valid JSON with valid addresses, so size alone decides, although the status is the
    // one used for malformed replies.
    const int cap = 1024 * 1024;
    QTest::addRow("exactly 1 MiB") << cap << "Регистрация…";
    QTest::addRow("one byte more") << cap + 1 << "Неподдерживаемый ответ сервера";
    QTest::addRow("eight MiB") << 8 * cap << "Неподдерживаемый ответ сервера";
}

void TestVideoReceiver::lookupBodyCap()
{
    QFETCH(int, bodySize);
    QFETCH(QString, status);

    // The size of the same reply with no padding, 146 bytes. For the 1 MiB row the padding is
    // 1048576 - 146 = 1048430 bytes, which brings the body to the exact limit. The addresses
    // passed below must equal the defaults of roomBody, or the sum is off.
    const int base = int(roomBody("udp").size());
    ScriptedHttpServer server;
    server.answer(200,
        roomBody(
            "udp", "ws://127.0.0.1:1/v", "ws://127.0.0.1:1/e", "ws://127.0.0.1:1/d", QByteArray(bodySize - base, 'x')));
    ReceiverFixture fx;
    fx.settings->setServerUrl(server.url());
    fx.settings->setUdpPort(9); // nobody answers the registration there
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("4321"));
    QVERIFY2(ReceiverFixture::waitForStatus(receiver, status), qPrintable(receiver.status()));
    // The expected connection state follows from the status: only an accepted reply reaches
    // registration.
    QCOMPARE(receiver.isConnected(), status == QStringLiteral("Регистрация…"));
}

void TestVideoReceiver::redirects_data()
{
    QTest::addColumn<bool>("sameOrigin");
    QTest::addRow("same server follows") << true;
    QTest::addRow("other host fails without the token") << false;
}

void TestVideoReceiver::redirects()
{
    QFETCH(bool, sameOrigin);

    ScriptedHttpServer server;
    ScriptedHttpServer other; // another origin: another port on loopback
    QVERIFY(server.isListening() && other.isListening());
    // The path differs from the original "/rooms/4321", so the request made after the redirect can
    // be told from the first one.
    const QByteArray target = (sameOrigin ? server.url() : other.url()).toUtf8() + "/rooms2/4321";
    // The server's two answers are used in turn: the redirect for the first request, the room for
    // the second. In the other-host row the second stays unused.
    server.answer(301, QByteArray(), { { "Location", target } });
    server.answer(200, roomBody("udp"));
    // The other server would return a perfectly good room, so following the redirect there would
    // show up as a registration and not as an error.
    other.answer(200, roomBody("udp"));

    ReceiverFixture fx;
    fx.settings->setServerUrl(server.url());
    fx.settings->setUdpPort(9); // nobody answers the registration there
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("4321"));
    if (sameOrigin) {
        QVERIFY2(
            ReceiverFixture::waitForStatus(receiver, QStringLiteral("Регистрация…")), qPrintable(receiver.status()));
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(server.requests().at(1).startsWith("GET /rooms2/4321 HTTP/1.1\r\n"));
        // Within the same origin the token has to travel with the second request as well.
        QCOMPARE(headerValues(server.requests().at(1), "Authorization"), QByteArrayList { "Bearer test-token" });
    } else {
        QVERIFY2(ReceiverFixture::waitForStatusPrefix(receiver, QStringLiteral("Ошибка сервера: ")),
            qPrintable(receiver.status()));
        // Some explanation must follow the prefix; the prefix alone would tell the operator
        // nothing.
        QVERIFY(receiver.status().size() > QStringLiteral("Ошибка сервера: ").size());
        QVERIFY(!receiver.isConnected());
        QCOMPARE(server.requests().size(), 1);
        // A request to the other server could arrive after the status has changed, so it gets 200
        // ms to show up before its absence counts.
        QTest::qWait(200);
        QVERIFY(other.requests().isEmpty());
    }
}

// The first code gets the slow reply. An empty second code makes the test disconnect instead of
// connecting again.
void TestVideoReceiver::onlyTheNewestLookupCounts_data()
{
    QTest::addColumn<QString>("slowCode");
    QTest::addColumn<QString>("secondCode");
    QTest::addColumn<QString>("finalStatus");
    QTest::addRow("late room of another code") << "1111"
                                               << "1234"
                                               << "Подключено";
    QTest::addRow("late 404") << "9999"
                              << "1234"
                              << "Подключено";
    QTest::addRow("late reply after disconnect") << "1111" << QString() << "Отключено";
}

void TestVideoReceiver::onlyTheNewestLookupCounts()
{
    QFETCH(QString, slowCode);
    QFETCH(QString, secondCode);
    QFETCH(QString, finalStatus);

    SimConfig config = ReceiverFixture::defaultConfig();
    // With 1111 added the late reply describes a real room that could be opened, while 9999 stays
    // unknown and gives the late 404.
    config.rooms << QStringLiteral("1111");
    config.lookupDelayMs = 1500;
    // Only the first code is delayed, so the second lookup overtakes it by up to a second and a
    // half.
    config.lookupDelayRooms = { slowCode };
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    QStringList log;
    connect(fx.sim.get(), &SimServer::logLine, this, [&log](const QString &line) { log << line; });
    VideoReceiver receiver(fx.settings.get());

    receiver.connectVideo(slowCode);
    // Going on before the simulator holds the request would not prove anything: the lookup has to
    // be in flight when it is replaced.
    QVERIFY(QTest::qWaitFor(
        [&] { return logHas(log, QStringLiteral("lookup code=%1 delayed").arg(slowCode)); }, TestWait::Timeout));
    if (secondCode.isEmpty()) {
        receiver.disconnectFromServer();
    } else {
        QVERIFY(ReceiverFixture::startSession(receiver, secondCode));
        // Control is switched on as well, so that a late reply closing the events channel would be
        // noticed below.
        receiver.setControlEnabled(true);
        QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    }
    QCOMPARE(receiver.status(), finalStatus);

    // The slow reply is due now (the receiver may have given up waiting for it); it must change nothing.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return logHas(log, QStringLiteral("lookup code=%1 status=").arg(slowCode))
                || logHas(log, QStringLiteral("lookup code=%1 unanswered").arg(slowCode));
        },
        TestWait::Timeout));
    // The log line is written on the simulator's side; the receiver needs a moment more to handle
    // a reply that does arrive.
    QTest::qWait(500);
    QCOMPARE(receiver.status(), finalStatus);
    // In the disconnect row both sides are empty, and Qt treats a null and an empty string as
    // equal.
    QCOMPARE(receiver.code(), secondCode);
    QCOMPARE(receiver.isConnected(), !secondCode.isEmpty());
    QVERIFY(!logHas(log, QStringLiteral("channel open code=%1").arg(slowCode)));
    if (!secondCode.isEmpty()) {
        QVERIFY(receiver.controlEnabled());
        QVERIFY(fx.sim->room(secondCode)->channel(SimChannel::Events) != nullptr);
        // A correct status could outlive a dead stream. The frame number has to rise and the
        // newest picture has to be available for the session to count as untouched.
        const int frames = receiver.frameNo();
        QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > frames; }, TestWait::Timeout));
        QVERIFY(!receiver.imageProvider()
                     ->requestImage(
                         secondCode + QStringLiteral("/") + QString::number(receiver.frameNo()), nullptr, QSize())
                     .isNull());
    }
}

void TestVideoReceiver::earlierCloseCodeDoesNotDecideADrop()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    // Leaves a final close code behind on this receiver. If the next session still acted on it,
    // the plain drop below would end that session with the operator message instead of
    // reconnecting.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Video, 4409));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключился другой оператор")));

    // A new session on the same receiver, whose connection then breaks without a close frame.
    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(fx.sim->dropVideo(QStringLiteral("1234")));
    QVERIFY2(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Связь потеряна, переподключение…")),
        qPrintable(receiver.status()));
    // Started only after the loss has been reported, so it measures slightly less than the full
    // interval. The bound of 1900 ms leaves 100 ms for that and for timer tolerance.
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QVERIFY(receiver.isConnected());
    // While a reconnect is pending the session still exists and keeps its code, unlike after a
    // final close code.
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
    // The next attempt comes after the reconnect interval, as for any drop.
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено, ожидание видео")));
    QVERIFY2(sinceDrop.elapsed() >= 1900, qPrintable(QString::number(sinceDrop.elapsed())));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
}

void TestVideoReceiver::earlierCloseCodeDoesNotDecideAnEventsDrop()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    // The same final code as in the video test, but on the events channel: it ends control and
    // must be forgotten when control is switched on again.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 4409));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Управление: Подключился другой оператор")));

    // Control on again; this time the connection breaks without a close frame after one event.
    SimConfig config = fx.sim->config();
    config.dropEventsAfter = 1;
    fx.sim->setConfig(config);
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    // This one event triggers the break, so control must already be on when it is sent.
    receiver.sendEvent(QJsonObject { { QStringLiteral("type"), 6 }, { QStringLiteral("key"), 65 },
        { QStringLiteral("modifiers"), 0 }, { QStringLiteral("text"), QStringLiteral("a") } });
    // The loss has to be seen first; otherwise the next wait could succeed at once on the old
    // connection.
    QVERIFY(QTest::qWaitFor([&] { return !receiver.controlEnabled(); }, TestWait::Timeout));
    // A drop: control comes back by itself.
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(receiver.isConnected());
}

void TestVideoReceiver::websocketSession()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    // The spies and the status list are attached before the session starts, or its first changes
    // would be missed.
    CheckedSpy codeSpy(&receiver, &VideoReceiver::codeChanged);
    CheckedSpy dataSpy(&receiver, &VideoReceiver::dataUrlChanged);
    QVERIFY(codeSpy.isValid() && dataSpy.isValid());
    QStringList statuses;
    connect(&receiver, &VideoReceiver::statusChanged, this, [&] { statuses << receiver.status(); });

    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() >= 3; }, TestWait::Timeout));
    // The whole list is compared, so the order counts and no extra status may appear. At least
    // three frames have arrived by now, which shows that later frames do not report the connected
    // status again.
    QCOMPARE(statuses,
        QStringList({ QStringLiteral("Поиск комнаты…"), QStringLiteral("Подключено, ожидание видео"),
            QStringLiteral("Подключено") }));
    QVERIFY(receiver.isConnected());
    // One change each for the code and the data address: starting a session must not set them in
    // several visible steps.
    QCOMPARE(codeSpy.count(), 1);
    QCOMPARE(dataSpy.count(), 1);
    QVERIFY(receiver.dataUrl().toString().endsWith(QStringLiteral("/receiver")));
    QCOMPARE(
        receiver.imageProvider()->requestImage(QStringLiteral("1234/1"), nullptr, QSize()).size(), QSize(320, 200));

    // A new connect ends the running session first.
    statuses.clear();
    receiver.connectVideo(QStringLiteral("1234"));
    // Both entries are read without waiting, so connectVideo must report the end and the new
    // search before it returns. QStringList::value gives an empty string for a missing index, so
    // an absent status fails the comparison rather than stopping the program.
    QCOMPARE(statuses.value(0), QStringLiteral("Отключено"));
    QCOMPARE(statuses.value(1), QStringLiteral("Поиск комнаты…"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));

    receiver.disconnectFromServer();
    QCOMPARE(receiver.status(), QStringLiteral("Отключено"));
    QCOMPARE(receiver.frameNo(), 0);
    QVERIFY(receiver.code().isEmpty());
    QVERIFY(receiver.dataUrl().isEmpty());
    QVERIFY(!receiver.isConnected());
}

// WebSocket leaves codes 4000 to 4999 to applications. The four here are final: each has its own
// text and ends the session, whereas a drop without a close frame leads to a reconnect.
void TestVideoReceiver::closeCodes_data()
{
    QTest::addColumn<int>("closeCode");
    QTest::addColumn<QString>("status");
    QTest::addRow("4400") << 4400 << "Неверный адрес канала";
    QTest::addRow("4401") << 4401 << "Неверный токен";
    QTest::addRow("4404") << 4404 << "Комната не найдена или закрыта";
    QTest::addRow("4409") << 4409 << "Подключился другой оператор";
}

void TestVideoReceiver::closeCodes()
{
    QFETCH(int, closeCode);
    QFETCH(QString, status);

    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    // The channel is closed only after the session is up, so this covers a running session and not
    // a refused connection.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Video, closeCode));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, status));
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
    QCOMPARE(receiver.frameNo(), 0);

    // The session is over: nothing tries again.
    int reopened = 0;
    // Connected after the close, so the opening of the original channel is not counted. A line
    // must contain both words to count.
    connect(fx.sim.get(), &SimServer::logLine, this, [&](const QString &line) {
        if (line.contains(QStringLiteral("video")) && line.contains(QStringLiteral("open")))
            ++reopened;
    });
    // Longer than the two-second reconnect interval, so a wrongly scheduled attempt would have
    // happened by now.
    QTest::qWait(2300);
    QCOMPARE(reopened, 0);
    QCOMPARE(receiver.status(), status);
}

void TestVideoReceiver::dropReconnectsAfterTwoSeconds()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));

    QElapsedTimer clock;
    // Started before the drop, so the time covers both noticing the loss and the two-second pause.
    // 1900 ms allows for timers that fire a little early.
    clock.start();
    QVERIFY(fx.sim->dropVideo(QStringLiteral("1234")));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Связь потеряна, переподключение…")));
    QVERIFY(receiver.isConnected());
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено, ожидание видео")));
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    // The drop was shorter than the watchdog's limit; the next frame still says so.
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
}

void TestVideoReceiver::secondReceiverTakesTheChannel()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver first(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(first));

    // Separate settings start without the fixture's address and token, so both are set by hand.
    // They name the same simulator and room, which makes the two receivers compete for one
    // channel.
    auto otherSettings = fx.makeSettings();
    otherSettings->setServerUrl(fx.sim->serverUrl());
    otherSettings->setToken(QStringLiteral("test-token"));
    VideoReceiver second(otherSettings.get());
    second.connectVideo(QStringLiteral("1234"));
    // Waiting runs the event loop for both receivers: the first loses its channel while the second
    // is still connecting.
    QVERIFY(ReceiverFixture::waitForStatus(first, QStringLiteral("Подключился другой оператор")));
    QVERIFY(ReceiverFixture::waitForStatus(second, QStringLiteral("Подключено")));
    QVERIFY(!first.isConnected());
    QVERIFY(second.isConnected());
}

void TestVideoReceiver::watchdogReportsFromThree()
{
    // A UDP room whose server never answers: no frame ever arrives.
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = QStringLiteral("udp");
    // Registration gets no answer, so the status cannot move on and the stall watchdog is the next
    // to report.
    config.noRregAnswer = true;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QStringList statuses;
    // Collects the status texts as they change, in the order in which they are reported.
    connect(&receiver, &VideoReceiver::statusChanged, this, [&] { statuses << receiver.status(); });
    QElapsedTimer clock;
    // Started before the connect, so the check for 3000 ms further down is a lower bound for the
    // first report.
    clock.start();
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Регистрация…")));
    QVERIFY(ReceiverFixture::waitForStatusPrefix(receiver, QStringLiteral("Нет видео"), 6000));
    // The wait accepts whichever stall text comes first; this line requires it to be the one for
    // three seconds, so an earlier or a later first report fails.
    QCOMPARE(receiver.status(), QStringLiteral("Нет видео 3 с"));
    QVERIFY(clock.elapsed() >= 3000);
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Нет видео 4 с"), 2500));
    // The watchdog only reports: the session stays open and could still receive video.
    QVERIFY(receiver.isConnected());
}

void TestVideoReceiver::disconnectWhileIdleKeepsStatus()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("0000"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Комната не найдена")));
    // With no session running there is nothing to end, so the reason for the failed lookup must
    // stay readable and not be replaced by the disconnected text.
    receiver.disconnectFromServer();
    QCOMPARE(receiver.status(), QStringLiteral("Комната не найдена"));
}

void TestVideoReceiver::controlChannel()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    CheckedSpy controlSpy(&receiver, &VideoReceiver::controlEnabledChanged);
    QVERIFY(controlSpy.isValid());

    // Before the video socket is up there is no session to control.
    receiver.connectVideo(QStringLiteral("1234"));
    receiver.setControlEnabled(true);
    QVERIFY(!receiver.controlEnabled());
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    // Switching control on too early is dropped, not remembered. The 300 ms after the session is
    // up give a remembered request time to take effect.
    QTest::qWait(300);
    QVERIFY(!receiver.controlEnabled());

    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));

    // A close without a known code is a drop: control comes back by itself.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 1000));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    // A lost events channel is handled quietly; the status still describes the video.
    QCOMPARE(receiver.status(), QStringLiteral("Подключено"));

    // Another operator takes the channel: control ends, the picture goes on.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 4409));
    // The prefix sets this apart from the same text without it, which means that the video channel
    // was taken and the session is over.
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Управление: Подключился другой оператор")));
    QVERIFY(!receiver.controlEnabled());
    QVERIFY(receiver.isConnected());
    const int frames = receiver.frameNo();
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > frames; }, TestWait::Timeout));
    // Longer than the two-second reconnect interval: after 4409 control must not return by itself,
    // although it can be switched on again by hand, as the next step does.
    QTest::qWait(2300);
    QVERIFY(!receiver.controlEnabled());

    // Switching off during a pending reconnect: nothing opens again.
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 1000));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.controlEnabled(); }, TestWait::Timeout));
    // The channel is already down here and only the planned reconnect is left. Switching off has
    // to cancel that as well, or the channel would reopen during the wait that follows.
    receiver.setControlEnabled(false);
    QTest::qWait(2300);
    QVERIFY(!receiver.controlEnabled());
    // The simulator is asked too, because the receiver's flag alone would not reveal a channel
    // left open.
    QVERIFY(fx.sim->room(QStringLiteral("1234"))->channel(SimChannel::Events) == nullptr);
}

// Creates the application object that the receiver's sockets and timers depend on, then runs the
// slots.
QTEST_MAIN(TestVideoReceiver)
#include "tst_videoreceiver.moc"
