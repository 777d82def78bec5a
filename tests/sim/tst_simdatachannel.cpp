/*
 * Drives a simulated data channel end to end: a test builds a SimConfig, starts a server, attaches
 * a WebSocket client and sends JSON requests, then checks the JSON replies, the binary snapshot
 * frames and the server's log. Replies are matched to requests by an id the test picks, so ids
 * must not repeat within a connection. The server runs in the test's process, which lets a test
 * reach its room, change its config while it runs and read its databases directly for expected
 * values. Silence is proved with a round trip: once a later request is answered, an earlier one
 * still without a reply counts as unanswered.
 */
#include "simdataclient.h"
#include "simserver.h"
#include "sqlitebackup.h"
#include "sqliterows.h"
#include "testwait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

// The terminal's side of the data channel, spoken to by a bare WebSocket client with
// frames written by hand: the sender's presence, the database operations on real SQLite
// files, snapshots and every fault switch.
class TestSimDataChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void senderAttachesAfterConnect();
    void requestsWrittenByHand();
    void pagesMatchDirectQuery();
    void senderDetachAndReattach();
    void faultNoAnswerAndDetachOnOp();
    void faultRepliesLateTwiceAndStray();
    void faultDropAfterRequests();
    void writesAndSyncJournal();
    void movedRowIsNotFound();
    void backendSend_data();
    void backendSend();
    void snapshotReassemblesToBackup();
    void snapshotWindowWaitsForAcks();
    void snapshotCancel();
    void snapshotFaults_data();
    void snapshotFaults();

private:
    // The server gets a pointer to m_log, so the log must outlive it. That holds because the
    // server is a local of the test function and the log is a member of the test object.
    std::unique_ptr<SimServer> startServer(const SimConfig &config = dataTestConfig())
    {
        return startSimServer(config, &m_log);
    }
    /// A barrier: the reply to a cheap request comes after everything the sender sent before it.
    static bool roundTrip(SimDataClient &client, qint64 id)
    {
        // What counts is that an answer arrived, not what it says: a reply with "ok" false passes
        // too. The id must be fresh, or an older reply could be taken for this one.
        return !client
                    .call(QStringLiteral("db.tables"),
                        QJsonObject { { QStringLiteral("db"), QStringLiteral("point") } }, id)
                    .isEmpty();
    }
    // Filled by the running server through the pointer given in startServer(). Tests also wait on
    // it when the server does something the client can't see.
    QStringList m_log;
};

namespace {

// A frame taken apart by readChunk(). A default one, with zero ids and no data, stands for a frame
// whose header was not accepted.
struct HandChunk
{
    quint32 transferId = 0;
    quint32 index = 0;
    QByteArray data; // uncompressed; empty if damaged
};

// Needs at + 3 to be inside the array; readChunk() checks the size first. The cast to quint8 comes
// before the widening because char may be signed: byte 0xFF would otherwise become 0xFFFFFFFF and
// overwrite the higher bytes. Bytes 00 00 01 02 give 258.
quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return (quint32(quint8(bytes.at(at))) << 24) | (quint32(quint8(bytes.at(at + 1))) << 16)
        | (quint32(quint8(bytes.at(at + 2))) << 8) | quint32(quint8(bytes.at(at + 3)));
}

// Read byte by byte as the frame is described, without the shared parser.
HandChunk readChunk(const QByteArray &frame)
{
    HandChunk chunk;
    // The header takes 12 bytes: four of tag, four of transfer id and four of chunk index. A
    // shorter frame is turned away here, before bigEndian32() would read past its end.
    if (frame.size() < 12 || frame.left(4) != "DBC0")
        return chunk;
    chunk.transferId = bigEndian32(frame, 4);
    chunk.index = bigEndian32(frame, 8);
    // qUncompress() returns an empty array for damaged data. The ids are already set by then, so a
    // test can still tell which chunk was damaged.
    chunk.data = qUncompress(frame.mid(12));
    return chunk;
}

// Returns the first entry with this name, or an empty object if there is none. Reading "chunks" or
// "transferId" from an empty object gives 0, so a missing file shows up in the checks that follow.
QJsonObject fileOf(const QJsonObject &reply, const QString &name)
{
    for (const QJsonValue &file : reply.value(QStringLiteral("files")).toArray()) {
        if (file.toObject().value(QStringLiteral("name")).toString() == name)
            return file.toObject();
    }
    return {};
}

} // namespace

// QtTest runs all test functions and data rows on one object. Without the clear, a line logged by
// an earlier test could satisfy a check in this one.
void TestSimDataChannel::init()
{
    m_log.clear();
}

// Runs after a failed check too, since QVERIFY and QCOMPARE merely return from the test function.
// The server is gone by then, but its lines remain in m_log.
void TestSimDataChannel::cleanup()
{
    showLogIfFailed(m_log);
}

