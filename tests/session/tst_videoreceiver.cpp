// The session client against the simulator on loopback: the room lookup and its
// status texts, the WebSocket video channel with its close codes, reconnection and
// the stall watchdog.
#include "receiverfixture.h"
#include "remoteimageprovider.h"
#include "simroom.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

/// A one-shot HTTP peer that answers every request with a fixed status and body:
/// replies the simulator would never give (arrays, missing members).
class CannedHttpServer : public QObject
{
public:
    CannedHttpServer(int status, QByteArray body)
        : m_status(status)
        , m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
                                       "Connection: close\r\nContent-Length: "
                        + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    QByteArray m_request;
};

QByteArray roomBody(const QByteArray &type)
{
    return "{\"ws_video\":\"ws://127.0.0.1:1/v\",\"ws_events\":\"ws://127.0.0.1:1/e\","
           "\"ws_data\":\"ws://127.0.0.1:1/d\",\"udp_token\":\"t\",\"type_connection\":\""
        + type + "\"}";
}

} // namespace

class TestVideoReceiver : public QObject
{
    Q_OBJECT

private slots:
    void inputChecks();
    void lookupFailures_data();
    void lookupFailures();
    void cannedReplies_data();
    void cannedReplies();
    void websocketSession();
    void closeCodes_data();
    void closeCodes();
    void dropReconnectsAfterTwoSeconds();
    void secondReceiverTakesTheChannel();
    void watchdogReportsFromThree();
    void disconnectWhileIdleKeepsStatus();
    void controlChannel();
};

void TestVideoReceiver::inputChecks()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QCOMPARE(receiver.status(), QStringLiteral("Не подключено"));

    receiver.connectVideo(QStringLiteral("   "));
    QCOMPARE(receiver.status(), QStringLiteral("Введите код"));

    // A running session survives a connect attempt without a token.
    receiver.connectVideo(QStringLiteral(" 1234 "));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
    fx.settings->setToken(QString());
    receiver.connectVideo(QStringLiteral("1234"));
    QCOMPARE(receiver.status(), QStringLiteral("Укажите токен в настройках"));
    QVERIFY(receiver.isConnected());
    QCOMPARE(receiver.code(), QStringLiteral("1234"));
}

void TestVideoReceiver::lookupFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("fail500");
    QTest::addColumn<bool>("badJson");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("prefix");

    QTest::addRow("unknown code") << "9999" << "test-token" << false << false << false << "Комната не найдена" << false;
    QTest::addRow("slash stays in the segment") << "12/34" << "test-token" << false << false << false
                                                << "Комната не найдена" << false;
    QTest::addRow("wrong token") << "1234" << "wrong" << false << false << false << "Неверный токен" << false;
    QTest::addRow("server error") << "1234" << "test-token" << true << false << false << "Ошибка сервера: " << true;
    QTest::addRow("refused") << "1234" << "test-token" << false << false << true << "Ошибка сервера: " << true;
    QTest::addRow("not json") << "1234" << "test-token" << false << true << false << "Неподдерживаемый ответ сервера"
                              << false;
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
        QTcpServer probe; // a port that was free a moment ago: nothing listens there now
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        fx.settings->setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(code);
    QCOMPARE(receiver.status(), QStringLiteral("Поиск комнаты…"));
    if (prefix)
        QVERIFY2(ReceiverFixture::waitForStatusPrefix(receiver, status), qPrintable(receiver.status()));
    else
        QVERIFY2(ReceiverFixture::waitForStatus(receiver, status), qPrintable(receiver.status()));
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
    QVERIFY(receiver.dataUrl().isEmpty());
}

void TestVideoReceiver::cannedReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("connected");

    QTest::addRow("json array") << QByteArray("[1,2]") << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("udp_token missing") << QByteArray("{\"ws_video\":\"ws://a\",\"ws_events\":\"ws://b\","
                                                     "\"ws_data\":\"ws://c\",\"type_connection\":\"websocket\"}")
        << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("ws_data not a string")
        << QByteArray("{\"ws_video\":\"ws://a\",\"ws_events\":\"ws://b\",\"ws_data\":5,\"udp_token\":\"t\"}")
        << "Неподдерживаемый ответ сервера" << false;
    QTest::addRow("empty transport chooses udp") << roomBody(QByteArray()) << "Регистрация…" << true;
}

void TestVideoReceiver::cannedReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    QFETCH(bool, connected);

    CannedHttpServer server(200, body);
    ReceiverFixture fx;
    fx.settings->setServerUrl(server.url() + QStringLiteral("///"));
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("4321"));
    QVERIFY2(ReceiverFixture::waitForStatus(receiver, status), qPrintable(receiver.status()));
    QCOMPARE(receiver.isConnected(), connected);
    QVERIFY(server.request().startsWith("GET /rooms/4321 HTTP/1.1\r\n"));
    QVERIFY(server.request().contains("\r\nAuthorization: Bearer test-token\r\n"));
    if (connected) {
        QCOMPARE(receiver.code(), QStringLiteral("4321"));
        QCOMPARE(receiver.dataUrl(), QUrl(QStringLiteral("ws://127.0.0.1:1/d/receiver")));
    }
}

