// A downloaded snapshot opened in the workspace: the same replies, pages, filters and
// console results as the live terminal it came from, read-only until asked, and writes
// that stay in the file.

#include "checkedspy.h"
#include "simworkspace.h"
#include "snapshotdb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// The id belongs to the single request and differs between requesters, so it is dropped. JSON
// objects keep their keys sorted, so equal replies give equal text.
QByteArray replyText(QJsonObject reply)
{
    reply.remove(QStringLiteral("id"));
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// SHA-256 of the file's content, used to tell whether a test changed it. The result is empty if
// the file can't be opened.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

/// Every loaded cell of a model as JSON text, row by row.
QStringList modelRows(const RemoteDbModel *model)
{
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray row;
        for (const QString &column : model->columns())
            row.append(model->loadedValue(r, column));
        rows << QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
    }
    return rows;
}

// The payload of a "db.query" request. By default it asks for the first 200 rows without
// parameters.
QJsonObject queryOf(
    const QString &db, const QString &sql, const QJsonArray &params = {}, int limit = 200, int offset = 0)
{
    return { { "db", db }, { "sql", sql }, { "params", params }, { "limit", limit }, { "offset", offset } };
}

} // namespace

// The tests share one simulator room and the snapshot files downloaded from it in initTestCase().
// Each test opens those files with a SnapshotDb of its own, and one that writes has to work on a
// copy, or later comparisons with the terminal would fail.
class TestSnapshotDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repliesMatchTerminal_data();
    void repliesMatchTerminal();
    void workspaceSameThroughBoth_data();
    void workspaceSameThroughBoth();
    void readOnlyUntilAskedToWrite();
    void badFilesRefused_data();
    void badFilesRefused();
    void closeFailsPendingRequests();
    void closeNeverWaitsForAStatementJustStarting();
    void reopeningInterruptsRunningStatement();

private:
    QJsonObject ask(DbRequester *requester, const QString &op, const QJsonObject &payload);
    bool loadAll(RemoteDb &db);

    std::unique_ptr<SimWorkspace> m_ws;
    // Holds the downloaded files and also the settings, copies and broken files the tests create.
    QTemporaryDir m_saved;
    QString m_point;
    QString m_logs;
};

// Turns the callback interface into a plain call by running the event loop until the answer is
// there. It works on the terminal's requester and on a snapshot alike, since both are a
// DbRequester.
QJsonObject TestSnapshotDb::ask(DbRequester *requester, const QString &op, const QJsonObject &payload)
{
    QJsonObject reply;
    bool done = false;
    requester->request(
        op, payload,
        [&](const QJsonObject &answer) {
            reply = answer;
            done = true;
        },
        10000);
    // A timeout becomes a failed reply of the usual shape, so callers need no separate case for
    // it.
    if (!waitUntil([&] { return done; }))
        return { { "ok", false }, { "error", "no reply in time" } };
    return reply;
}

// Fetches the remaining pages one at a time. A page that adds no row ends in a timeout and false,
// and the last wait lets any other work of the workspace finish.
bool TestSnapshotDb::loadAll(RemoteDb &db)
{
    while (db.hasMore()) {
        const int before = db.tableModel()->rowCount();
        db.loadMore();
        if (!waitUntil([&] { return !db.loadingPage() && db.tableModel()->rowCount() > before; }))
            return false;
    }
    return waitUntil([&] { return !db.busy(); });
}

// Runs once before all other tests. If it fails, Qt Test runs none of them, so they can rely on
// both paths being set.
void TestSnapshotDb::initTestCase()
{
    m_ws = std::make_unique<SimWorkspace>(3000);
    QVERIFY(m_ws->started());
    QVERIFY(m_ws->connect());
    // The snapshot is downloaded the way the operator gets one.
    CheckedSpy finished(m_ws->db->downloader(), &DbDownloader::finished);
    // The spy exists before the download starts, so a quick finish can't be missed.
    QVERIFY(finished.isValid());
    m_ws->db->download(QUrl::fromLocalFile(m_saved.path()));
    // Both databases are downloaded whole, hence a limit of a full minute.
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }, 60000));
    // The signal's first argument is the success flag and the second the text that goes with it.
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    // The downloaded files are told apart by the database name within their file names.
    for (const QString &name : QDir(m_saved.path()).entryList(QDir::Files)) {
        if (name.contains(QLatin1String("point")))
            m_point = m_saved.filePath(name);
        else if (name.contains(QLatin1String("logs")))
            m_logs = m_saved.filePath(name);
    }
    QVERIFY(!m_point.isEmpty() && !m_logs.isEmpty());
}

