/*
 * Drives a DataChannel over real loopback WebSockets and checks its statuses, its readiness and
 * how often each request calls back. Each test gets fresh settings holding the token, then starts
 * a simulator into m_sim or a server of its own, makes a channel and opens it. Network progress is
 * awaited on the event loop, while time-outs and retry delays pass only when m_clock is advanced,
 * so a test first waits for a state and then moves the clock. The simulator's log lines, gathered
 * in m_log, show what reached the server.
 */
#include "checkedspy.h"
#include "datachannel.h"
#include "httphead.h"
#include "manualmonotonicclock.h"
#include "memorysecretstore.h"
#include "receiversettings.h"
#include "secretstore.h"
#include "simserver.h"
#include "testwait.h"

#include "datawire.h"
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

// The data channel against the simulator on loopback, and against a tiny server in the
// test that speaks frames written by hand. Time-outs and retries run on a manual clock;
// only the network is real.
class TestDataChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each test function, and around each row of a
    // data-driven one.
    void init();
    void cleanup();

    void connectsAndAttaches();
    void requestsCarryIncreasingIds();
    void refusedRequestCallsBackAtOnce();
    void detachWithThreeRequestsPending();
    // A slot ending in _data fills the table of rows for the slot named without the suffix; it is
    // not run as a test itself.
    void closeCodesStopRetrying_data();
    void closeCodesStopRetrying();
    void dropRetriesEveryTwoSeconds();
    void dropAfterEarlierCloseCodeReconnects();
    void idsNotReusedAcrossReconnection();
    void timeoutsAndLateReply();
    void duplicateAndStrayRepliesCallBackOnce();
    void openAnotherUrlWhileConnected();
    void destroyedChannelDropsCallbacks();
    void snapshotThroughChannel();

    void handWrittenFrames();
    void repliesNamingOtherIdsAreDropped_data();
    void repliesNamingOtherIdsAreDropped();
    void emptyTokenStillSendsBearer();
    void refusedConnectionRetries();
    void callbackClosesTheChannel_data();
    void callbackClosesTheChannel();

private:
    // Collects what a request's callback delivers. The count tells no answer, one answer and a
    // repeated answer apart; last keeps only the newest object.
    struct Reply
    {
        int calls = 0;
        QJsonObject last;
        // The returned function holds this object's address, so a Reply must stay where it is for
        // as long as a request may still call back.
        DataChannel::ReplyCallback callback()
        {
            return [this](const QJsonObject &reply) {
                ++calls;
                last = reply;
            };
        }
    };

    std::unique_ptr<SimServer> startSim(SimConfig config = SimConfig());
    std::unique_ptr<DataChannel> makeChannel();
    /// A channel to room 1234 of a fresh simulator, ready; null if it did not get there.
    std::unique_ptr<DataChannel> readyChannel();
    QUrl dataUrl(const QString &room = QStringLiteral("1234"), const QString &channel = QStringLiteral("data")) const;
    bool waitStatus(const DataChannel &channel, const QString &text);
    bool waitReady(const DataChannel &channel);
    /// After the connection was lost: retrying, then ready again once the 2 s delay passed.
    bool retriesThenReconnects(const DataChannel &channel);
    int logCount(const QString &fragment) const { return int(m_log.filter(fragment).size()); }

    QTemporaryDir m_dir;
    // The channel reads the token from here when it connects, not when it is made: tests change
    // the token between two opens of one channel and expect the new one to be used.
    std::unique_ptr<ReceiverSettings> m_settings;
    // Shared by all tests and not reset between them. Checks for zero active timers hold because
    // each test's channel is a local and takes its timers along when it dies.
    ManualMonotonicClock m_clock;
    std::unique_ptr<SimServer> m_sim;
    // Lines of every simulator a test starts end up here together; only init() empties the list,
    // so logCount() counts over the whole test so far.
    QStringList m_log;
};

namespace {

const QString Token = QStringLiteral("data-token");
// Both a status and the error given to requests that were refused, cut off or timed out, so tests
// compare replies as well as channel->status() with it.
const QString NotAttached = QStringLiteral("Терминал не подключён к каналу данных");
const QString Connecting = QStringLiteral("Подключение к каналу данных…");
const QString Connected = QStringLiteral("Подключено");
const QString Retrying = QStringLiteral("Связь с каналом данных потеряна, переподключение…");

QJsonObject tablesPayload()
{
    return QJsonObject { { QStringLiteral("db"), QStringLiteral("point") } };
}

} // namespace

