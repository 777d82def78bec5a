// No credential reaches the log file or the copied diagnostics, wherever it passes: the
// settings, the session server's URL and headers, the broker's login, and the errors that
// come back. Real parts: the simulator, a scripted HTTP peer and mosquitto on loopback.
#include "diagnostics.h"
#include "logfile.h"
#include "mosquittobroker.h"
#include "pointbroker.h"
#include "receiverfixture.h"
#include "remotedb.h"
#include "scriptedhttpserver.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The strings are distinct, so a failure at the end names the one that leaked.
const QString Token = QStringLiteral("T0k-9f2e7c41-secret");
const QString BrokerPassword = QStringLiteral("Mq-pass-58e1");
const QString UrlPassword = QStringLiteral("Url-pass-77a0");
// The login is no secret here: the final checks require it in the copied diagnostics and leave it
// out of the search.
const QString BrokerLogin = QStringLiteral("operator7");
}

class TestSecretsInLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void places_data();
    void places();

private:
    // Reads the whole file afresh on each call, so it can be polled while the log grows. A file
    // that cannot be opened gives an empty text; a row with something in its logged column
    // therefore also proves that the log was read.
    QString logText() const
    {
        QFile file(m_log->path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogFile> m_log;
    std::unique_ptr<QObject> m_logContext;
};

// Runs before every data row, so a text logged by one row cannot satisfy the check of the next.
void TestSecretsInLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<LogFile>(m_dir->filePath(QStringLiteral("receiver.log")));
    m_logContext = std::make_unique<QObject>();
}

void TestSecretsInLog::cleanup()
{
    // The log must be printed before the resets below, as its file goes with the temporary
    // directory.
    if (QTest::currentTestFailed())
        qInfo().noquote() << logText();
    // The reverse of the order in init(): the context handed to the masking goes before the log it
    // was paired with, and the directory that holds the file goes last.
    m_logContext.reset();
    m_log.reset();
    m_dir.reset();
}

// The place column picks the branch in places(). The logged column is a text the log must hold
// afterwards, which shows that the branch got as far as the event in question; an empty one skips
// that check.
void TestSecretsInLog::places_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("logged");
    QTest::addRow("settings saved") << "settings"
                                    << "";
    QTest::addRow("room lookup, channels and data channel with the bearer header") << "session"
                                                                                   << "room lookup";
    QTest::addRow("token refused") << "wrong-token"
                                   << "Неверный токен";
    QTest::addRow("server URL with a password, server error") << "url-password"
                                                              << "Ошибка сервера";
    QTest::addRow("server sends the token back in its channel URLs") << "echo"
                                                                     << "room reply";
    QTest::addRow("broker connect with login and password") << "broker"
                                                            << "connecting to";
    QTest::addRow("broker refuses the password") << "broker-refuses"
                                                 << "Брокер";
}

