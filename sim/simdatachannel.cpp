/*
 * Plays the sending side of a data channel: it takes JSON requests from one WebSocket, runs them
 * on the room's databases and sends replies, with the configured faults mixed in. onText() sorts
 * out and logs a request, handle() works out the answer or defers it, and reply() adds the id and
 * sends it at once or later. The simulated sender attaches and detaches separately from the
 * socket, and replies leave only while it is attached. Delayed replies are tied to m_work, so
 * replacing that object cancels them.
 */
#include "simdatachannel.h"

#include "datawire.h"
#include "simconfig.h"
#include "simlogging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

namespace {

// Added to a request's id to form the id of a stray reply: request 7 is preceded by a reply for
// 1000007.
constexpr qint64 StrayIdOffset = 1000000;
constexpr int DropDelayMs = 50;

QJsonObject failure(const QString &text)
{
    return dataErrorReply(text);
}

} // namespace

// The config is kept as a pointer and read at each use, so it must outlive the channel, and a
// changed switch applies from the next request on.
SimDataChannel::SimDataChannel(const QString &code, const SimConfig *config, QObject *parent)
    : QObject(parent)
    , m_code(code)
    , m_config(config)
    , m_work(std::make_unique<QObject>())
    , m_snapshot(
          config,
          [this](const QByteArray &frame) {
              // Each chunk leaves at once, so the receiver unpacks one while the next is prepared.
              if (m_socket) {
                  m_socket->sendBinaryMessage(frame);
                  m_socket->flush();
              }
          },
          [this](const QJsonObject &frame) { sendText(frame); }, [this] { drop(); })
{
    // One timer serves both the first attachment and a later reattachment, so at most one of them
    // is pending.
    m_attachTimer.setSingleShot(true);
    connect(&m_attachTimer, &QTimer::timeout, this, &SimDataChannel::attachSender);
    connect(&m_snapshot, &SimSnapshot::logLine, this,
        [this](const QString &line) { emit logLine(line + QStringLiteral(" code=") + simLogValue(m_code)); });
}

SimDataChannel::~SimDataChannel()
{
    if (m_socket)
        m_socket->disconnect(this);
}

// Opens the databases on first use. A failure is remembered, so later calls return null at once
// without another attempt or log line.
SimDatabase *SimDataChannel::database()
{
    if (m_database.isOpen())
        return &m_database;
    if (m_databaseFailed)
        return nullptr;
    QString error;
    // An empty dbDir stays empty, which makes open() use a temporary folder. Otherwise each room
    // gets its own: dbDir "sim" and code "A1" give "sim/A1".
    const QString folder = m_config->dbDir.isEmpty() ? QString() : m_config->dbDir + QLatin1Char('/') + m_code;
    if (!m_database.open(folder, m_config->logsRows, &error)) {
        m_databaseFailed = true;
        emit logLine(QStringLiteral("database failed code=%1 error=%2").arg(simLogValue(m_code), simLogValue(error)));
        return nullptr;
    }
    emit logLine(QStringLiteral("database open code=%1 point=%2")
                     .arg(simLogValue(m_code), simLogValue(m_database.filePath(QStringLiteral("point")))));
    return &m_database;
}

void SimDataChannel::attach(QWebSocket *socket)
{
    // One socket is served at a time; this cuts the signals, the timer and the delayed replies of
    // the previous one.
    detach();
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &SimDataChannel::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
        emit logLine(QStringLiteral("data message ignored code=%1 kind=binary bytes=%2")
                         .arg(simLogValue(m_code))
                         .arg(message.size()));
    });
    database(); // the sender has its files ready before it attaches
    if (!m_config->senderAbsent) {
        // Even with a delay of 0 the timer fires from the event loop, so the sender never attaches
        // inside this call.
        m_attachTimer.start(qMax(0, m_config->senderAttachDelayMs));
    }
}

// Lets go of the socket without closing it; drop() relies on that to end the connection itself.
void SimDataChannel::detach()
{
    m_attachTimer.stop();
    if (m_socket)
        m_socket->disconnect(this);
    m_socket = nullptr;
    m_senderAttached = false;
    // Destroying the old object cancels the timers that use it as context, so a late reply to the
    // previous connection cannot reach the next one.
    m_work = std::make_unique<QObject>();
    m_snapshot.stopAll();
}

bool SimDataChannel::attachSender()
{
    // A direct call replaces a pending automatic one. Together with the check below, this
    // announces the sender once per attachment.
    m_attachTimer.stop();
    if (!m_socket || m_senderAttached)
        return false;
    m_senderAttached = true;
    emit logLine(QStringLiteral("sender attached code=%1").arg(simLogValue(m_code)));
    sendNow(QJsonObject { { QStringLiteral("event"), QStringLiteral("sender_connected") } });
    return true;
}