// Takes the config by value and overwrites the fields all tests share, so a caller sets only what
// it varies, such as dataNoAnswer; a port, token or room list of its own would be lost. Port 0
// lets the system pick a free port, which dataUrl() reads back from m_sim.
std::unique_ptr<SimServer> TestDataChannel::startSim(SimConfig config)
{
    config.httpPort = 0;
    config.udpEnabled = false;
    config.token = Token;
    config.rooms = { QStringLiteral("1234") };
    // The short delay leaves the channel connected without a terminal for a moment;
    // connectsAndAttaches() expects to see NotAttached in between.
    config.senderAttachDelayMs = 10;
    auto sim = std::make_unique<SimServer>(config);
    // Connected before start(), so that a failed start still leaves its lines in m_log for
    // cleanup() to print.
    connect(sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    if (!sim->start())
        return nullptr;
    return sim;
}

std::unique_ptr<DataChannel> TestDataChannel::makeChannel()
{
    auto channel = std::make_unique<DataChannel>(m_settings.get());
    // Has to come before open(), or the channel's first timers would run on real time and
    // advance() would not reach them.
    channel->setClock(&m_clock);
    return channel;
}

QUrl TestDataChannel::dataUrl(const QString &room, const QString &channel) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/%2/%3/receiver").arg(m_sim->httpPort()).arg(room, channel));
}

// The condition is checked before any waiting and then between rounds of event handling. A status
// that already holds therefore passes at once, and one that comes and goes within a round can be
// missed; tests that need the full sequence record statusChanged instead.
bool TestDataChannel::waitStatus(const DataChannel &channel, const QString &text)
{
    return QTest::qWaitFor([&] { return channel.status() == text; }, TestWait::Timeout);
}

bool TestDataChannel::waitReady(const DataChannel &channel)
{
    return QTest::qWaitFor([&] { return channel.isReady(); }, TestWait::Timeout);
}

// Waiting for Retrying first matters twice: by then the retry timer exists, so the advance finds
// it, and isReady() no longer answers for the connection that was lost. The warning names the
// actual status, since the caller's QVERIFY would show only false.
bool TestDataChannel::retriesThenReconnects(const DataChannel &channel)
{
    if (!waitStatus(channel, Retrying)) {
        qWarning("not retrying but \"%s\"", qPrintable(channel.status()));
        return false;
    }
    m_clock.advance(2000);
    return waitReady(channel);
}

std::unique_ptr<DataChannel> TestDataChannel::readyChannel()
{
    m_sim = startSim();
    if (!m_sim)
        return nullptr;
    auto channel = makeChannel();
    channel->open(dataUrl());
    if (!waitReady(*channel)) {
        qWarning("the channel never got ready: \"%s\"", qPrintable(channel->status()));
        return nullptr;
    }
    return channel;
}

void TestDataChannel::init()
{
    m_log.clear();
    // Without a protected store the token stays in memory, which is all the channel reads.
    const QString ini = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
    m_settings = std::make_unique<ReceiverSettings>(ini, nullptr);
    m_settings->setToken(Token);
}

void TestDataChannel::cleanup()
{
    // The log is printed for failed tests only, and before the simulator goes, so lines of its
    // shutdown do not mix in.
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_log.join(QLatin1Char('\n'));
    // The test's local channel is already destroyed here, so it neither takes the simulator's end
    // for a lost connection nor outlives the settings it reads.
    m_sim.reset();
    m_settings.reset();
}

void TestDataChannel::connectsAndAttaches()
{
    m_sim = startSim();
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    CheckedSpy ready(channel.get(), &DataChannel::readyChanged);
    QVERIFY(ready.isValid());
    QStringList statuses;
    // Each status is recorded as it is announced, because polling could skip the short-lived
    // NotAttached.
    connect(channel.get(), &DataChannel::statusChanged, this, [&] { statuses << channel->status(); });

    QCOMPARE(channel->status(), QString());
    channel->open(dataUrl());
    QCOMPARE(channel->status(), Connecting);
    ready.clear(); // open() closes first, which notifies too
    QVERIFY(waitReady(*channel));
    QCOMPARE(channel->status(), Connected);
    QCOMPARE(statuses, QStringList({ Connecting, NotAttached, Connected }));
    // readyChanged is more than a flip of isReady(): it also comes on connecting, while the
    // channel is still not ready.
    QCOMPARE(ready.size(), 2); // connected, then the sender attached

    // The same URL again changes nothing.
    channel->open(dataUrl());
    // Gives a second connection time to reach the server's log, had open() made one; the single
    // "channel open" line below shows it did not.
    QTest::qWait(50);
    QVERIFY(channel->isReady());
    QCOMPARE(logCount(QStringLiteral("channel open code=1234 channel=data")), 1);

    channel->close();
    QCOMPARE(channel->status(), QString());
    QVERIFY(!channel->isReady());
    QCOMPARE(ready.size(), 3);
}

void TestDataChannel::requestsCarryIncreasingIds()
{
    const auto channel = readyChannel();
    QVERIFY(channel);

    Reply first;
    Reply second;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), first.callback(), 10000);
    // A payload's own "op" and "id" do not survive.
    channel->request(QStringLiteral("db.schema"),
        QJsonObject { { "op", "db.exec" }, { "id", 99 }, { "db", "point" }, { "table", "goods" } }, second.callback(),
        10000);
    // Both replies are awaited together, as nothing here depends on which comes first.
    QVERIFY(QTest::qWaitFor([&] { return first.calls == 1 && second.calls == 1; }, TestWait::Timeout));
    QCOMPARE(first.last.value("ok"), QJsonValue(true));
    // A new channel numbers its requests from 1, and the reply echoes the number. The second
    // request shows 2 although its payload said 99.
    QCOMPARE(first.last.value("id").toInt(), 1);
    QVERIFY(!first.last.value("tables").toArray().isEmpty());
    QCOMPARE(second.last.value("id").toInt(), 2);
    QCOMPARE(second.last.value("hasUuid"), QJsonValue(true));
    QCOMPARE(logCount(QStringLiteral("op=db.tables id=1")), 1);
    QCOMPARE(logCount(QStringLiteral("op=db.schema id=2")), 1);
    QCOMPARE(m_clock.activeTimers(), 0); // each request's timer went with its reply
}