// Each row sends the secrets down one path, then all rows share the checks at the end. The
// receiver and remoteDb are built for every row, because their status texts are searched too.
void TestSecretsInLog::places()
{
    QFETCH(QString, place);
    QFETCH(QString, logged);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.token = Token;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    ReceiverSettings &settings = *fx.settings;
    // Installed before the broker's password and the URLs below are set, so the masking has to
    // cover values that the settings take on later.
    Diagnostics::maskSecretsInLog(m_log.get(), &settings, m_logContext.get());
    settings.setMqttLogin(BrokerLogin);
    settings.setMqttPassword(BrokerPassword);
    VideoReceiver receiver(&settings);
    RemoteDb remoteDb(&settings);

    if (place == QLatin1String("settings")) {
        // Nothing connects in this branch: the password passes through the settings alone.
        settings.setServerUrl(QStringLiteral("http://op:%1@127.0.0.1:1").arg(UrlPassword));
    } else if (place == QLatin1String("session")) {
        QVERIFY(ReceiverFixture::startSession(receiver));
        // The URL and the code of the data channel come from the session, so it has to be up
        // first.
        remoteDb.open(receiver.dataUrl(), receiver.code());
        QVERIFY(QTest::qWaitFor([&] { return remoteDb.ready(); }, TestWait::Timeout));
        receiver.setControlEnabled(true);
        QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
        receiver.disconnectFromServer();
    } else if (place == QLatin1String("wrong-token")) {
        // The refused token still contains the real one, so the search for Token at the end finds
        // this value as well.
        settings.setToken(Token + QStringLiteral("-old"));
        receiver.connectVideo(QStringLiteral("1234"));
        QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Неверный токен")));
    } else if (place == QLatin1String("url-password") || place == QLatin1String("echo")) {
        ScriptedHttpServer server;
        QVERIFY(server.isListening());
        const bool echo = place == QLatin1String("echo");
        if (echo) {
            // The token goes in twice, plain and behind an encoded "Bearer ". The %20 survives
            // arg(): the markers are 1, 2 and 20, the two arguments fill the lowest two, and 20 is
            // left as it stands.
            const QString channel
                = QStringLiteral("ws://op:%1@127.0.0.1:1/ws?token=%2&auth=Bearer%20%2").arg(UrlPassword, Token);
            server.answer(200,
                QStringLiteral(R"({"ws_video":"%1","ws_events":"%1","ws_data":"%1","udp_token":"%2",)"
                               R"("type_connection":"websocket"})")
                    .arg(channel, Token)
                    .toUtf8());
        } else {
            // The error body repeats the request's header, so a message built from the reply could
            // carry the token.
            server.answer(500, QByteArray("Authorization: Bearer ") + Token.toUtf8());
        }
        QUrl url(server.url());
        url.setUserName(QStringLiteral("op"));
        url.setPassword(UrlPassword);
        // toString() keeps the password in the URL, whereas toDisplayString() would drop it and
        // leave this row nothing to check.
        settings.setServerUrl(url.toString());
        receiver.connectVideo(QStringLiteral("1234"));
        if (echo) {
            // The data URL is filled in only from the server's reply, and remoteDb needs it.
            QVERIFY(QTest::qWaitFor([&] { return !receiver.dataUrl().isEmpty(); }, TestWait::Timeout));
            remoteDb.open(receiver.dataUrl(), receiver.code());
            // Waits for the log line itself, so that the failed channel is on record before the
            // disconnect.
            QVERIFY(QTest::qWaitFor(
                [&] { return logText().contains(QStringLiteral("video socket closed")); }, TestWait::Timeout));
            receiver.disconnectFromServer();
        } else {
            QVERIFY(ReceiverFixture::waitForStatusPrefix(receiver, QStringLiteral("Ошибка сервера")));
        }
    } else {
        MosquittoBroker mosquitto;
        const bool refuses = place == QLatin1String("broker-refuses");
        // To be refused, the broker is given a different password while the settings keep theirs;
        // the secret under test is then still the one sent.
        QVERIFY(mosquitto.requirePassword(BrokerLogin, refuses ? QStringLiteral("another") : BrokerPassword));
        QVERIFY(mosquitto.start());
        settings.setMqttHost(QStringLiteral("127.0.0.1"));
        settings.setMqttPort(mosquitto.port());
        PointBroker broker(&settings);
        broker.watch(QStringLiteral("shop"), 7);
        if (refuses)
            QVERIFY(QTest::qWaitFor(
                [&] { return broker.status().startsWith(QStringLiteral("Брокер: ")); }, TestWait::Timeout));
        else
            QVERIFY(QTest::qWaitFor([&] { return broker.ready(); }, TestWait::Timeout));
        broker.stop();
    }

    Diagnostics diagnostics(&settings, QStringLiteral("/settings.ini"), m_log->path());
    const QString copied = diagnostics.text();
    const QString log = logText();
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(logged));
    // The diagnostics say that a secret is set without giving its value.
    QVERIFY(copied.contains(QStringLiteral("token = задан")));
    QVERIFY(copied.contains(QStringLiteral("mqttPassword = задан")));
    QVERIFY(copied.contains(QStringLiteral("mqttLogin = ") + BrokerLogin));
    // Catches any bearer value, not just the known token: "Bearer ***" passes, "bearer%20abc"
    // matches.
    static const QRegularExpression bearer(
        QStringLiteral("bearer(\\s|%20|\\+)+(?!\\*\\*\\*)"), QRegularExpression::CaseInsensitiveOption);
    // What the operator sees holds none of them either.
    for (const QString &text : { log, copied, receiver.status(), remoteDb.channelStatus(), remoteDb.message() }) {
        for (const QString &secret : { Token, BrokerPassword, UrlPassword })
            QVERIFY2(!text.contains(secret), qPrintable(secret + QStringLiteral(" in:\n") + text));
        QVERIFY2(!bearer.match(text).hasMatch(), qPrintable(text));
    }
    // The copied text must include the log, or its search above would prove little. With an empty
    // log value(0) is an empty string and the check holds.
    QVERIFY(copied.contains(log.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0)));
}

QTEST_MAIN(TestSecretsInLog)
#include "tst_secretsinlog.moc"