void TestSnapshotDb::repliesMatchTerminal_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QJsonObject>("payload");

    QTest::addRow("tables of point") << "db.tables" << QJsonObject { { "db", "point" } };
    QTest::addRow("tables of logs") << "db.tables" << QJsonObject { { "db", "logs" } };
    // The name containing quotes and a space only works if both sides quote identifiers properly.
    for (const char *table : { "goods", "price_list", "discount_cards", "cashier \"notes\"", "sync_journal" })
        QTest::addRow("schema of %s", table) << "db.schema" << QJsonObject { { "db", "point" }, { "table", table } };
    QTest::addRow("schema of a missing table") << "db.schema" << QJsonObject { { "db", "point" }, { "table", "nope" } };
    QTest::addRow("page with blobs") << "db.query" << queryOf("point", "SELECT * FROM \"goods\" ORDER BY \"id\"");
    QTest::addRow("page at an offset with parameters")
        << "db.query"
        << queryOf("logs", "SELECT * FROM \"events\" WHERE \"level\" = ? AND \"id\" > ? ORDER BY \"ts\" DESC",
               { "warning", 100 }, 50, 120);
    // The room was made with 3000 log rows, so a page of 200 starting at 2900 can't be filled.
    QTest::addRow("last page, no more") << "db.query" << queryOf("logs", "SELECT * FROM \"events\"", {}, 200, 2900);
    QTest::addRow("count") << "db.query"
                           << queryOf(
                                  "logs", "SELECT COUNT(*) FROM \"events\" WHERE \"message\" LIKE ?", { "%Чек%" }, 1);
    QTest::addRow("reals and nulls") << "db.query" << queryOf("point", "SELECT * FROM receipt_lines", {}, 1000);
    QTest::addRow("pragma") << "db.query" << queryOf("point", "PRAGMA table_info(goods)", {}, 1000);
    QTest::addRow("duplicate column names")
        << "db.query" << queryOf("point", "SELECT id, id, name AS id FROM goods", {}, 5);
    // From here on the requests are expected to fail, and the error replies are compared as
    // strictly as the rows.
    QTest::addRow("syntax error") << "db.query" << queryOf("point", "SELEC 1");
    QTest::addRow("writing statement as a query") << "db.query" << queryOf("point", "DELETE FROM goods");
    QTest::addRow("two statements") << "db.query" << queryOf("point", "SELECT 1; SELECT 2");
    QTest::addRow("too many parameters") << "db.query" << queryOf("point", "SELECT ?", { 1, 2 });
    QTest::addRow("unknown database") << "db.query" << queryOf("other", "SELECT 1");
}

// Sends the same request to the live terminal and to the snapshot and compares the complete
// replies. Any new field or changed error text on one side therefore has to appear on the other as
// well.
void TestSnapshotDb::repliesMatchTerminal()
{
    QFETCH(QString, op);
    QFETCH(QJsonObject, payload);
    SnapshotDb snapshot;
    QVERIFY2(snapshot.openFiles(m_point, m_logs), qPrintable(snapshot.error()));
    const QJsonObject live = ask(m_ws->db->requester(), op, payload);
    const QJsonObject local = ask(&snapshot, op, payload);
    QCOMPARE(replyText(local), replyText(live));
}

void TestSnapshotDb::workspaceSameThroughBoth_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariantList>("conditions");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("console");

    QTest::addRow("journal filtered and sorted") << "logs"
                                                 << "events" << QVariantList { condition("level", "eq", "info") } << ""
                                                 << "ts"
                                                 << "SELECT level, COUNT(*) FROM events GROUP BY level";
    // SQLite's built-in LIKE ignores case for ASCII letters only, so a search in Cyrillic capitals
    // shows whether both sides treat such letters the same way.
    QTest::addRow("journal searched in cyrillic") << "logs"
                                                  << "events" << QVariantList {} << "ЧЕК"
                                                  << ""
                                                  << "SELECT * FROM events WHERE id % 5 = 0";
    // A star never includes an implicit rowid, so the console statement asks for it by name.
    QTest::addRow("rowid table") << "logs"
                                 << "exchange_log" << QVariantList {} << ""
                                 << "bytes"
                                 << "SELECT rowid, * FROM exchange_log LIMIT 10";
    QTest::addRow("goods with blobs") << "point"
                                      << "goods" << QVariantList { condition("price", "gt", "50") } << ""
                                      << "name"
                                      << "SELECT picture, length(picture) FROM goods";
}