void TestDataChannel::refusedRequestCallsBackAtOnce()
{
    m_sim = startSim();
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    Reply refused;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), refused.callback(), 10000);
    // No event loop has run since request(), so the callback must have come from inside the call.
    // A caller has to be ready for that.
    QCOMPARE(refused.calls, 1);
    QCOMPARE(refused.last, QJsonObject({ { "ok", false }, { "error", NotAttached } }));
    QCOMPARE(channel->status(), QString()); // no status change
    // A one-way message on a channel that was never opened has no callback to report to; the call
    // only has to return.
    channel->send(QStringLiteral("db.ack"), QJsonObject { { "transferId", 1 }, { "index", 0 } });

    // Connected but the terminal not attached yet: refused as well, and no id is used up.
    SimConfig config;
    config.senderAbsent = true;
    // The new simulator starts before the assignment destroys the old one, so the two have
    // different ports and dataUrl() must be called after this line.
    m_sim = startSim(config);
    QVERIFY(m_sim);
    channel->open(dataUrl());
    QVERIFY(waitStatus(*channel, NotAttached));
    channel->request(QStringLiteral("db.tables"), tablesPayload(), refused.callback(), 10000);
    QCOMPARE(refused.calls, 2);
    QVERIFY(m_sim->room("1234")->data().attachSender());
    QVERIFY(waitReady(*channel));
    Reply accepted;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), accepted.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return accepted.calls == 1; }, TestWait::Timeout));
    // Two requests were refused before this one and it still gets id 1: ids are given out only to
    // requests that are really sent.
    QCOMPARE(accepted.last.value("id").toInt(), 1);
}

void TestDataChannel::detachWithThreeRequestsPending()
{
    SimConfig config;
    // The simulator takes requests and leaves them unanswered, so they stay pending until
    // something else ends them.
    config.dataNoAnswer = true;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));

    QStringList order;
    QList<QJsonObject> replies;
    for (int i = 0; i < 3; ++i) {
        channel->request(
            QStringLiteral("db.tables"), tablesPayload(),
            [&](const QJsonObject &reply) {
                order << QStringLiteral("reply");
                replies << reply;
            },
            10000);
    }
    connect(channel.get(), &DataChannel::readyChanged, this,
        [&] { order << (channel->isReady() ? QStringLiteral("ready") : QStringLiteral("not ready")); });
    // All three requests must have arrived before the terminal leaves; otherwise the test would
    // not show what happens to requests already at the server.
    QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("fault=no-answer")), 3, TestWait::Timeout);

    QVERIFY(m_sim->room("1234")->data().detachSender());
    QVERIFY(QTest::qWaitFor([&] { return !order.isEmpty(); }, TestWait::Timeout));
    // The failed requests call back before readyChanged is emitted, so a listener that acts on
    // readyChanged finds none of them still open.
    QCOMPARE(order, QStringList({ "reply", "reply", "reply", "not ready" }));
    for (const QJsonObject &reply : std::as_const(replies))
        QCOMPARE(reply, QJsonObject({ { "ok", false }, { "error", NotAttached } }));
    QCOMPARE(channel->status(), NotAttached);
    m_clock.advance(20000);
    QCOMPARE(order.size(), 4); // the time-outs went with the requests

    // The status was NotAttached and not Retrying: the terminal left while the connection stayed.
    // Attaching it again is enough, without another open() or a retry delay.
    QVERIFY(m_sim->room("1234")->data().attachSender());
    QVERIFY(waitReady(*channel));
    QCOMPARE(channel->status(), Connected);
}

// The fault column is a word the test branches on. The wrong token, address or room, or a second
// operator, then makes the server itself close with the code in the row's name.
void TestDataChannel::closeCodesStopRetrying_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");
    QTest::addRow("4401 bad token") << "token" << QStringLiteral("Неверный токен");
    QTest::addRow("4400 bad address") << "address" << QStringLiteral("Неверный адрес канала");
    QTest::addRow("4404 no room") << "room" << QStringLiteral("Комната не найдена или закрыта");
    QTest::addRow("4409 another operator") << "operator" << QStringLiteral("Подключился другой оператор");
}