void TestSimDataChannel::senderAttachesAfterConnect()
{
    const auto server = startServer();
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    // Compared as exact text, so spacing counts as well as content, and taken from the front, so
    // no other text frame may come before the presence event.
    QCOMPARE(client.texts.first(), QStringLiteral("{\"event\":\"sender_connected\"}"));
    QVERIFY(server->room("1234")->data().senderAttached());
    QVERIFY(m_log.contains(QStringLiteral("sender attached code=1234")));
}

// The requests are literal text, which pins down the format on the wire without relying on the way
// a client would serialize them.
void TestSimDataChannel::requestsWrittenByHand()
{
    const auto server = startServer();
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));

    client.sendRaw(R"({"op":"db.tables","id":7,"db":"point"})");
    QJsonObject reply = client.waitForReply(7);
    QCOMPARE(reply.value("ok"), QJsonValue(true));
    QHash<QString, qint64> rows;
    for (const QJsonValue &table : reply.value("tables").toArray())
        rows.insert(table["name"].toString(), table["rows"].toInteger());
    // A missing table would read as 0 here, so the comparison covers both presence and row count.
    QCOMPARE(rows.value("goods"), 240);
    QCOMPARE(rows.value("settings"), 8);
    // The last name contains double quotes. It has to survive quoting as an SQL identifier and
    // escaping in JSON to come back unchanged.
    QVERIFY(rows.contains("receipt_lines") && rows.contains("cash_moves") && rows.contains("discount_cards")
        && rows.contains("sync_journal") && rows.contains("cashier \"notes\""));

    client.sendRaw(R"({"op":"db.tables","id":8,"db":"logs"})");
    reply = client.waitForReply(8);
    bool bigJournal = false;
    for (const QJsonValue &table : reply.value("tables").toArray())
        bigJournal = bigJournal || (table["name"] == "events" && table["rows"].toInteger() >= 100000);
    QVERIFY(bigJournal);

    // Key positions follow the declaration of the key, not the order of the columns.
    client.sendRaw(R"({"op":"db.schema","id":9,"db":"point","table":"price_list"})");
    reply = client.waitForReply(9);
    // QJsonObject keeps its keys sorted, so the expected text is in alphabetical order whatever
    // order the sender used. "pk" is the place in the key counted from 1, and 0 means outside it:
    // valid_from is the first column but the third part of the key.
    QCOMPARE(QJsonDocument(reply).toJson(QJsonDocument::Compact),
        QByteArray(R"({"columns":[{"name":"valid_from","notnull":true,"pk":3,"type":"TEXT"},)"
                   R"({"name":"goods_id","notnull":true,"pk":1,"type":"INTEGER"},)"
                   R"({"name":"price_type","notnull":true,"pk":2,"type":"TEXT"},)"
                   R"({"name":"price","notnull":true,"pk":0,"type":"REAL"}],)"
                   R"("hasUuid":false,"id":9,"ok":true,"withoutRowid":false})"));
    client.sendRaw(R"({"op":"db.schema","id":10,"db":"point","table":"discount_cards"})");
    reply = client.waitForReply(10);
    QCOMPARE(reply["withoutRowid"], QJsonValue(true));
    client.sendRaw(R"({"op":"db.schema","id":11,"db":"point","table":"goods"})");
    QCOMPARE(client.waitForReply(11)["hasUuid"], QJsonValue(true));

    // Bound parameters, BLOB placeholders and SQLite's own error text.
    client.sendRaw(
        R"({"op":"db.query","id":12,"db":"point","sql":"SELECT id, picture FROM goods WHERE id IN (?, ?) ORDER BY id","params":[5,21],"limit":200,"offset":0})");
    // The two ids are chosen to land on different sides of the inline size limit, so one reply
    // shows both forms of a BLOB.
    reply = client.waitForReply(12);
    QCOMPARE(reply["columns"].toArray(), QJsonArray({ "id", "picture" }));
    const QJsonArray pictures = reply["rows"].toArray();
    QCOMPARE(pictures.size(), 2);
    QVERIFY(pictures[0][1]["$blob"].isString()); // a small icon comes inline
    // The hex escape ends at P, which is not a hex digit, so the literal is the four bytes that
    // open a PNG file. Finding them after decoding shows that the bytes came through as Base64.
    QVERIFY(QByteArray::fromBase64(pictures[0][1]["$blob"].toString().toLatin1()).startsWith("\x89PNG"));
    // "$blob" has two types: a string carries the content, while true says that it was left out
    // and "size" tells how large it is.
    QCOMPARE(pictures[1][1]["$blob"], QJsonValue(true)); // a larger picture only by size
    QVERIFY(pictures[1][1]["size"].toInt() > 1024);

    client.sendRaw(R"({"op":"db.query","id":13,"db":"point","sql":"SELEC 1","params":[],"limit":1,"offset":0})");
    reply = client.waitForReply(13);
    QCOMPARE(reply["ok"], QJsonValue(false));
    QCOMPARE(reply["error"].toString(), QStringLiteral("near \"SELEC\": syntax error"));

    // An operation that is refused still gets a reply under its own id, so a client waiting for it
    // is not left hanging.
    client.sendRaw(R"({"op":"db.vacuum","id":14})");
    QCOMPARE(client.waitForReply(14)["ok"], QJsonValue(false));
}