bool SimDataChannel::detachSender()
{
    m_attachTimer.stop();
    if (!m_socket || !m_senderAttached)
        return false;
    m_senderAttached = false;
    m_work = std::make_unique<QObject>();
    m_snapshot.stopAll();
    emit logLine(QStringLiteral("sender detached code=%1").arg(simLogValue(m_code)));
    // sendNow() is needed here because the flag is already false and sendText() would discard the
    // message.
    sendNow(QJsonObject { { QStringLiteral("event"), QStringLiteral("sender_disconnected") } });
    if (m_config->senderReattachAfterMs > 0)
        m_attachTimer.start(m_config->senderReattachAfterMs);
    return true;
}

bool SimDataChannel::drop()
{
    // detach() clears m_socket, so the pointer is kept for the flush and the abort below.
    QWebSocket *socket = m_socket.data();
    if (!socket)
        return false;
    emit logLine(QStringLiteral("channel drop code=%1 channel=data").arg(simLogValue(m_code)));
    detach();
    // What was already written leaves first; then the connection ends without a close frame.
    socket->flush();
    // The socket is the timer's context, so nothing runs if it is destroyed within the delay. The
    // lambda does not use the channel, which may be gone by then.
    QTimer::singleShot(DropDelayMs, socket, [socket] { socket->abort(); });
    return true;
}

void SimDataChannel::sendNow(const QJsonObject &frame)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Used for the snapshot's text messages, which are discarded once the sender has left. sendNow()
// checks only that there is a socket.
void SimDataChannel::sendText(const QJsonObject &frame)
{
    if (m_senderAttached)
        sendNow(frame);
}

void SimDataChannel::onText(const QString &message)
{
    const QJsonObject request = parseDataFrame(message.toUtf8());
    const QString op = request.value(QStringLiteral("op")).toString();
    const QString codeText = simLogValue(m_code);
    if (op.isEmpty()) {
        emit logLine(QStringLiteral("data message ignored code=%1 kind=text bytes=%2")
                         .arg(codeText)
                         .arg(message.toUtf8().size()));
        return;
    }
    // One-way messages of a snapshot transfer.
    if (op == QLatin1String("db.ack") || op == QLatin1String("db.cancel")) {
        // These messages need no id and get no reply, so they are handled before the id check and
        // do not count as requests. A missing number reads as 0.
        const auto transferId = quint32(request.value(QStringLiteral("transferId")).toInteger());
        if (op == QLatin1String("db.ack"))
            m_snapshot.acknowledge(transferId, quint32(request.value(QStringLiteral("index")).toInteger()));
        else
            m_snapshot.cancel(transferId);
        return;
    }
    if (!request.value(QStringLiteral("id")).isDouble()) {
        emit logLine(QStringLiteral("data request without id code=%1 op=%2").arg(codeText, simLogValue(op)));
        return;
    }
    const qint64 id = request.value(QStringLiteral("id")).toInteger();
    // Counted before the sender check, so requests lost for want of a sender also bring
    // dataDropAfterRequests closer.
    ++m_requestsSeen;
    emit logLine(QStringLiteral("data request code=%1 op=%2 id=%3").arg(codeText, simLogValue(op)).arg(id));

    if (!m_senderAttached) {
        emit logLine(QStringLiteral("data request lost code=%1 id=%2 reason=no-sender").arg(codeText).arg(id));
        return;
    }
    // With a limit of 3, the third request cuts the connection unanswered. If that one was lost
    // because no sender was attached, the comparison with >= lets the next one do it.
    if (m_config->dataDropAfterRequests > 0 && m_requestsSeen >= m_config->dataDropAfterRequests) {
        drop();
        return;
    }
    if (!m_config->dataDetachOnOp.isEmpty()
        && (m_config->dataDetachOnOp == QLatin1String("*") || m_config->dataDetachOnOp == op)) {
        detachSender();
        return;
    }
    if (m_config->dataNoAnswer) {
        emit logLine(QStringLiteral("data request unanswered code=%1 id=%2 fault=no-answer").arg(codeText).arg(id));
        return;
    }
    std::function<void()> after;
    bool deferred = false;
    // A deferred request calls reply() itself later, so the empty object returned for it must not
    // be sent.
    const QJsonObject answer = handle(op, request, &after, &deferred, id);
    if (!deferred)
        reply(id, answer, after);
}