void TestDataChannel::closeCodesStopRetrying()
{
    QFETCH(QString, fault);
    QFETCH(QString, status);
    m_sim = startSim();
    QVERIFY(m_sim);
    if (fault == "token")
        m_settings->setToken(QStringLiteral("wrong"));
    // startSim() creates room 1234 alone, so 999 is a room that does not exist, and "database"
    // stands where the address needs a valid channel name. The other two faults use the correct
    // URL.
    const QUrl url = fault == "address" ? dataUrl("1234", "database") : fault == "room" ? dataUrl("999") : dataUrl();
    const auto channel = makeChannel();
    channel->open(url);
    QWebSocket other;
    if (fault == "operator") {
        // The order decides who is pushed out: the channel under test must be in the room before
        // the second client arrives with the same URL and a valid token.
        QVERIFY(waitReady(*channel));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + Token.toUtf8());
        other.open(request);
    }
    QVERIFY(waitStatus(*channel, status));
    QVERIFY(!channel->isReady());
    // Counts every line that mentions a channel, so a further attempt would show up whether the
    // server accepted or refused it.
    const int attempts = logCount(QStringLiteral("channel"));
    // Enough for five retry delays of 2 s. The real wait after it lets a connection started by a
    // retry reach the server and be logged.
    m_clock.advance(10000);
    QTest::qWait(100);
    QCOMPARE(channel->status(), status);
    QCOMPARE(m_clock.activeTimers(), 0);
    QCOMPARE(logCount(QStringLiteral("channel")), attempts);

    // A later open of the same URL tries again.
    if (fault == "token")
        m_settings->setToken(Token);
    if (fault == "operator")
        other.close();
    channel->open(url);
    // The status changes inside open(), so the old refusal is gone and the wait below can be met
    // only by a new one.
    QCOMPARE(channel->status(), Connecting);
    // A wrong address or a missing room was not mended, so the same refusal is due again; the
    // token and the operator rows have had their cause removed.
    if (fault == "address" || fault == "room")
        QVERIFY(waitStatus(*channel, status));
    else
        QVERIFY(waitReady(*channel));
}

void TestDataChannel::dropRetriesEveryTwoSeconds()
{
    const auto channel = readyChannel();
    QVERIFY(channel);
    Reply pending;
    // Starting from the running simulator's own config changes the answer switch alone and keeps
    // the port, token and rooms.
    SimConfig config = m_sim->config();
    config.dataNoAnswer = true;
    m_sim->setConfig(config);
    channel->request(QStringLiteral("db.tables"), tablesPayload(), pending.callback(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("fault=no-answer")), 1, TestWait::Timeout);

    QVERIFY(m_sim->room("1234")->data().drop());
    QVERIFY(waitStatus(*channel, Retrying));
    QCOMPARE(pending.calls, 1);
    QCOMPARE(pending.last.value("error").toString(), NotAttached);

    // Asking again for the same address while retrying changes nothing.
    channel->open(dataUrl());
    QCOMPARE(channel->status(), Retrying);
    // One timer, not two: the request's time-out went when the request failed, and the repeated
    // open() did not add a second retry.
    QCOMPARE(m_clock.activeTimers(), 1);

    // The next attempt waits for its 2 s; a failed one schedules the one after.
    m_sim->closeRoom(QStringLiteral("1234"));
    m_clock.advance(1999);
    // 1999 of the 2000 ms have passed and nothing may have started. The last millisecond starts
    // the attempt inside advance(), so Connecting can be checked without waiting.
    QCOMPARE(channel->status(), Retrying);
    m_clock.advance(1);
    QCOMPARE(channel->status(), Connecting);
    // The room is gone: the server refuses with 4404, which ends the retries.
    QVERIFY(waitStatus(*channel, QStringLiteral("Комната не найдена или закрыта")));

    // A 4404 ends the retries for good, so bringing the room back is not noticed until open() is
    // called again.
    QVERIFY(m_sim->addRoom(QStringLiteral("1234")));
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    m_sim->room("1234")->data().drop();
    QVERIFY(retriesThenReconnects(*channel));
}

void TestDataChannel::dropAfterEarlierCloseCodeReconnects()
{
    const auto channel = readyChannel();
    QVERIFY(channel);
    // closeChannel() ends the connection with a close frame carrying the given code, whereas
    // drop() ends it without one. Here the code comes without any second operator.
    QVERIFY(m_sim->closeChannel(QStringLiteral("1234"), SimChannel::Data, 4409));
    QVERIFY(waitStatus(*channel, QStringLiteral("Подключился другой оператор")));

    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    // This connection ends without a close frame: the old 4409 must not count.
    QVERIFY(m_sim->room("1234")->data().drop());
    QVERIFY(retriesThenReconnects(*channel));

    // A normal closure by the server retries too.
    QVERIFY(m_sim->closeChannel(QStringLiteral("1234"), SimChannel::Data, 1000));
    QVERIFY(retriesThenReconnects(*channel));
}

// The id counter belongs to the channel object and not to a connection: 1 before the drop, 2 after
// the retry, 3 after close() and a new open(). One Reply serves all three requests, so its count
// grows along with the ids.
void TestDataChannel::idsNotReusedAcrossReconnection()
{
    const auto channel = readyChannel();
    QVERIFY(channel);
    Reply reply;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), reply.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return reply.calls == 1; }, TestWait::Timeout));

    m_sim->room("1234")->data().drop();
    QVERIFY(retriesThenReconnects(*channel));
    channel->request(QStringLiteral("db.tables"), tablesPayload(), reply.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return reply.calls == 2; }, TestWait::Timeout));
    QCOMPARE(reply.last.value("id").toInt(), 2);

    channel->close();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    channel->request(QStringLiteral("db.tables"), tablesPayload(), reply.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return reply.calls == 3; }, TestWait::Timeout));
    QCOMPARE(reply.last.value("id").toInt(), 3);
}