// Runs one query twice, through the channel and straight on the same database, and compares the
// pages row by row.
void TestSimDataChannel::pagesMatchDirectQuery()
{
    const auto server = startServer();
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    // The handle stays the property of the server's database object: the test reads through it and
    // must not close it.
    sqlite3 *direct = server->room("1234")->data().database()->handle("logs");
    QVERIFY(direct);

    const QString sql = QStringLiteral("SELECT rowid, * FROM \"events\" WHERE \"level\" = ? ORDER BY \"ts\" DESC");
    QString error;
    const QList<QVariantList> counted = sqliteRows(direct, "SELECT COUNT(*) FROM events WHERE level = 'info'", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(counted.size(), 1);
    const int total = counted.first().value(0).toInt();
    // More than 400 rows make the pages at 0 and 200 both full with more to follow. It also keeps
    // the four offsets below distinct, and the request ids are made from them.
    QVERIFY(total > 400);

    // The last two offsets test the end of the data. With 1000 rows, offset 800 gives a full page
    // of 200 and hasMore false, since 800 + 200 is not below 1000; offset 950 gives the remaining
    // 50 rows.
    for (const int offset : { 0, 200, total - 200, total - 50 }) {
        const QJsonObject reply = client.call("db.query",
            QJsonObject { { "db", "logs" }, { "sql", sql }, { "params", QJsonArray { "info" } }, { "limit", 200 },
                { "offset", offset } },
            offset + 100);
        QCOMPARE(reply["ok"], QJsonValue(true));
        const QJsonArray rows = reply["rows"].toArray();
        QCOMPARE(rows.size(), qMin(200, total - offset));
        QCOMPARE(reply["hasMore"].toBool(), offset + 200 < total);

        // The direct query has no bound parameters, so the value is written in as a quoted
        // literal. This works because the text has a single question mark.
        const QByteArray directSql
            = sql.toUtf8().replace("?", "'info'") + " LIMIT 200 OFFSET " + QByteArray::number(offset);
        const QList<QVariantList> expected = sqliteRows(direct, directSql, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rows.size(), expected.size());
        for (int r = 0; r < expected.size(); ++r) {
            const QJsonArray row = rows.at(r).toArray();
            QCOMPARE(row.size(), expected[r].size());
            // Selecting rowid before * shifts the table's own columns by one: index 0 is the
            // rowid, 2 the table's second column and 6 its sixth. The last one is compared for
            // NULL alone, which must not turn into an empty string on the way.
            QCOMPARE(row[0].toInteger(), expected[r][0].toLongLong());
            QCOMPARE(row[2].toString(), expected[r][2].toString());
            QCOMPARE(row[6].isNull(), expected[r][6].isNull());
        }
    }
}

void TestSimDataChannel::senderDetachAndReattach()
{
    const auto server = startServer();
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    SimDataChannel &data = server->room("1234")->data();

    QVERIFY(data.detachSender());
    // The result tells whether anything changed, so detaching a sender that is already gone
    // returns false.
    QVERIFY(!data.detachSender());
    QVERIFY(client.waitForEvent("sender_disconnected"));
    QCOMPARE(client.texts.last(), QStringLiteral("{\"event\":\"sender_disconnected\"}"));
    client.sendRaw(R"({"op":"db.tables","id":1,"db":"point"})");
    // A lost request gets no reply, so the log is the sole sign that it was handled. The wait must
    // come before the sender is attached again, or the request could be picked up afterwards and
    // answered.
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains("data request lost code=1234 id=1 reason=no-sender"), TestWait::Timeout);

    QVERIFY(data.attachSender());
    // The 2 asks for the second such event; the first came with the connection.
    QVERIFY(client.waitForEvent("sender_connected", 2));
    QVERIFY(roundTrip(client, 2));
    // Checked after the round trip, which shows that the lost request was dropped and not kept for
    // the returning sender.
    QCOMPARE(client.countReplies(1), 0);
}