// Drives two workspaces through the same steps, one on the terminal and one on the snapshot, and
// then compares everything they show. Unlike repliesMatchTerminal() this also covers the requests
// a workspace builds by itself.
void TestSnapshotDb::workspaceSameThroughBoth()
{
    QFETCH(QString, db);
    QFETCH(QString, table);
    QFETCH(QVariantList, conditions);
    QFETCH(QString, search);
    QFETCH(QString, sort);
    QFETCH(QString, console);

    SnapshotDb snapshot;
    QVERIFY(snapshot.openFiles(m_point, m_logs));
    ReceiverSettings settings(m_saved.filePath(QStringLiteral("local.ini")), nullptr);
    RemoteDb local(&settings);
    // The snapshot has to know its workspace before attach() can take the terminal's place in it.
    // The workspace is ready right away, without waiting for a connection.
    snapshot.setRemoteDb(&local);
    snapshot.attach();
    QVERIFY(snapshot.attached());
    QVERIFY(local.ready());

    RemoteDb *live = m_ws->db.get();
    // Every step waits for the one before it, so that none is started on a busy workspace.
    for (RemoteDb *workspace : { live, &local }) {
        workspace->setDb(db);
        QVERIFY(waitUntil([&] { return !workspace->busy() && !workspace->tables().isEmpty(); }));
        workspace->openTable(table);
        QVERIFY(waitUntil([&] { return !workspace->busy() && workspace->totalRows() >= 0; }));
        workspace->setFilters(conditions, true, search, QString());
        QVERIFY(waitUntil([&] { return !workspace->busy() && workspace->totalRows() >= 0; }));
        // A row without a sort column compares the order the table comes in by itself.
        if (!sort.isEmpty()) {
            workspace->setSort(sort, 2);
            QVERIFY(waitUntil([&] { return !workspace->busy(); }));
        }
        // With only the first page loaded, differences further down would go unseen.
        QVERIFY(loadAll(*workspace));
        workspace->runSql(console);
        QVERIFY(waitUntil([&] { return !workspace->busy(); }));
    }
    QCOMPARE(local.tables(), live->tables());
    QCOMPARE(local.columns(), live->columns());
    QCOMPARE(local.totalRows(), live->totalRows());
    // Two empty tables would also compare equal, so the filters must leave some rows. The console
    // result is guarded the same way below.
    QVERIFY(local.totalRows() > 0);
    QCOMPARE(modelRows(local.tableModel()), modelRows(live->tableModel()));
    QCOMPARE(local.consoleModel()->columns(), live->consoleModel()->columns());
    QVERIFY(local.consoleModel()->rowCount() > 0);
    QCOMPARE(modelRows(local.consoleModel()), modelRows(live->consoleModel()));
    // The last thing run was the console statement, so this is the message it left.
    QCOMPARE(local.message(), live->message());
}