void TestDataChannel::timeoutsAndLateReply()
{
    SimConfig config;
    // This delay is real time, while advance() runs through 10 s of manual time without returning
    // to the event loop. The time-out therefore always comes before the reply.
    config.dataReplyDelayMs = 200;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));

    Reply database;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), database.callback(), 10000);
    m_clock.advance(9999);
    // At 9999 of 10000 ms the request is still open; the next millisecond reaches the deadline
    // exactly and ends it.
    QCOMPARE(database.calls, 0);
    m_clock.advance(1);
    QCOMPARE(database.calls, 1);
    // Marked as a time-out, so that a caller that wrote can tell it from a refusal.
    QCOMPARE(database.last, QJsonObject({ { "ok", false }, { "error", NotAttached }, { "timedOut", true } }));
    QCOMPARE(channel->status(), NotAttached);
    QVERIFY(channel->isReady()); // a time-out says nothing about the connection

    // The late reply is dropped, but its "ok" brings the status back.
    QVERIFY(waitStatus(*channel, Connected));
    QCOMPARE(database.calls, 1);
    // The simulator's log confirms that the answer to request 1 was sent after all, so the
    // unchanged count means it was dropped and not that it never came.
    QCOMPARE(logCount(QStringLiteral("data reply code=1234 id=1 ok=true")), 1);

    // Long operations report a silent terminal and leave the status alone.
    Reply upload;
    // The payload is empty on purpose of nothing but brevity: what counts is the 300000 ms limit,
    // 5 minutes, which the clock passes in one step before the delayed reply can arrive.
    channel->request(QStringLiteral("db.sendToBackend"), QJsonObject(), upload.callback(), 300000);
    m_clock.advance(300000);
    QCOMPARE(upload.calls, 1);
    QCOMPARE(upload.last,
        QJsonObject({ { "ok", false }, { "error", QStringLiteral("Терминал не ответил") }, { "timedOut", true } }));
    QCOMPARE(channel->status(), Connected);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("data reply code=1234 id=2")), 1, TestWait::Timeout);
    // The log line shows that the reply has left the simulator; this pause lets it arrive and be
    // dropped before the count is checked.
    QTest::qWait(20);
    QCOMPARE(upload.calls, 1);
}

void TestDataChannel::duplicateAndStrayRepliesCallBackOnce()
{
    SimConfig config;
    config.dataReplyTwice = true;
    config.dataStrayReplies = true;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    Reply first;
    Reply second;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), first.callback(), 10000);
    channel->request(QStringLiteral("db.tables"), tablesPayload(), second.callback(), 10000);
    // The test is for at least one call: with an exact count, a double callback between two checks
    // would end in a long time-out instead of a clear mismatch below.
    QVERIFY(QTest::qWaitFor([&] { return first.calls >= 1 && second.calls >= 1; }, TestWait::Timeout));
    // A third request's reply comes after every copy of the earlier ones.
    Reply third;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), third.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return third.calls >= 1; }, TestWait::Timeout));
    // The third request's own second copy may still be on its way, so it gets time to arrive
    // before the counts are compared.
    QTest::qWait(20);
    QCOMPARE(first.calls, 1);
    QCOMPARE(second.calls, 1);
    QCOMPARE(third.calls, 1);
    QCOMPARE(first.last.value("id").toInt(), 1);
    QCOMPARE(second.last.value("id").toInt(), 2);
}

void TestDataChannel::openAnotherUrlWhileConnected()
{
    SimConfig config;
    config.dataNoAnswer = true;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    QVERIFY(m_sim->addRoom(QStringLiteral("5678")));
    const auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    Reply pending;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), pending.callback(), 10000);
    // Recording starts only when the first connection is ready, so the list holds nothing but the
    // change of address.
    QStringList statuses;
    connect(channel.get(), &DataChannel::statusChanged, this, [&] { statuses << channel->status(); });

    channel->open(dataUrl(QStringLiteral("5678")));
    // Everything up to Connecting happens inside open(): the old connection is closed, its request
    // fails and the status goes through empty. No wait is needed before these checks.
    QCOMPARE(pending.calls, 1);
    QCOMPARE(pending.last.value("error").toString(), NotAttached);
    QCOMPARE(statuses, QStringList({ QString(), Connecting }));
    QVERIFY(waitReady(*channel));
    // The server learns of the closing over the network, possibly after the new connection is
    // ready, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("channel closed code=1234 channel=data")), 1, TestWait::Timeout);
}

void TestDataChannel::destroyedChannelDropsCallbacks()
{
    SimConfig config;
    config.dataNoAnswer = true;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));
    Reply pending;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), pending.callback(), 10000);
    QCOMPARE(m_clock.activeTimers(), 1);
    channel.reset();
    // Unlike close() or a lost connection, destruction runs no callback. A callback may therefore
    // refer to objects that die before the channel does.
    QCOMPARE(pending.calls, 0);
    QCOMPARE(m_clock.activeTimers(), 0); // the timer went with its parent
    m_clock.advance(20000);
    QCOMPARE(pending.calls, 0);
}