void TestSimDataChannel::faultNoAnswerAndDetachOnOp()
{
    SimConfig config = dataTestConfig();
    config.dataNoAnswer = true;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    client.sendRaw(R"({"op":"db.tables","id":1,"db":"point"})");
    // The config is changed next, so the request must be seen as handled first. Otherwise it might
    // run under the new settings and be answered.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log.contains("data request unanswered code=1234 id=1 fault=no-answer"), TestWait::Timeout);

    config.dataNoAnswer = false;
    config.dataDetachOnOp = "db.query";
    server->setConfig(config);
    // The detach is tied to db.query, so a db.tables request must still be answered while the
    // fault is armed.
    QVERIFY(roundTrip(client, 2));
    client.sendRaw(R"({"op":"db.query","id":3,"db":"point","sql":"SELECT 1","params":[],"limit":1,"offset":0})");
    QVERIFY(client.waitForEvent("sender_disconnected"));
    QCOMPARE(client.countReplies(3), 0);
    // The first request stays unanswered even though the fault that silenced it has been switched
    // off since.
    QCOMPARE(client.countReplies(1), 0);
}

void TestSimDataChannel::faultRepliesLateTwiceAndStray()
{
    SimConfig config = dataTestConfig();
    config.dataReplyTwice = true;
    config.dataStrayReplies = true;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    QVERIFY(roundTrip(client, 5));
    // The round trip ends with the first copy of the reply, so the second has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(client.countReplies(5), 2, TestWait::Timeout);
    // The stray reply comes under the request's id plus 1000000, here 5 + 1000000, an id that was
    // not asked for. It comes once, although the real reply is doubled.
    QCOMPARE(client.countReplies(1000005), 1);

    // A late reply still comes, after replies to later requests.
    config.dataReplyTwice = false;
    config.dataStrayReplies = false;
    config.dataReplyDelayMs = 1500;
    server->setConfig(config);
    client.sendRaw(R"({"op":"db.tables","id":6,"db":"point"})");
    // The log line shows that request 6 was taken while the delay was 1500 ms. Clearing the delay
    // before that could let it be answered at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains("data request code=1234 op=db.tables id=6"), TestWait::Timeout);
    config.dataReplyDelayMs = 0;
    server->setConfig(config);
    QVERIFY(roundTrip(client, 7));
    // Holds as long as the round trip for request 7 takes less than the 1500 ms that request 6 is
    // held back.
    QCOMPARE(client.countReplies(6), 0);
    QVERIFY(!client.waitForReply(6).isEmpty());
}

void TestSimDataChannel::faultDropAfterRequests()
{
    SimConfig config = dataTestConfig();
    config.dataDropAfterRequests = 2;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    QVERIFY(roundTrip(client, 1));
    client.sendRaw(R"({"op":"db.tables","id":2,"db":"point"})");
    QVERIFY(waitSocketClosed(client.socket));
    // The request that reaches the limit of 2 is itself left unanswered; the connection goes down
    // in its place.
    QCOMPARE(client.countReplies(2), 0);
    // No closing handshake, so no code of the server's.
    QVERIFY(int(client.socket.closeCode()) < 4000);
    QVERIFY(m_log.contains("channel drop code=1234 channel=data"));
}