// Goes through the whole life of a writable snapshot: refused writes, the switch to writing, a
// change, the switch back and detaching. File hashes prove where a change did or did not land.
void TestSnapshotDb::readOnlyUntilAskedToWrite()
{
    // A copy whose name would add URI parameters if it were not escaped.
    const QString path = m_saved.filePath(QStringLiteral("copy?mode=rw&cache=shared#point.db"));
    // QFile::copy() does not overwrite an existing file, so a leftover copy has to go first.
    QFile::remove(path);
    QVERIFY(QFile::copy(m_point, path));
    const QByteArray terminalBefore = fileHash(m_ws->filePath(QStringLiteral("point")));
    const QByteArray before = fileHash(path);

    SnapshotDb snapshot;
    // The logs path may be empty: a snapshot can consist of one database alone.
    QVERIFY2(snapshot.openFiles(path, QString()), qPrintable(snapshot.error()));
    QVERIFY(!snapshot.writable());
    ReceiverSettings settings(m_saved.filePath(QStringLiteral("write.ini")), nullptr);
    RemoteDb local(&settings);
    snapshot.setRemoteDb(&local);
    snapshot.attach();
    QVERIFY(waitUntil([&] { return !local.busy() && !local.tables().isEmpty(); }));
    // The workspace's write mode only lets the statement out. The file is still opened read-only,
    // and the error that comes back is about that.
    local.setWriteMode(true);
    const QString update = QStringLiteral("UPDATE goods SET name = 'снимок' WHERE id = 1");
    local.runSql(update);
    QVERIFY(waitUntil([&] { return !local.busy(); }));
    QVERIFY(local.messageIsError());
    QVERIFY2(local.message().contains(QLatin1String("readonly")), qPrintable(local.message()));
    QCOMPARE(ask(&snapshot, "db.exec", { { "db", "point" }, { "sql", "PRAGMA query_only = 0" } }).value("ok"), true);
    QCOMPARE(ask(&snapshot, "db.exec", { { "db", "point" }, { "sql", update } }).value("ok"), false);
    QCOMPARE(fileHash(path), before);

    // Writing is a call of its own, and it writes to the file only.
    CheckedSpy changed(&snapshot, &SnapshotDb::changed);
    // Switching reports itself with exactly one changed signal.
    QVERIFY(snapshot.setWritable(true));
    QVERIFY(snapshot.writable());
    QCOMPARE(changed.size(), 1);
    // The same workspace goes on without being attached again, and its write mode is still on.
    local.runSql(update);
    QVERIFY(waitUntil([&] { return !local.busy(); }));
    QCOMPARE(local.message(), QStringLiteral("Изменено строк: 1"));
    const QJsonObject read = ask(&snapshot, "db.query", queryOf("point", "SELECT name FROM goods WHERE id = 1"));
    QCOMPARE(read.value("rows").toArray().at(0).toArray().at(0).toString(), QStringLiteral("снимок"));
    QVERIFY(fileHash(path) != before);
    // The terminal's own database has the hash it had at the start, so the update did not reach
    // it.
    QCOMPARE(fileHash(m_ws->filePath(QStringLiteral("point"))), terminalBefore);
    QVERIFY(QFileInfo::exists(path));
    // A name cut at the question mark would have left a second file called "copy", and a leftover
    // journal would match the pattern as well.
    QCOMPARE(QDir(m_saved.path()).entryList({ QStringLiteral("copy*") }, QDir::Files).size(), 1);

    QVERIFY(snapshot.setWritable(false));
    QCOMPARE(ask(&snapshot, "db.exec", { { "db", "point" }, { "sql", update } }).value("ok"), false);
    // Detaching gives the workspace another requester and also turns its write mode off, so it
    // can't go on to write to the terminal by accident.
    snapshot.detach();
    QVERIFY(local.requester() != &snapshot);
    QVERIFY(!snapshot.attached());
    QVERIFY(!local.writeMode());
}

// The exists column decides whether a path is given at all, not whether a file is there. True with
// empty content names bad.db without creating it, while false passes an empty path.
void TestSnapshotDb::badFilesRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addRow("not a database") << QByteArray("hello, this is not SQLite at all").repeated(200) << true;
    QTest::addRow("empty name") << QByteArray() << false;
    QTest::addRow("missing file") << QByteArray() << true;
}