void TestDataChannel::snapshotThroughChannel()
{
    // The chunk frames as the downloader will meet them: read with the shared reader,
    // acknowledged with one-way messages, placed by index.
    SimConfig config;
    config.snapshotWindow = 4;
    m_sim = startSim(config);
    QVERIFY(m_sim);
    const auto channel = makeChannel();
    channel->open(dataUrl());
    QVERIFY(waitReady(*channel));

    QHash<quint32, QByteArray> files;
    int chunks = 0;
    // Connected before the request, since chunks may arrive as soon as the simulator has it. A
    // QVERIFY that fails in here leaves only this handler: the chunk is neither acknowledged nor
    // counted.
    connect(channel.get(), &DataChannel::chunkReceived, this, [&](const QByteArray &frame) {
        ChunkFrame chunk;
        QVERIFY(parseChunkFrame(frame, &chunk));
        const QByteArray data = uncompressChunk(chunk.content);
        QVERIFY(!data.isEmpty());
        // The casts to qint64 are needed because QJsonValue has no constructor for quint32, and
        // the conversion would be ambiguous.
        channel->send(QStringLiteral("db.ack"),
            QJsonObject { { "transferId", qint64(chunk.transferId) }, { "index", qint64(chunk.index) } });
        QByteArray &file = files[chunk.transferId];
        // Only the index decides the place, which works because each chunk but a file's last holds
        // exactly ChunkDataSize bytes once unpacked.
        const qsizetype at = qsizetype(chunk.index) * ChunkDataSize;
        // Grows the file and never shrinks it. If index 3 came first, the size would become 3 *
        // ChunkDataSize plus its own length; index 0 arriving later would leave that size alone
        // and fill its range at the front.
        file.resize(qMax(file.size(), at + data.size()));
        file.replace(at, data.size(), data);
        ++chunks;
    });
    Reply reply;
    channel->request(QStringLiteral("db.snapshot"), QJsonObject { { "dbs", QJsonArray { "point", "logs" } } },
        reply.callback(), 600000);
    QVERIFY(QTest::qWaitFor([&] { return reply.calls == 1; }, TestWait::Timeout));
    QCOMPARE(reply.last.value("ok"), QJsonValue(true));
    const QJsonArray announced = reply.last.value("files").toArray();
    QCOMPARE(announced.size(), 2);
    // The reply announces how many chunks each file has, so the total to wait for is known only
    // now, whether the chunks came before or after it.
    qint64 expected = 0;
    for (const QJsonValue &file : announced)
        expected += file["chunks"].toInteger();
    QVERIFY(QTest::qWaitFor([&] { return chunks >= expected; }, TestWait::Timeout));
    for (const QJsonValue &file : announced) {
        const QByteArray bytes = files.value(quint32(file["transferId"].toInteger()));
        // The size alone would not reveal a chunk put in the wrong place or a gap left unfilled;
        // the hash over the whole file does.
        QCOMPARE(qint64(bytes.size()), file["size"].toInteger());
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
            file["sha256"].toString());
    }
    // The last acknowledgements are still travelling when the files are complete here, so the
    // simulator needs a moment to end its transfers.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
}