// The steps share one database and build on each other, so their order matters: later ones read,
// repeat or count what earlier ones wrote.
void TestSimDataChannel::writesAndSyncJournal()
{
    const auto server = startServer();
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));

    QJsonObject reply = client.call("db.exec",
        { { "db", "point" },
            { "sql",
                "INSERT INTO settings (key, value) VALUES (?, ?); "
                "UPDATE settings SET updated_at = '2026-12-01' WHERE key = 'shop.inn'" },
            { "params", QJsonArray { "ui.sound", "on" } } },
        1);
    QCOMPARE(reply["ok"], QJsonValue(true));
    // The count covers the whole script: one row inserted plus one updated. Both parameters belong
    // to the first statement, and the second has none.
    QCOMPARE(reply["rowsAffected"].toInteger(), 2);

    // A composite key given by name, whatever the order.
    reply = client.call("db.updateRow",
        { { "db", "point" }, { "table", "price_list" },
            { "pk", QJsonObject { { "valid_from", "2026-10-01" }, { "price_type", "card" }, { "goods_id", 3 } } },
            { "values", QJsonObject { { "price", 99.5 } } }, { "sync", false } },
        2);
    QCOMPARE(reply["rowsAffected"].toInteger(), 1);
    // Reads the price back with a separate request, so the test does not rest on the reported row
    // count alone.
    reply = client.call("db.query",
        { { "db", "point" },
            { "sql",
                "SELECT price FROM price_list WHERE goods_id = 3 AND price_type = 'card' AND "
                "valid_from = '2026-10-01'" },
            { "params", QJsonArray() }, { "limit", 1 }, { "offset", 0 } },
        3);
    QCOMPARE(reply["rows"][0][0].toDouble(), 99.5);

    // With "sync", the change goes to the sync journal with the row's uuid.
    reply = client.call("db.query",
        { { "db", "point" }, { "sql", "SELECT uuid FROM goods WHERE id = 5" }, { "params", QJsonArray() },
            { "limit", 1 }, { "offset", 0 } },
        4);
    // Fetched before the update, to be compared with the uuid that the journal entry carries.
    const QString uuid = reply["rows"][0][0].toString();
    reply = client.call("db.updateRow",
        { { "db", "point" }, { "table", "goods" }, { "pk", QJsonObject { { "id", 5 } } },
            { "values", QJsonObject { { "name", "Молоко 2,5%" }, { "barcode", QJsonValue::Null } } },
            { "sync", true } },
        5);
    QCOMPARE(reply["rowsAffected"].toInteger(), 1);
    reply = client.call("db.query",
        { { "db", "point" },
            { "sql", "SELECT table_name, row_uuid, payload FROM sync_journal ORDER BY id DESC LIMIT 1" },
            { "params", QJsonArray() }, { "limit", 1 }, { "offset", 0 } },
        6);
    // The payload is JSON text with just the changed columns. Its keys are sorted, so barcode
    // comes before name although the request named them the other way round, and a column set to
    // NULL is written as null, not left out.
    QCOMPARE(reply["rows"][0].toArray(),
        QJsonArray({ "goods", uuid, QString::fromUtf8(R"({"barcode":null,"name":"Молоко 2,5%"})") }));

    // A rowid table is addressed by its rowid; a table without rowid by its key.
    reply = client.call(
        "db.deleteRow", { { "db", "point" }, { "table", "cash_moves" }, { "pk", QJsonObject { { "rowid", 41 } } } }, 7);
    QCOMPARE(reply["rowsAffected"].toInteger(), 1);
    // The same delete again finds no row and reports 0.
    reply = client.call(
        "db.deleteRow", { { "db", "point" }, { "table", "cash_moves" }, { "pk", QJsonObject { { "rowid", 41 } } } }, 8);
    QCOMPARE(reply["rowsAffected"].toInteger(), 0);
    reply = client.call("db.deleteRow",
        { { "db", "point" }, { "table", "discount_cards" }, { "pk", QJsonObject { { "card_no", "770000100000" } } } },
        9);
    QCOMPARE(reply["rowsAffected"].toInteger(), 1);

    // Names are identifiers, never SQL; an empty key never means every row.
    reply = client.call("db.updateRow",
        { { "db", "point" }, { "table", "goods" }, { "pk", QJsonObject { { "id", 6 } } },
            { "values", QJsonObject { { "name\" = 'x', \"price", 1 } } }, { "sync", false } },
        10);
    QCOMPARE(reply["ok"], QJsonValue(false));
    reply = client.call("db.deleteRow", { { "db", "point" }, { "table", "goods" }, { "pk", QJsonObject() } }, 11);
    QCOMPARE(reply["ok"], QJsonValue(false));
    reply = client.call("db.query",
        { { "db", "point" }, { "sql", "SELECT COUNT(*) FROM goods" }, { "params", QJsonArray() }, { "limit", 1 },
            { "offset", 0 } },
        12);
    // Still the full count, so the refused delete with the empty key removed nothing.
    QCOMPARE(reply["rows"][0][0].toInteger(), 240);

    // A reading request never writes.
    reply = client.call("db.query",
        { { "db", "point" }, { "sql", "DELETE FROM goods" }, { "params", QJsonArray() }, { "limit", 1 },
            { "offset", 0 } },
        13);
    QCOMPARE(reply["ok"], QJsonValue(false));
    QVERIFY(!reply["error"].toString().isEmpty());
}

// With the fault set to 2, the first update finds its row and the second does not, because the row
// is moved first.
void TestSimDataChannel::movedRowIsNotFound()
{
    SimConfig config = dataTestConfig();
    config.moveRowEveryUpdate = 2;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    const auto update = [&](int id, qint64 requestId) {
        return client.call("db.updateRow",
            { { "db", "point" }, { "table", "goods" }, { "pk", QJsonObject { { "id", id } } },
                { "values", QJsonObject { { "price", 1.5 } } }, { "sync", false } },
            requestId);
    };
    QCOMPARE(update(7, 1)["rowsAffected"].toInteger(), 1);
    const QJsonObject second = update(8, 2);
    // Missing the row is not an error: the reply is "ok" with 0 rows affected, and a client has to
    // look at the count to notice.
    QCOMPARE(second["ok"], QJsonValue(true));
    QCOMPARE(second["rowsAffected"].toInteger(), 0);
    QVERIFY(m_log.contains("row moved code=1234 table=goods rows=1 fault=move-row"));
}

void TestSimDataChannel::backendSend_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addRow("ok") << false;
    QTest::addRow("fails") << true;
}