QJsonObject SimDataChannel::handle(
    const QString &op, const QJsonObject &request, std::function<void()> *after, bool *deferred, qint64 id)
{
    if (op == QLatin1String("db.sendToBackend")) {
        *deferred = true;
        // The outcome is fixed when the request arrives, even if the switch changes during the
        // delay. The reply delay comes on top: 1500 ms here and 200 ms there give 1700 ms.
        const bool fails = m_config->backendSendFails;
        QTimer::singleShot(qMax(0, m_config->backendSendDelayMs), m_work.get(), [this, id, fails] {
            reply(id,
                fails ? failure(QStringLiteral("Сервер не принял данные: нет связи с сервером"))
                      : QJsonObject { { QStringLiteral("ok"), true } });
        });
        return {};
    }
    SimDatabase *db = database();
    if (!db)
        return failure(QStringLiteral("the terminal's database cannot be opened"));
    const QString dbName = request.value(QStringLiteral("db")).toString();
    const QString table = request.value(QStringLiteral("table")).toString();
    const QJsonArray params = request.value(QStringLiteral("params")).toArray();
    if (op == QLatin1String("db.tables"))
        return db->tables(dbName);
    if (op == QLatin1String("db.schema"))
        return db->schema(dbName, table);
    if (op == QLatin1String("db.query"))
        return db->query(dbName, request.value(QStringLiteral("sql")).toString(), params,
            request.value(QStringLiteral("limit")).toInt(), request.value(QStringLiteral("offset")).toInt());
    if (op == QLatin1String("db.exec"))
        return db->exec(dbName, request.value(QStringLiteral("sql")).toString(), params);
    if (op == QLatin1String("db.updateRow")) {
        const QJsonObject pk = request.value(QStringLiteral("pk")).toObject();
        ++m_updatesSeen;
        // With a value of 3, updates 3, 6 and 9 are hit. The key moves before the update runs, so
        // the update looks for a key that its row no longer has.
        if (m_config->moveRowEveryUpdate > 0 && m_updatesSeen % m_config->moveRowEveryUpdate == 0) {
            const int moved = db->moveRowKey(dbName, table, pk);
            emit logLine(QStringLiteral("row moved code=%1 table=%2 rows=%3 fault=move-row")
                             .arg(simLogValue(m_code), simLogValue(table))
                             .arg(moved));
        }
        return db->updateRow(dbName, table, pk, request.value(QStringLiteral("values")).toObject(),
            request.value(QStringLiteral("sync")).toBool());
    }
    if (op == QLatin1String("db.deleteRow"))
        return db->deleteRow(dbName, table, request.value(QStringLiteral("pk")).toObject());
    if (op == QLatin1String("db.snapshot")) {
        QJsonArray files;
        QString error;
        // Preparing yields the file list for the reply. Sending starts only in the after step, so
        // the receiver knows the files before the first chunk arrives.
        if (!m_snapshot.prepare(db, request.value(QStringLiteral("dbs")).toArray(), &files, &error))
            return failure(error);
        *after = [this] { m_snapshot.begin(); };
        return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("files"), files } };
    }
    return failure(QStringLiteral("unknown operation: %1").arg(op));
}

void SimDataChannel::reply(qint64 id, QJsonObject answer, std::function<void()> after)
{
    answer.insert(QStringLiteral("id"), id);
    // Everything is captured by value because the lambda may run after this call has returned. The
    // after step runs once even when the reply goes out twice, and not at all if the sender has
    // left.
    const auto send = [this, id, answer, after] {
        if (!m_senderAttached)
            return;
        if (m_config->dataStrayReplies)
            sendNow(QJsonObject { { QStringLiteral("id"), id + StrayIdOffset }, { QStringLiteral("ok"), true } });
        sendNow(answer);
        if (m_config->dataReplyTwice)
            sendNow(answer);
        emit logLine(
            QStringLiteral("data reply code=%1 id=%2 ok=%3%4")
                .arg(simLogValue(m_code))
                .arg(id)
                .arg(answer.value(QStringLiteral("ok")).toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(answer.contains(QStringLiteral("error"))
                        ? QStringLiteral(" error=") + simLogValue(answer.value(QStringLiteral("error")).toString())
                        : QString()));
        if (after)
            after();
    };
    // m_work as context matters when the sender leaves and returns within the delay: the attached
    // flag would be true again, but the old reply is already cancelled.
    if (m_config->dataReplyDelayMs > 0)
        QTimer::singleShot(m_config->dataReplyDelayMs, m_work.get(), send);
    else
        send();
}