void TestDataChannel::handWrittenFrames()
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket *peer = nullptr;
    QByteArray authorization;
    QStringList received;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        // The socket is a child of the server, which deletes it, so the plain pointer needs no
        // clean-up.
        peer = server.nextPendingConnection();
        authorization = peer->request().rawHeader("Authorization");
        connect(peer, &QWebSocket::textMessageReceived, this, [&](const QString &text) { received << text; });
    });

    const auto channel = makeChannel();
    CheckedSpy chunks(channel.get(), &DataChannel::chunkReceived);
    CheckedSpy events(channel.get(), &DataChannel::eventReceived);
    CheckedSpy ready(channel.get(), &DataChannel::readyChanged);
    QVERIFY(chunks.isValid() && events.isValid() && ready.isValid());
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/r/data/receiver").arg(server.serverPort())));
    // Nobody has announced a terminal yet, so a finished handshake shows as NotAttached.
    QVERIFY(waitStatus(*channel, NotAttached));
    QVERIFY(peer);
    QCOMPARE(authorization, "Bearer " + Token.toUtf8());

    // Frames that are not objects, and objects that are neither replies nor events, change nothing.
    for (const char *text : { "{", "[1,2]", "\"sender_connected\"", R"({"ok":true})" })
        peer->sendTextMessage(QString::fromUtf8(text));
    // Frames of one connection arrive in order. Once this event has made the channel ready, the
    // four useless frames before it have been handled too.
    peer->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
    QVERIFY(waitReady(*channel));
    QCOMPARE(channel->status(), Connected);

    Reply reply;
    Reply failed;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), reply.callback(), 10000);
    channel->request(QStringLiteral("db.exec"), QJsonObject { { "sql", "DELETE FROM x" } }, failed.callback(), 10000);
    channel->send(QStringLiteral("db.ack"), QJsonObject { { "transferId", 4 }, { "index", 0 } });
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 3; }, TestWait::Timeout));
    // The exact text can be compared because QJsonObject keeps its keys sorted. The two requests
    // carry ids; the one-way db.ack carries none.
    QCOMPARE(received,
        QStringList({ R"({"db":"point","id":1,"op":"db.tables"})", R"({"id":2,"op":"db.exec","sql":"DELETE FROM x"})",
            R"({"index":0,"op":"db.ack","transferId":4})" }));

    // The second request is answered first, so replies have to be matched by id and not by order.
    // This one has no "ok" and is still passed on as it came, with nothing added.
    peer->sendTextMessage(QStringLiteral(R"({"id":2,"error":"запрещено"})"));
    peer->sendTextMessage(QStringLiteral(R"({"id":1,"ok":true,"tables":[]})"));
    peer->sendBinaryMessage(QByteArray::fromHex("44424330000000040000000000"));
    peer->sendBinaryMessage(QByteArray("xyz"));
    peer->sendTextMessage(QStringLiteral(R"({"event":"transfer_error","transferId":4,"error":"диск"})"));
    // The event was sent last, so its arrival means that both replies and both binary frames have
    // been handled, and the checks below need no waits of their own.
    QVERIFY(QTest::qWaitFor([&] { return events.size() == 1; }, TestWait::Timeout));
    QCOMPARE(reply.calls, 1);
    QCOMPARE(reply.last, QJsonObject({ { "id", 1 }, { "ok", true }, { "tables", QJsonArray() } }));
    QCOMPARE(failed.calls, 1);
    QCOMPARE(failed.last, QJsonObject({ { "id", 2 }, { "error", QStringLiteral("запрещено") } }));
    // Binary frames go on untouched, whatever they hold.
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks.at(0).at(0).toByteArray(), QByteArray::fromHex("44424330000000040000000000"));
    QCOMPARE(chunks.at(1).at(0).toByteArray(), QByteArray("xyz"));
    QCOMPARE(events.at(0).at(0).toJsonObject(),
        QJsonObject({ { "event", "transfer_error" }, { "transferId", 4 }, { "error", QStringLiteral("диск") } }));

    // The server's close code on this connection decides.
    const int readyBefore = int(ready.size());
    // CloseCode lists only the standard codes, so 4401, from the range left to applications, needs
    // the cast.
    peer->close(QWebSocketProtocol::CloseCode(4401));
    QVERIFY(waitStatus(*channel, QStringLiteral("Неверный токен")));
    QCOMPARE(int(ready.size()), readyBefore + 1);
    QCOMPARE(m_clock.activeTimers(), 0);
}

void TestDataChannel::repliesNamingOtherIdsAreDropped_data()
{
    QTest::addColumn<QString>("id");
    // Numbers that wrap onto the first request's id when cut to 32 bits, and ids that are
    // not whole numbers at all.
    QTest::newRow("2^32 + 1") << QStringLiteral("4294967297");
    // Adding 4294967296 gives 1, so the low 32 bits of this negative number are those of id 1 as
    // well.
    QTest::newRow("1 - 2^32") << QStringLiteral("-4294967295");
    // 1099511627776 is 256 times 2^32, so cutting to 32 bits leaves 1. The number is still exact
    // as a double, so JSON does not round it.
    QTest::newRow("2^40 + 1") << QStringLiteral("1099511627777");
    // Cutting off the fraction would turn this into 1.
    QTest::newRow("fraction") << QStringLiteral("1.5");
    // The quotes are part of the value: the frame then reads "id":"1", a string and not a number.
    QTest::newRow("text") << QStringLiteral("\"1\"");
}

void TestDataChannel::repliesNamingOtherIdsAreDropped()
{
    QFETCH(QString, id);
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket *peer = nullptr;
    QStringList received;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QWebSocket::textMessageReceived, this, [&](const QString &text) { received << text; });
        // Sent as soon as the connection is there, so the channel becomes ready without a further
        // step in the test.
        peer->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
    });
    const auto channel = makeChannel();
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/r/data/receiver").arg(server.serverPort())));
    QVERIFY(waitReady(*channel));

    Reply reply;
    channel->request(QStringLiteral("db.tables"), tablesPayload(), reply.callback(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }, TestWait::Timeout));
    // The rows are built around id 1, so the test first makes sure that this is the id waiting for
    // an answer.
    QVERIFY(received.first().contains(QLatin1String(R"("id":1,)")));
    // The foreign reply goes first. If it were accepted, it would use up the request, and the
    // comparison below would find "foreign" instead of "own".
    peer->sendTextMessage(QStringLiteral(R"({"id":%1,"ok":true,"tables":["foreign"]})").arg(id));
    peer->sendTextMessage(QStringLiteral(R"({"id":1,"ok":true,"tables":["own"]})"));
    QVERIFY(QTest::qWaitFor([&] { return reply.calls >= 1; }, TestWait::Timeout));
    QCOMPARE(reply.calls, 1);
    QCOMPARE(reply.last, QJsonObject({ { "id", 1 }, { "ok", true }, { "tables", QJsonArray { "own" } } }));
    // close() fails whatever is still pending; an answered request is not, so the count stays at
    // 1.
    channel->close();
    QCOMPARE(reply.calls, 1);
}