void TestSimDataChannel::backendSend()
{
    QFETCH(bool, fails);
    SimConfig config = dataTestConfig();
    config.backendSendFails = fails;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    client.sendRaw(R"({"op":"db.sendToBackend","id":3})");
    const QJsonObject reply = client.waitForReply(3);
    QCOMPARE(reply["ok"].toBool(), !fails);
    // The "error" key must be absent on success, not just empty.
    QCOMPARE(reply.contains("error"), fails);
}

void TestSimDataChannel::snapshotReassemblesToBackup()
{
    SimConfig config = dataTestConfig();
    // The prefix becomes part of the reported file names, so the lookup below uses "data/point.db"
    // and not "point.db".
    config.snapshotNamePrefix = "data/";
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    SimDatabase *database = server->room("1234")->data().database();

    client.sendRaw(R"({"op":"db.snapshot","id":1,"dbs":["point","logs"]})");
    const QJsonObject reply = client.waitForReply(1);
    QCOMPARE(reply["ok"], QJsonValue(true));
    QCOMPARE(reply["files"].toArray().size(), 2);

    QHash<quint32, QByteArray> assembled;
    // A set for each transfer, so a chunk sent twice is counted once and can't hide a missing one.
    QHash<quint32, QSet<quint32>> seen;
    qint64 expectedChunks = 0;
    for (const QJsonValue &file : reply["files"].toArray())
        expectedChunks += file["chunks"].toInteger();
    int handled = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Frames arrive while qWaitFor() runs the event loop, and this function is called
            // again and again. The counter lives outside it, so a frame is handled once.
            while (handled < client.binaries.size()) {
                const HandChunk chunk = readChunk(client.binaries.at(handled++));
                if (chunk.data.isEmpty() || chunk.data.size() > 262144)
                    return true; // fails below
                QByteArray &file = assembled[chunk.transferId];
                // Chunks are cut at 262144 uncompressed bytes, so the index alone gives the
                // position: chunk 3 starts at 786432. Chunks of the two files may be mixed without
                // harm.
                const qsizetype at = qsizetype(chunk.index) * 262144;
                // The buffer may grow but not shrink, or a low index arriving late would cut off
                // data already stored behind it.
                if (file.size() < at + chunk.data.size())
                    file.resize(at + chunk.data.size());
                file.replace(at, chunk.data.size(), chunk.data);
                seen[chunk.transferId].insert(chunk.index);
                // Acknowledging is part of receiving: the sender keeps a limited number of chunks
                // in flight and would stop without it.
                client.send({ { "op", "db.ack" }, { "transferId", qint64(chunk.transferId) },
                    { "index", qint64(chunk.index) } });
            }
            return handled >= expectedChunks;
        },
        TestWait::Timeout));
    // The wait ends at "at least"; this also rules out extra chunks received by then.
    QCOMPARE(handled, expectedChunks);

    QTemporaryDir dir;
    for (const QString db : { "point", "logs" }) {
        const QJsonObject file = fileOf(reply, "data/" + db + ".db");
        QVERIFY(!file.isEmpty());
        const auto id = quint32(file["transferId"].toInteger());
        const QByteArray bytes = assembled.value(id);
        QCOMPARE(qint64(bytes.size()), file["size"].toInteger());
        QCOMPARE(qint64(seen.value(id).size()), file["chunks"].toInteger());
        // Division rounded up: 262144 bytes need one chunk, 262145 need two.
        QCOMPARE(qint64(seen.value(id).size()), (bytes.size() + 262143) / 262144);
        QCOMPARE(file["sha256"].toString(),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // A backup taken now must equal the one sent earlier, which holds because nothing writes
        // to the databases in between.
        QVERIFY(bytes == backupOf(database->handle(db), dir.filePath(db)));
    }
    // The last acknowledgements may still be on their way, so the count is given time to fall to
    // 0.
    QTRY_COMPARE_WITH_TIMEOUT(server->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
}

void TestSimDataChannel::snapshotWindowWaitsForAcks()
{
    SimConfig config = dataTestConfig();
    config.snapshotWindow = 3;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    client.sendRaw(R"({"op":"db.snapshot","id":1,"dbs":["logs"]})");
    QVERIFY(!client.waitForReply(1).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(client.binaries.size(), 3, TestWait::Timeout);
    QVERIFY(roundTrip(client, 2));
    // The round trip gives a fourth chunk time to appear, so stopping at 3 is the window at work
    // and not a slow sender.
    QCOMPARE(client.binaries.size(), 3);

    // A repeated acknowledgement frees nothing more. The freed chunk may still be in the
    // making when the barrier's reply leaves, so it is awaited first.
    const HandChunk first = readChunk(client.binaries.first());
    client.send({ { "op", "db.ack" }, { "transferId", qint64(first.transferId) }, { "index", 0 } });
    client.send({ { "op", "db.ack" }, { "transferId", qint64(first.transferId) }, { "index", 0 } });
    QTRY_COMPARE_WITH_TIMEOUT(client.binaries.size(), 4, TestWait::Timeout);
    QVERIFY(roundTrip(client, 3));
    QCOMPARE(client.binaries.size(), 4);
    // The first window held chunks 0, 1 and 2, so the one that was freed must be chunk 3.
    QCOMPARE(readChunk(client.binaries.last()).index, 3u);
}

void TestSimDataChannel::snapshotCancel()
{
    // The second file is cancelled while its first chunk is already being prepared: that
    // chunk must never go out, and the first file must still come whole.
    SimConfig config = dataTestConfig();
    config.snapshotWindow = 2;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    const QJsonObject reply = client.call("db.snapshot", { { "dbs", QJsonArray { "point", "logs" } } }, 1);
    const qint64 pointId = fileOf(reply, "point.db")["transferId"].toInteger();
    const qint64 pointChunks = fileOf(reply, "point.db")["chunks"].toInteger();
    const qint64 logsId = fileOf(reply, "logs.db")["transferId"].toInteger();
    // With more than 2 chunks, the first file fills the window of 2 by itself. No chunk of the
    // second has then gone out when the cancel is sent.
    QVERIFY(pointChunks > 2);
    QTRY_COMPARE_WITH_TIMEOUT(client.binaries.size(), 2, TestWait::Timeout);
    client.send({ { "op", "db.cancel" }, { "transferId", logsId } });
    // The test expects no reply to a cancel, so a round trip makes sure it has been handled before
    // the log is read.
    QVERIFY(roundTrip(client, 2));
    QVERIFY(!m_log.filter(QStringLiteral("snapshot cancelled transfer=%1 db=logs").arg(logsId)).isEmpty());

    QByteArray assembled;
    int handled = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            while (handled < client.binaries.size()) {
                const HandChunk chunk = readChunk(client.binaries.at(handled++));
                // A chunk of the cancelled file ends the wait early, and so does a damaged one. It
                // is not stored, so the assembled file can't match the backup.
                if (qint64(chunk.transferId) != pointId || chunk.data.isEmpty())
                    return true; // fails below
                const qsizetype at = qsizetype(chunk.index) * 262144;
                assembled.resize(qMax(assembled.size(), at + chunk.data.size()));
                assembled.replace(at, chunk.data.size(), chunk.data);
                client.send({ { "op", "db.ack" }, { "transferId", pointId }, { "index", qint64(chunk.index) } });
            }
            return handled >= pointChunks;
        },
        TestWait::Timeout));
    // An acknowledgement of the cancelled file frees nothing either.
    client.send({ { "op", "db.ack" }, { "transferId", logsId }, { "index", 0 } });
    QVERIFY(roundTrip(client, 3));
    // An exact count: all chunks of the first file and not one of the second.
    QCOMPARE(client.binaries.size(), pointChunks);
    QCOMPARE(readChunk(client.binaries.last()).transferId, quint32(pointId));
    QTemporaryDir dir;
    QVERIFY(assembled == backupOf(server->room("1234")->data().database()->handle("point"), dir.filePath("point")));
    // A cancelled transfer must leave the active ones just as a finished one does, or this would
    // not reach 0.
    QTRY_COMPARE_WITH_TIMEOUT(server->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
}