// Whatever the reason for the refusal, the snapshot must end up closed, with an error text, and
// still able to answer requests.
void TestSnapshotDb::badFilesRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QString path;
    if (exists) {
        path = m_saved.filePath(QStringLiteral("bad.db"));
        QFile::remove(path);
        if (!content.isEmpty()) {
            // The file is closed at the end of this block, which puts its content on disk before
            // the snapshot opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    SnapshotDb snapshot;
    CheckedSpy changed(&snapshot, &SnapshotDb::changed);
    QVERIFY(!snapshot.openFiles(path, QString()));
    QVERIFY(!snapshot.isOpen());
    QVERIFY(!snapshot.error().isEmpty());
    // A failed opening is announced too, once, so that a view can show the error.
    QCOMPARE(changed.size(), 1);
    // A request to a closed snapshot is answered with an error instead of being left to time out.
    QCOMPARE(ask(&snapshot, "db.tables", { { "db", "point" } }).value("error").toString(),
        QStringLiteral("Снимок БД не открыт"));
    // The rejected file must be left exactly as it was.
    if (!content.isEmpty())
        QCOMPARE(fileHash(path), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

// Closing has to answer everything still open at once, and nothing may be answered a second time
// later.
void TestSnapshotDb::closeFailsPendingRequests()
{
    SnapshotDb snapshot;
    QVERIFY(snapshot.openFiles(m_point, m_logs));
    QStringList errors;
    // A slow statement keeps the worker busy while more wait behind it.
    const QString slow
        = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                         "SELECT COUNT(*) FROM n");
    // The statement counts to a billion without touching a table. The first request occupies the
    // worker and the other two stay in its queue.
    for (int i = 0; i < 3; ++i) {
        snapshot.request(
            "db.query", queryOf("logs", slow),
            [&](const QJsonObject &reply) { errors << reply.value("error").toString(); }, 10000);
    }
    snapshot.close();
    // Checked without running the event loop, so close() itself must have called all three
    // callbacks before returning.
    QCOMPARE(errors, QStringList(3, QStringLiteral("Снимок БД закрыт")));
    // The statements queued behind the interrupted one do not run on: the files reopened
    // answer at once, and late answers of the worker reach nobody.
    QVERIFY(snapshot.openFiles(m_point, m_logs));
    QCOMPARE(ask(&snapshot, "db.query", queryOf("logs", "SELECT 1")).value("ok").toBool(), true);
    // The wait inside ask() ran the event loop, which gave late answers their chance to arrive;
    // the count must still be three.
    QCOMPARE(errors.size(), 3);
}

void TestSnapshotDb::closeNeverWaitsForAStatementJustStarting()
{
    // The close can land at any moment of the worker taking up a statement, also after it
    // took the lock but before the statement began, where an interrupt alone is lost.
    const QString slow
        = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                         "SELECT COUNT(*) FROM n");
    // One object is used for all rounds, so each round also proves that a closed snapshot can be
    // opened again.
    SnapshotDb snapshot;
    // The pause before closing goes through 20 values from 0 to 95 microseconds, ten times each.
    // Round 23, for example, waits 23 % 20 * 5 = 15.
    for (int round = 0; round < 200; ++round) {
        QVERIFY(snapshot.openFiles(m_point, m_logs));
        int answered = 0;
        snapshot.request(
            "db.query", queryOf("logs", slow), [&](const QJsonObject &) { ++answered; }, 10000);
        // Spread the close over the worker's first microseconds.
        QThread::usleep(round % 20 * 5);
        snapshot.close(); // before the mend, some round waited here for the whole count
        // The one answer comes from close() itself, as the event loop does not run in between.
        QCOMPARE(answered, 1);
    }
}

// Switching to writing reopens the files while a statement is running. That statement must be cut
// short and its caller told.
void TestSnapshotDb::reopeningInterruptsRunningStatement()
{
    SnapshotDb snapshot;
    QVERIFY(snapshot.openFiles(m_point, m_logs));
    // Long enough that it is still running when the files are reopened, and ending by itself.
    const QString slow
        = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                         "SELECT COUNT(*) FROM n");
    QJsonObject reply;
    bool done = false;
    snapshot.request(
        "db.query", queryOf("logs", slow),
        [&](const QJsonObject &answer) {
            reply = answer;
            done = true;
        },
        10000);
    QTest::qWait(100); // the worker has started on it
    // If the statement had already ended, the rest would prove nothing about interrupting it.
    QVERIFY(!done);
    QVERIFY(snapshot.setWritable(true));
    // Here the answer arrives through the event loop, unlike after close(), where it is there on
    // return.
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(reply.value("ok").toBool(), false);
    // This is SQLite's own text for an interrupted statement, not the message that close() gives
    // to pending requests.
    QCOMPARE(reply.value("error").toString(), QStringLiteral("interrupted"));
    // The reopened files answer the next request.
    QCOMPARE(ask(&snapshot, "db.query", queryOf("logs", "SELECT 1")).value("ok").toBool(), true);
}

QTEST_MAIN(TestSnapshotDb)
#include "tst_snapshotdb.moc"