void TestVideoReceiver::websocketSession()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QSignalSpy codeSpy(&receiver, &VideoReceiver::codeChanged);
    QSignalSpy dataSpy(&receiver, &VideoReceiver::dataUrlChanged);
    QVERIFY(codeSpy.isValid() && dataSpy.isValid());
    QStringList statuses;
    connect(&receiver, &VideoReceiver::statusChanged, this, [&] { statuses << receiver.status(); });

    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() >= 3; }, TestTimeouts::Network));
    QCOMPARE(statuses,
             QStringList({QStringLiteral("Поиск комнаты…"), QStringLiteral("Подключено, ожидание видео"),
                          QStringLiteral("Подключено")}));
    QVERIFY(receiver.isConnected());
    QCOMPARE(codeSpy.count(), 1);
    QCOMPARE(dataSpy.count(), 1);
    QVERIFY(receiver.dataUrl().toString().endsWith(QStringLiteral("/receiver")));
    QCOMPARE(receiver.imageProvider()->requestImage(QStringLiteral("1234/1"), nullptr, QSize()).size(),
             QSize(320, 200));

    // A new connect ends the running session first.
    statuses.clear();
    receiver.connectVideo(QStringLiteral("1234"));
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
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Video, closeCode));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, status));
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
    QCOMPARE(receiver.frameNo(), 0);

    // The session is over: nothing tries again.
    int reopened = 0;
    connect(fx.sim.get(), &SimServer::logLine, this, [&](const QString &line) {
        if (line.contains(QStringLiteral("video")) && line.contains(QStringLiteral("open")))
            ++reopened;
    });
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

    auto otherSettings = fx.makeSettings();
    otherSettings->setServerUrl(fx.sim->serverUrl());
    otherSettings->setToken(QStringLiteral("test-token"));
    VideoReceiver second(otherSettings.get());
    second.connectVideo(QStringLiteral("1234"));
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
    config.noRregAnswer = true;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QStringList statuses;
    connect(&receiver, &VideoReceiver::statusChanged, this, [&] { statuses << receiver.status(); });
    QElapsedTimer clock;
    clock.start();
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Регистрация…")));
    QVERIFY(ReceiverFixture::waitForStatusPrefix(receiver, QStringLiteral("Нет видео"), 6000));
    QCOMPARE(receiver.status(), QStringLiteral("Нет видео 3 с"));
    QVERIFY(clock.elapsed() >= 3000);
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Нет видео 4 с"), 2500));
    QVERIFY(receiver.isConnected());
}

void TestVideoReceiver::disconnectWhileIdleKeepsStatus()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("0000"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Комната не найдена")));
    receiver.disconnectFromServer();
    QCOMPARE(receiver.status(), QStringLiteral("Комната не найдена"));
}

void TestVideoReceiver::controlChannel()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QSignalSpy controlSpy(&receiver, &VideoReceiver::controlEnabledChanged);
    QVERIFY(controlSpy.isValid());

    // Before the video socket is up there is no session to control.
    receiver.connectVideo(QStringLiteral("1234"));
    receiver.setControlEnabled(true);
    QVERIFY(!receiver.controlEnabled());
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    QTest::qWait(300);
    QVERIFY(!receiver.controlEnabled());

    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestTimeouts::Network));

    // A close without a known code is a drop: control comes back by itself.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 1000));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.controlEnabled(); }, TestTimeouts::Network));
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestTimeouts::Network));
    QCOMPARE(receiver.status(), QStringLiteral("Подключено"));

    // Another operator takes the channel: control ends, the picture goes on.
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 4409));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Управление: Подключился другой оператор")));
    QVERIFY(!receiver.controlEnabled());
    QVERIFY(receiver.isConnected());
    const int frames = receiver.frameNo();
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > frames; }, TestTimeouts::Network));
    QTest::qWait(2300);
    QVERIFY(!receiver.controlEnabled());

    // Switching off during a pending reconnect: nothing opens again.
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestTimeouts::Network));
    QVERIFY(fx.sim->closeChannel(QStringLiteral("1234"), SimChannel::Events, 1000));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.controlEnabled(); }, TestTimeouts::Network));
    receiver.setControlEnabled(false);
    QTest::qWait(2300);
    QVERIFY(!receiver.controlEnabled());
    QVERIFY(fx.sim->room(QStringLiteral("1234"))->channel(SimChannel::Events) == nullptr);
}

QTEST_MAIN(TestVideoReceiver)
#include "tst_videoreceiver.moc"