// The text picks both the switch set in snapshotFaults() and the branch that checks it. "unknown"
// sets no switch, because there the request itself is at fault.
void TestSimDataChannel::snapshotFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addRow("corrupt chunk") << "corrupt";
    QTest::addRow("wrong digest") << "digest";
    QTest::addRow("stall") << "stall";
    QTest::addRow("drop") << "drop";
    QTest::addRow("transfer error") << "error";
    QTest::addRow("unknown database") << "unknown";
}

void TestSimDataChannel::snapshotFaults()
{
    QFETCH(QString, fault);
    SimConfig config = dataTestConfig();
    if (fault == "corrupt")
        config.snapshotCorruptChunk = 1;
    else if (fault == "digest")
        config.snapshotWrongDigest = "logs";
    else if (fault == "stall")
        config.snapshotStallAfter = 2;
    else if (fault == "drop")
        config.snapshotDropAfter = 3;
    else if (fault == "error")
        config.snapshotErrorAfter = 1;
    const auto server = startServer(config);
    QVERIFY(server);
    SimDataClient client;
    QVERIFY(client.connectAndAttach(server->httpPort()));
    // A valid name stands beside the unknown one, to show that one bad name refuses the whole
    // request and that no part of it is sent.
    client.sendRaw(fault == "unknown" ? R"({"op":"db.snapshot","id":1,"dbs":["point","../etc"]})"
                                      : R"({"op":"db.snapshot","id":1,"dbs":["point","logs"]})");
    const QJsonObject reply = client.waitForReply(1);
    if (fault == "unknown") {
        QCOMPARE(reply["ok"], QJsonValue(false));
        QVERIFY(roundTrip(client, 2));
        QVERIFY(client.binaries.isEmpty());
        return;
    }
    QCOMPARE(reply["ok"], QJsonValue(true));

    // Acknowledge whatever comes, until the fault shows.
    int handled = 0;
    QHash<quint32, QByteArray> assembled;
    // Handles the frames that came since the last call, so it can be called inside a wait and
    // between waits. A damaged chunk is acknowledged but not stored.
    const auto pump = [&] {
        while (handled < client.binaries.size()) {
            const HandChunk chunk = readChunk(client.binaries.at(handled++));
            if (!chunk.data.isEmpty()) {
                QByteArray &file = assembled[chunk.transferId];
                file.resize(qMax<qsizetype>(file.size(), qsizetype(chunk.index) * 262144 + chunk.data.size()));
                file.replace(qsizetype(chunk.index) * 262144, chunk.data.size(), chunk.data);
            }
            // Frames already received may still be waiting here after the drop fault has closed
            // the socket, and then there is nobody to acknowledge them to.
            if (client.socket.state() == QAbstractSocket::ConnectedState)
                client.send({ { "op", "db.ack" }, { "transferId", qint64(chunk.transferId) },
                    { "index", qint64(chunk.index) } });
        }
    };

    if (fault == "corrupt") {
        // This branch acknowledges nothing, so the window must let at least two chunks through.
        QVERIFY(QTest::qWaitFor([&] { return client.binaries.size() >= 2; }, TestWait::Timeout));
        // The header of the damaged chunk stays readable: its index is right and just its content
        // fails to unpack.
        QCOMPARE(readChunk(client.binaries.at(1)).index, 1u);
        QVERIFY(readChunk(client.binaries.at(1)).data.isEmpty());
        QVERIFY(!readChunk(client.binaries.at(0)).data.isEmpty());
    } else if (fault == "digest") {
        const QJsonObject logs = fileOf(reply, "logs.db");
        const QJsonObject point = fileOf(reply, "point.db");
        const qint64 total = logs["chunks"].toInteger() + point["chunks"].toInteger();
        QVERIFY(QTest::qWaitFor(
            [&] {
                pump();
                return handled >= total;
            },
            TestWait::Timeout));
        const auto digestOf = [&](const QJsonObject &file) {
            return QString::fromLatin1(QCryptographicHash::hash(
                assembled.value(quint32(file["transferId"].toInteger())), QCryptographicHash::Sha256)
                                           .toHex());
        };
        QCOMPARE(digestOf(point), point["sha256"].toString());
        QVERIFY(digestOf(logs) != logs["sha256"].toString());
        // The announced digest is wrong in its first character alone, so the rest must match. This
        // shows that the file itself came whole and that just the announcement was altered.
        QCOMPARE(digestOf(logs).mid(1), logs["sha256"].toString().mid(1));
    } else if (fault == "stall") {
        QVERIFY(QTest::qWaitFor(
            [&] {
                pump();
                return handled >= 2;
            },
            TestWait::Timeout));
        // The first round trip lets the acknowledgements already sent be handled, and the second
        // gives a further chunk time to come. Both also show that a stalled snapshot doesn't block
        // other requests.
        QVERIFY(roundTrip(client, 2));
        pump();
        QVERIFY(roundTrip(client, 3));
        QCOMPARE(client.binaries.size(), 2);
        QVERIFY(!m_log.filter("snapshot stalled").isEmpty());
    } else if (fault == "drop") {
        QVERIFY(QTest::qWaitFor(
            [&] {
                pump();
                return client.socket.state() == QAbstractSocket::UnconnectedState;
            },
            TestWait::Timeout));
        QCOMPARE(client.binaries.size(), 3);
        QVERIFY(int(client.socket.closeCode()) < 4000);
        // The connection broke with chunks still to send, so the transfers must be given up
        // without waiting for acknowledgements.
        QTRY_COMPARE_WITH_TIMEOUT(server->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
    } else if (fault == "error") {
        QVERIFY(QTest::qWaitFor(
            [&] {
                pump();
                return client.countEvent("transfer_error") == 1;
            },
            TestWait::Timeout));
        // The error must be the last JSON frame so far. It names the first file, which is the one
        // being sent when the fault strikes after a single chunk.
        const QJsonObject event = client.frames.last();
        QCOMPARE(event["transferId"].toInteger(), fileOf(reply, "point.db")["transferId"].toInteger());
        QVERIFY(!event["error"].toString().isEmpty());
        QCOMPARE(client.binaries.size(), 1);
    }
}

// Supplies main() with an application object, which the sockets need for their event loop. The moc
// output is included below because the Q_OBJECT class is declared in a source file, not in a
// header.
QTEST_MAIN(TestSimDataChannel)
#include "tst_simdatachannel.moc"