void TestDataChannel::emptyTokenStillSendsBearer()
{
    // A plain TCP server sees the handshake as it was written. The header must be there
    // with its scheme even without a token, so that the server refuses the credential
    // rather than meeting a client that sent none; its value is read as HTTP reads it,
    // without the trailing space that Qt 6.8 trims and 6.4 keeps.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QByteArray head;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        // TCP may deliver the handshake in pieces, so they are joined until the blank line that
        // ends an HTTP head appears. The server never answers, and the channel just keeps
        // connecting.
        connect(peer, &QTcpSocket::readyRead, this, [&head, peer] { head += peer->readAll(); });
    });
    m_settings->setToken(QString());
    const auto channel = makeChannel();
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/d/receiver").arg(server.serverPort())));
    QVERIFY(QTest::qWaitFor([&] { return head.contains("\r\n\r\n"); }, TestWait::Timeout));
    QCOMPARE(headerValues(head, "Authorization"), QByteArrayList { "Bearer" });

    m_settings->setToken(QStringLiteral("Токен"));
    head.clear();
    // Needed because open() with the URL already in use changes nothing and would not send a
    // second handshake.
    channel->close();
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/d/receiver").arg(server.serverPort())));
    QVERIFY(QTest::qWaitFor([&] { return head.contains("\r\n\r\n"); }, TestWait::Timeout));
    // A token outside ASCII is expected in the header as its plain UTF-8 bytes.
    QCOMPARE(headerValues(head, "Authorization"), QByteArrayList { "Bearer " + QStringLiteral("Токен").toUtf8() });
}

void TestDataChannel::refusedConnectionRetries()
{
    // A port that nobody listens on.
    QTcpServer probe;
    // Listening on port 0 yields a free port number; closing the probe leaves that port with
    // nobody behind it.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    const auto channel = makeChannel();
    CheckedSpy ready(channel.get(), &DataChannel::readyChanged);
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/1/data/receiver").arg(port)));
    // Drops the notice that open() itself causes, so that the counts below cover failed attempts
    // only.
    ready.clear();
    QVERIFY(waitStatus(*channel, Retrying));
    QTest::qWait(20); // an error report and a disconnection of one attempt count once
    QCOMPARE(m_clock.activeTimers(), 1);
    QCOMPARE(ready.size(), 1);
    m_clock.advance(2000);
    QCOMPARE(channel->status(), Connecting);
    QVERIFY(waitStatus(*channel, Retrying));
    // One notice for each failed attempt; starting the second attempt added none.
    QCOMPARE(ready.size(), 2);
    // Closing while a retry is scheduled must take its timer along, or the channel would connect
    // again by itself.
    channel->close();
    QCOMPARE(m_clock.activeTimers(), 0);
    QCOMPARE(channel->status(), QString());
}

void TestDataChannel::callbackClosesTheChannel_data()
{
    // Chooses how the pending request fails: by an event on a living connection, or by the loss of
    // the connection, which would normally start a retry.
    QTest::addColumn<bool>("drop");
    QTest::addRow("terminal leaves") << false;
    QTest::addRow("connection ends") << true;
}

void TestDataChannel::callbackClosesTheChannel()
{
    // A failed request's callback that closes the channel has the last word.
    QFETCH(bool, drop);
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QWebSocket *peer = nullptr;
    connect(&server, &QWebSocketServer::newConnection, this, [&] { peer = server.nextPendingConnection(); });
    const auto channel = makeChannel();
    channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/d/receiver").arg(server.serverPort())));
    QVERIFY(waitStatus(*channel, NotAttached));
    peer->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
    QVERIFY(waitReady(*channel));
    Reply reply;
    // close() is called here while the channel is still busy failing its requests. Once the
    // callback returns, the channel must not go on to set NotAttached or Retrying, nor start the
    // retry timer.
    channel->request(
        QStringLiteral("db.tables"), tablesPayload(),
        [&](const QJsonObject &answer) {
            reply.callback()(answer);
            channel->close();
        },
        10000);
    // abort() cuts the socket without a close frame, so there is no close code that would stop the
    // retries by itself.
    if (drop)
        peer->abort();
    else
        peer->sendTextMessage(QStringLiteral(R"({"event":"sender_disconnected"})"));
    QVERIFY(QTest::qWaitFor([&] { return reply.calls == 1; }, TestWait::Timeout));
    // Leaves time for a late status change or retry to show before the final checks.
    QTest::qWait(20);
    QCOMPARE(channel->status(), QString());
    QVERIFY(!channel->isReady());
    QCOMPARE(m_clock.activeTimers(), 0); // no retry of a closed channel
}

// The .moc file is included below because the Q_OBJECT class is defined in this .cpp, so its
// generated code has to be compiled along with it.
QTEST_MAIN(TestDataChannel)
#include "tst_datachannel.moc"
