// The database facade against the simulator's terminal on loopback, checked against the
// simulator's own SQLite files queried directly: every row shown must be the row SQLite
// gives for the same table, order and condition.

#include "checkedspy.h"
#include "eventloopwait.h"
#include "manualmonotonicclock.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "secretstore.h"
#include "simdatabase.h"
#include "simserver.h"
#include "sqliterows.h"
#include "sqltext.h"
#include "testwait.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

// A read-only connection of its own on one of the terminal's files.
class DirectDb
{
public:
    // SQLite takes file names as UTF-8. A failed open can still hand back a handle that has to be
    // closed, so it is released and cleared here; isOpen() then reports false and the destructor
    // closes a null pointer, which SQLite ignores.
    explicit DirectDb(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~DirectDb() { sqlite3_close(m_db); }
    bool isOpen() const { return m_db; }

    /// Every row of sql as a list of column values (QVariant: null, qint64, double, QString, QByteArray).
    QList<QVariantList> rows(const QString &sql, QString *error = nullptr)
    {
        return sqliteRows(m_db, sql.toUtf8(), error);
    }

    // The first column of the first row, as a number. A query that gives no row at all yields -1,
    // so it cannot be mistaken for a count of zero; the error text itself is dropped here.
    qint64 count(const QString &sql)
    {
        const QList<QVariantList> r = rows(sql);
        return r.isEmpty() ? -1 : r.first().value(0).toLongLong();
    }

private:
    sqlite3 *m_db = nullptr;
};

// Whether a value as the terminal sent it stands for the value SQLite holds.
bool sameCell(const QJsonValue &sent, const QVariant &held)
{
    // The type SQLite holds decides which kind of JSON value is accepted: an integer sent as text,
    // for instance, is a mismatch even when it reads the same.
    switch (held.typeId()) {
    case QMetaType::UnknownType:
        // A NULL column is an invalid QVariant. Only an explicit JSON null stands for it: a value
        // missing from the row is undefined, not null, and fails.
        return sent.isNull();
    case QMetaType::LongLong:
        // toInteger() falls back to 0 for a number that is not whole, so 0.5 sent for a held 0
        // would pass on the first comparison alone; comparing as double as well catches it.
        return sent.isDouble() && sent.toInteger() == held.toLongLong() && sent.toDouble() == held.toDouble();
    case QMetaType::Double:
        return sent.isDouble() && sent.toDouble() == held.toDouble();
    case QMetaType::QString:
        return sent.isString() && sent.toString() == held.toString();
    case QMetaType::QByteArray: {
        // A blob arrives as an object with a "$blob" member. When that member is a string it is
        // the content in base64 and the bytes are compared.
        const QJsonObject blob = sent.toObject();
        const QJsonValue data = blob.value(QStringLiteral("$blob"));
        if (data.isString())
            return QByteArray::fromBase64(data.toString().toLatin1()) == held.toByteArray();
        // When "$blob" is there but is not a string, the content was not sent and only the size
        // can be compared. A missing "$blob" is a mismatch even for an empty blob, whose size
        // would otherwise equal the default 0.
        return !data.isUndefined() && blob.value(QStringLiteral("size")).toInteger() == held.toByteArray().size();
    }
    default:
        return false;
    }
}

// One filter condition in the form setFilters() takes. The value is text as a user would type it,
// even for numeric columns; "empty" and "notEmpty" need none, hence the default.
QVariantMap cond(const QString &column, const QString &op, const QString &value = QString())
{
    return { { QStringLiteral("column"), column }, { QStringLiteral("op"), op }, { QStringLiteral("value"), value } };
}

} // namespace

// One simulator server serves the whole run, while each test and each data row gets a fresh room,
// settings file and facade. Tests call connectDb() first, since it also opens the direct
// connections, then openTable() and perhaps loadAll(), and finally modelMatches(). Requests are
// answered through the event loop, so a result is waited for with waitUntil() before it is
// checked. Settings changed on the shared server must be put back, or they reach later tests.
class TestRemoteDbSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableListReadAgainOnAttach();
    void openEachTableKind_data();
    void openEachTableKind();
    void journalPagedToTheEnd();
    void journalSortedBothWays();
    void switchDbWhileTableListInFlight();
    void filterOperationsMatchSqlite_data();
    void filterOperationsMatchSqlite();
    void searchIgnoresCaseOfCyrillic_data();
    void searchIgnoresCaseOfCyrillic();
    void batchSaveWithRowChangedOnTerminal();
    void deleteCountedOneRow();
    void deleteWhileCountUnknown();
    void consoleReadAndWrite();
    void lateAnswerIsNoRefusal_data();
    void lateAnswerIsNoRefusal();
    void backendSend();
    void repeatedAndStrayReplies();
    void downloadHandOff();
    void closeCancelsDownload();

private:
    bool connectDb();
    bool openTable(const QString &name);
    /// Loads every page of the open table.
    bool loadAll();
    /// Compares the model's rows with SQLite's rows for sql; reports the first difference.
    bool modelMatches(const QString &sql, QString *why);
    // Goes straight to the room's database, past the channel and the facade, so a test can change
    // data without the receiver being told. Needs a living room under m_code.
    SimDatabase *terminalDb() { return m_sim->room(m_code)->data().database(); }

    // Shared by all tests; the members below are made anew for each one.
    std::unique_ptr<SimServer> m_sim;
    QString m_code;
    std::unique_ptr<QTemporaryDir> m_dir;
    // m_db is given a plain pointer to these settings, so they must outlive it. Both cleanup() and
    // the order of declaration see to that.
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<RemoteDb> m_db;
    // The direct connections are null until connectDb() has succeeded, and modelMatches() uses
    // them without checking.
    std::unique_ptr<DirectDb> m_point;
    std::unique_ptr<DirectDb> m_logs;
};

void TestRemoteDbSim::initTestCase()
{
    SimConfig config;
    // Port 0 lets the system pick a free one, so runs side by side do not collide. The real number
    // is read back with httpPort() when the channel address is built.
    config.httpPort = 0;
    config.udpEnabled = false;
    config.token = QStringLiteral("sim-token");
    config.senderAttachDelayMs = 20;
    m_sim = std::make_unique<SimServer>(config);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

// Qt Test calls this before every test function and before every row of a data-driven one, so
// changes made by one row are not seen by the next.
void TestRemoteDbSim::init()
{
    // A room of its own for every test: its databases start from the sample files.
    m_code = m_sim->createRoom();
    QVERIFY(!m_code.isEmpty());
    // The settings live in a temporary folder, so a switch such as setSyncDbEdits(true) in one
    // test does not carry over and the user's own settings are left alone.
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<ReceiverSettings>(m_dir->filePath(QStringLiteral("r.ini")), nullptr);
    // Taken from the server's own configuration so that both sides agree; it has to be in place
    // before the channel is opened.
    m_settings->setToken(m_sim->config().token);
    m_db = std::make_unique<RemoteDb>(m_settings.get());
}

// Users go before what they use: the direct connections to the room's files first, then the
// facade, then the settings it points to, and the room last. Qt Test runs this after a failed
// check too, when the test returned early.
void TestRemoteDbSim::cleanup()
{
    m_point.reset();
    m_logs.reset();
    m_db.reset();
    m_settings.reset();
    m_sim->closeRoom(m_code);
    // The server outlives the test, so a reply delay left behind would slow every later one.
    SimConfig config = m_sim->config(); // a test that slowed the terminal down
    config.dataReplyDelayMs = 0;
    m_sim->setConfig(config);
}

// Opens the channel to this test's room and then the direct connections to its two files. Returns
// false on a timeout or when either file cannot be opened.
bool TestRemoteDbSim::connectDb()
{
    m_db->open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/%2/data/receiver").arg(m_sim->httpPort()).arg(m_code)), m_code);
    // All three are needed: the channel can be ready before the table list has come, and a request
    // still running would blur what the test's own first request does.
    if (!waitUntil([&] { return m_db->ready() && !m_db->tables().isEmpty() && !m_db->busy(); }))
        return false;
    m_point = std::make_unique<DirectDb>(terminalDb()->filePath(QStringLiteral("point")));
    m_logs = std::make_unique<DirectDb>(terminalDb()->filePath(QStringLiteral("logs")));
    return m_point->isOpen() && m_logs->isOpen();
}

// Opens a table and waits for the columns, the end of all requests and a known total. The total is
// -1 while unknown, so a table whose count fails makes this return false after the wait.
bool TestRemoteDbSim::openTable(const QString &name)
{
    m_db->openTable(name);
    return waitUntil([&] { return !m_db->busy() && m_db->tableModel()->columnCount() > 0 && m_db->totalRows() >= 0; });
}

// Asks for page after page until none is left. Each round must add rows, so a page that never
// comes or comes empty ends in a timeout and false, not in an endless loop.
bool TestRemoteDbSim::loadAll()
{
    while (m_db->hasMore()) {
        const int before = m_db->tableModel()->rowCount();
        m_db->loadMore();
        if (!waitUntil([&] { return !m_db->loadingPage() && m_db->tableModel()->rowCount() > before; }))
            return false;
    }
    return !m_db->loadingPage();
}

// Compares row by row and in order, so sql has to give the same order, the same columns in the
// same positions and only as many rows as are loaded: LIMIT 200 after the first page, for example.
// Every false return sets why.
bool TestRemoteDbSim::modelMatches(const QString &sql, QString *why)
{
    // The facade's current database picks the connection, so the caller need not say which file it
    // means, but the switch must have been made before this is called.
    DirectDb &direct = m_db->db() == QLatin1String("logs") ? *m_logs : *m_point;
    QString error;
    const QList<QVariantList> expected = direct.rows(sql, &error);
    if (!error.isEmpty()) {
        *why = error;
        return false;
    }
    const RemoteDbModel *model = m_db->tableModel();
    // Checked first, because the loop below runs over SQLite's rows and reads the model at the
    // same index.
    if (model->rowCount() != expected.size()) {
        *why = QStringLiteral("%1 rows shown, SQLite has %2").arg(model->rowCount()).arg(expected.size());
        return false;
    }
    const QStringList columns = model->columns();
    for (int r = 0; r < expected.size(); ++r) {
        // A table shown with its rowid has one column more than SELECT * gives, so its query must
        // name rowid itself.
        if (expected.at(r).size() != columns.size()) {
            *why = QStringLiteral("row %1: %2 columns shown, SQLite has %3")
                       .arg(r)
                       .arg(columns.size())
                       .arg(expected.at(r).size());
            return false;
        }
        for (int c = 0; c < columns.size(); ++c) {
            // The model is read by column name and SQLite's row by position, so a column standing
            // in the wrong place shows up as a mismatch.
            const QJsonValue sent = model->loadedValue(r, columns.at(c));
            // The value is wrapped in an array for the report because a JSON document can hold
            // only an array or an object, not a bare value.
            if (!sameCell(sent, expected.at(r).at(c))) {
                *why = QStringLiteral("row %1 column %2: shown %3, SQLite has %4")
                           .arg(r)
                           .arg(columns.at(c), QString::fromUtf8(QJsonDocument(QJsonArray { sent }).toJson()),
                               expected.at(r).at(c).toString());
                return false;
            }
        }
    }
    return true;
}

void TestRemoteDbSim::tableListReadAgainOnAttach()
{
    QVERIFY(connectDb());
    QVERIFY(openTable(QStringLiteral("settings")));
    // Reads the facade's current list at each call, so the same lambda serves the check before the
    // change and the wait after it.
    auto names = [&] {
        QStringList list;
        for (const QVariant &table : m_db->tables())
            list.append(table.toMap().value(QStringLiteral("name")).toString());
        return list;
    };
    // Shows that the table is new, so finding the name later can only come from a fresh reading of
    // the list.
    QVERIFY(!names().contains(QStringLiteral("returns")));

    // While the sender is away the terminal gains a table; the list shows it once it is back.
    SimDataChannel &sender = m_sim->room(m_code)->data();
    // The receiver's own connection stays open here; only the terminal's side leaves. The facade
    // learns of it by a message, hence the wait before the status is checked.
    QVERIFY(sender.detachSender());
    QVERIFY(waitUntil([&] { return !m_db->ready(); }));
    QCOMPARE(m_db->channelStatus(), QStringLiteral("Терминал не подключён к каналу данных"));
    QVERIFY(terminalDb()
                ->exec(QStringLiteral("point"),
                    QStringLiteral("CREATE TABLE returns (id INTEGER PRIMARY KEY, reason TEXT)"), QJsonArray())
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(sender.attachSender());
    // Being ready is not enough: the list is read over the channel and may come after it, so the
    // wait covers both.
    QVERIFY(waitUntil([&] { return m_db->ready() && names().contains(QStringLiteral("returns")); }));
    // The open table stays as it was.
    QCOMPARE(m_db->table(), QStringLiteral("settings"));
    QVERIFY(m_db->tableModel()->rowCount() > 0);
}

// directSql is what SQLite must give for the first page, 200 rows at most. It has no ORDER BY, so
// it also checks that the facade leaves an unsorted table in the order SQLite itself reads it.
void TestRemoteDbSim::openEachTableKind_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("directSql");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("canSync");

    QTest::addRow("integer key, uuid, pictures") << "goods"
                                                 << "SELECT * FROM goods LIMIT 200" << QStringList { "id" } << true;
    QTest::addRow("composite key in column order")
        << "receipt_lines"
        << "SELECT * FROM receipt_lines LIMIT 200" << QStringList { "receipt_id", "line_no" } << false;
    // The keys are checked as a set, by their number and by each one's membership, so the order
    // written here does not matter.
    QTest::addRow("composite key declared in another order")
        << "price_list"
        << "SELECT * FROM price_list LIMIT 200" << QStringList { "goods_id", "price_type", "valid_from" } << false;
    // Without a primary key the rowid has to identify the row. The model carries it as an extra
    // first column, which is why the direct query selects it before the star.
    QTest::addRow("no primary key") << "cash_moves"
                                    << "SELECT rowid, * FROM cash_moves LIMIT 200" << QStringList { "rowid" } << false;
    QTest::addRow("without rowid") << "discount_cards"
                                   << "SELECT * FROM discount_cards LIMIT 200" << QStringList { "card_no" } << false;
    // The plain name goes to openTable(), which has to do the quoting. In the direct SQL each
    // inner quote is doubled: cashier "notes" becomes "cashier ""notes""".
    QTest::addRow("quotes in the names") << "cashier \"notes\""
                                         << "SELECT * FROM \"cashier \"\"notes\"\"\"" << QStringList { "id" } << false;
}

void TestRemoteDbSim::openEachTableKind()
{
    QFETCH(QString, table);
    QFETCH(QString, directSql);
    QFETCH(QStringList, keys);
    QFETCH(bool, canSync);

    QVERIFY(connectDb());
    QVERIFY(openTable(table));
    QString why;
    QVERIFY2(modelMatches(directSql, &why), qPrintable(why));
    // Counted by SQLite over the whole table, not the page, so a total taken from the number of
    // loaded rows would fail on a longer table.
    QCOMPARE(
        m_db->totalRows(), m_point->count(QStringLiteral("SELECT COUNT(*) FROM ") + SqlText::quoteIdentifier(table)));
    QVERIFY(m_db->tableModel()->rowCount() > 0);
    // Equal numbers here, together with the loop below finding each expected column among the key
    // columns, mean there is neither a missing nor an extra key column.
    QCOMPARE(m_db->tableModel()->rowKey(0).keys().size(), keys.size());
    for (const QString &key : keys)
        QVERIFY2(m_db->tableModel()->isKeyColumn(int(m_db->tableModel()->columns().indexOf(key))), qPrintable(key));
    QCOMPARE(m_db->canSync(), canSync);
    // The first column is hidden only when it is the added rowid; a key the table really has stays
    // visible.
    QCOMPARE(m_db->tableModel()->isColumnHidden(0), keys == QStringList { "rowid" });
}

void TestRemoteDbSim::journalPagedToTheEnd()
{
    QVERIFY(connectDb());
    m_db->setDb(QStringLiteral("logs"));
    // setDb() is asynchronous too: the new database's table list has to arrive before a table is
    // opened from it.
    QVERIFY(waitUntil([&] { return !m_db->busy() && !m_db->tables().isEmpty(); }));
    QVERIFY(openTable(QStringLiteral("events")));
    QCOMPARE(m_db->totalRows(), m_logs->count(QStringLiteral("SELECT COUNT(*) FROM events")));
    // Makes sure that the paging is really put to work: at 200 rows a page, 100000 rows take 500
    // pages.
    QVERIFY(m_db->totalRows() >= 100000);
    // Set up after the table is open, because opening it may reset the model. From here on pages
    // must be added as new rows; a reset would throw a view back to the start.
    CheckedSpy resets(m_db->tableModel(), &QAbstractItemModel::modelReset);
    QVERIFY(loadAll());
    QCOMPARE(resets.size(), 0);
    QCOMPARE(m_db->tableModel()->rowCount(), m_db->totalRows());
    QString why;
    // Compares the whole journal, so a row repeated or skipped at any page border is found.
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM events"), &why), qPrintable(why));
}

void TestRemoteDbSim::journalSortedBothWays()
{
    QVERIFY(connectDb());
    m_db->setDb(QStringLiteral("logs"));
    QVERIFY(openTable(QStringLiteral("events")));
    const int ts = int(m_db->tableModel()->columns().indexOf(QStringLiteral("ts")));
    QString why;

    // The first call on a column sorts ascending, a second call on the same column turns the order
    // round.
    m_db->sortBy(ts);
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->totalRows() >= 0; }));
    QVERIFY(!m_db->orderDesc());
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM events ORDER BY ts LIMIT 200"), &why), qPrintable(why));
    // The second page has to follow the same order as the first. Comparing all 400 rows, not only
    // the new 200, also covers the border between them.
    m_db->loadMore();
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->tableModel()->rowCount() == 400; }));
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM events ORDER BY ts LIMIT 400"), &why), qPrintable(why));

    m_db->sortBy(ts);
    // A new order starts again from the first page. The fall from 400 rows to 200 tells the new
    // result from the old one still on show.
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->tableModel()->rowCount() == 200; }));
    QVERIFY(m_db->orderDesc());
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM events ORDER BY ts DESC LIMIT 200"), &why), qPrintable(why));

    // Here 1 asks for ascending order, as the plain ORDER BY below confirms. It is not
    // Qt::SortOrder, where 1 stands for descending.
    m_db->setSort(QStringLiteral("duration_ms"), 1); // NULLs first, as SQLite sorts them
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->orderBy() == QLatin1String("duration_ms"); }));
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QVERIFY2(
        modelMatches(QStringLiteral("SELECT * FROM events ORDER BY duration_ms LIMIT 200"), &why), qPrintable(why));
}

void TestRemoteDbSim::switchDbWhileTableListInFlight()
{
    QVERIFY(connectDb());
    SimConfig slow = m_sim->config();
    // Long enough for the list of "point" to be still on its way when the database is switched two
    // calls later.
    slow.dataReplyDelayMs = 150;
    m_sim->setConfig(slow);

    QStringList seen;
    // Each name is recorded with the database that was current when the signal came. An entry
    // "logs:goods" would mean that the late answer for "point" was shown as the list of "logs".
    connect(m_db.get(), &RemoteDb::tablesChanged, this, [&] {
        for (const QVariant &table : m_db->tables())
            seen.append(m_db->db() + QLatin1Char(':') + table.toMap().value(QStringLiteral("name")).toString());
    });
    m_db->refreshTables(); // "point", answered late
    m_db->setDb(QStringLiteral("logs"));
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    slow.dataReplyDelayMs = 0;
    m_sim->setConfig(slow);

    QVERIFY(!seen.isEmpty());
    // This looks at every list shown along the way; the check at the end would miss a wrong list
    // that was soon replaced by the right one.
    QVERIFY2(!seen.contains(QStringLiteral("logs:goods")), qPrintable(seen.join(QLatin1Char(' '))));
    QVERIFY(seen.contains(QStringLiteral("logs:events")));
    QStringList names;
    for (const QVariant &table : m_db->tables())
        names.append(table.toMap().value(QStringLiteral("name")).toString());
    QVERIFY(names.contains(QStringLiteral("events")));
    QVERIFY(!names.contains(QStringLiteral("goods")));
}

// Each row gives the filter as a user would enter it and, in directWhere, the same condition
// written by hand. The direct side uses instr() and substr() in place of LIKE, so it has no
// wildcards of its own to get wrong.
void TestRemoteDbSim::filterOperationsMatchSqlite_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariantList>("conditions");
    QTest::addColumn<bool>("matchAll");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("directWhere"); // written here, with the values inline

    const QString none;
    QTest::addRow("eq integer") << "goods" << QVariantList { cond("vat_rate", "eq", "20") } << true << none << none
                                << "vat_rate = 20";
    // A decimal comma is accepted for a number: "500,5" has to be compared as 500.5.
    QTest::addRow("gt real with comma") << "goods" << QVariantList { cond("price", "gt", "500,5") } << true << none
                                        << none << "price > 500.5";
    QTest::addRow("ge") << "goods" << QVariantList { cond("id", "ge", "230") } << true << none << none << "id >= 230";
    QTest::addRow("lt text") << "settings" << QVariantList { cond("key", "lt", "scale") } << true << none << none
                             << "key < 'scale'";
    QTest::addRow("le") << "goods" << QVariantList { cond("price", "le", "100") } << true << none << none
                        << "price <= 100";
    // In SQL, NULL <> 'x' is NULL and the row drops out. The filter is expected to keep such rows,
    // so the direct condition asks for them by name.
    QTest::addRow("ne keeps NULLs") << "settings" << QVariantList { cond("updated_at", "ne", "2026-10-01T09:00:00Z") }
                                    << true << none << none
                                    << "updated_at IS NULL OR updated_at <> '2026-10-01T09:00:00Z'";
    QTest::addRow("contains a percent sign") << "goods" << QVariantList { cond("name", "contains", "2,5%") } << true
                                             << none << none << "instr(name, '2,5%') > 0";
    QTest::addRow("contains an underscore") << "settings" << QVariantList { cond("key", "contains", "l_s") } << true
                                            << none << none << "instr(key, 'l_s') > 0";
    // With the underscore as a wildcard, "promo.a_b" would find 'promo.axb' as well, which the
    // test inserts for this purpose.
    QTest::addRow("underscore is no wildcard") << "settings" << QVariantList { cond("key", "contains", "promo.a_b") }
                                               << true << none << none << "key = 'promo.a_b'";
    QTest::addRow("percent is no wildcard") << "settings" << QVariantList { cond("key", "endsWith", ".50%") } << true
                                            << none << none << "key = 'promo.50%'";
    // substr() counts characters in a text value, not bytes, so 6 is the length of the Russian
    // word although it takes 12 bytes in UTF-8.
    QTest::addRow("startsWith") << "goods" << QVariantList { cond("name", "startsWith", "Молоко") } << true << none
                                << none << "substr(name, 1, 6) = 'Молоко'";
    QTest::addRow("endsWith") << "goods" << QVariantList { cond("barcode", "endsWith", "7") } << true << none << none
                              << "substr(barcode, -1) = '7'";
    QTest::addRow("notContains keeps NULLs") << "goods" << QVariantList { cond("barcode", "notContains", "46") } << true
                                             << none << none << "barcode IS NULL OR instr(barcode, '46') = 0";
    // Semicolons and line breaks separate the items, spaces around them are dropped and an empty
    // item is skipped: "3; 17;;40\n999" gives 3, 17, 40 and 999.
    QTest::addRow("in list") << "goods" << QVariantList { cond("id", "in", "3; 17;;40\n999") } << true << none << none
                             << "id IN (3, 17, 40, 999)";
    // With no semicolon in the text, commas separate the items.
    QTest::addRow("in list of commas") << "goods" << QVariantList { cond("id", "in", "3, 17,,40") } << true << none
                                       << none << "id IN (3, 17, 40)";
    // Once there is a semicolon, commas belong to the items, so the two names here stay whole.
    QTest::addRow("in list of texts with commas inside")
        << "goods" << QVariantList { cond("name", "in", "Молоко 3,2% 1 л; Кефир 2,5% 0,9 л") } << true << none << none
        << "name IN ('Молоко 3,2% 1 л', 'Кефир 2,5% 0,9 л')";
    // The closing semicolon is what makes this one item; without it the comma in "1,5" would split
    // the name in two.
    QTest::addRow("in one text with commas, closed by a semicolon")
        << "goods" << QVariantList { cond("name", "in", "Вода минеральная 1,5 л;") } << true << none << none
        << "name = 'Вода минеральная 1,5 л'";
    QTest::addRow("in list of texts") << "settings" << QVariantList { cond("key", "in", "shop.inn; scale.port") }
                                      << true << none << none << "key IN ('shop.inn', 'scale.port')";
    QTest::addRow("empty") << "goods" << QVariantList { cond("barcode", "empty") } << true << none << none
                           << "barcode IS NULL OR barcode = ''";
    QTest::addRow("notEmpty") << "settings" << QVariantList { cond("updated_at", "notEmpty") } << true << none << none
                              << "updated_at IS NOT NULL";
    // With matchAll false the conditions are joined by OR; joined by AND these two could match no
    // row.
    QTest::addRow("any of two") << "goods" << QVariantList { cond("id", "lt", "3"), cond("id", "gt", "238") } << false
                                << none << none << "id < 3 OR id > 238";
    QTest::addRow("all of two") << "goods" << QVariantList { cond("vat_rate", "eq", "20"), cond("barcode", "empty") }
                                << true << none << none << "vat_rate = 20 AND barcode IS NULL";
    // The search text is trimmed, so " sync. " looks for "sync.", and it may be found in any of
    // the table's text columns.
    QTest::addRow("search skips pictures") << "settings" << QVariantList() << true << " sync. " << none
                                           << "instr(key, 'sync.') > 0 OR instr(value, 'sync.') > 0 OR "
                                              "instr(updated_at, 'sync.') > 0";
    // The comment runs to the end of its line, so anything the facade adds after the raw text,
    // such as a closing bracket, has to begin on a new line. The row also shows that the raw text
    // is joined to the other conditions by AND.
    QTest::addRow("raw condition ending in a comment")
        << "goods" << QVariantList { cond("vat_rate", "eq", "10") } << true << none << "id % 7 = 0 -- every seventh"
        << "vat_rate = 10 AND id % 7 = 0";
    QTest::addRow("journal by level") << "events" << QVariantList { cond("level", "in", "error, warning") } << true
                                      << none << none << "level IN ('error', 'warning')";
}

void TestRemoteDbSim::filterOperationsMatchSqlite()
{
    QFETCH(QString, table);
    QFETCH(QVariantList, conditions);
    QFETCH(bool, matchAll);
    QFETCH(QString, search);
    QFETCH(QString, raw);
    QFETCH(QString, directWhere);

    QVERIFY(connectDb());
    // Keys that tell a literal "_" and "%" from the wildcards.
    QString error;
    // Goes into "point" for every row, even when another table is tested. It is done before the
    // table is opened, so that its first page already sees the new keys.
    const QJsonObject added = terminalDb()->exec(QStringLiteral("point"),
        QStringLiteral("INSERT INTO settings VALUES ('promo.a_b', '1', NULL), ('promo.axb', '2', NULL), "
                       "('promo.50%', '3', NULL), ('promo.x50x', '4', NULL)"),
        QJsonArray());
    QVERIFY(added.value(QStringLiteral("ok")).toBool());
    // "events" is the one table in this data that lives in "logs"; the direct connection below is
    // chosen by the same test.
    if (table == QLatin1String("events")) {
        m_db->setDb(QStringLiteral("logs"));
        QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    }
    QVERIFY(openTable(table));
    m_db->setFilters(conditions, matchAll, search, raw);
    QVERIFY(m_db->filtered());
    // The total becomes unknown with a new filter, so waiting for it makes sure the count belongs
    // to this filter.
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->totalRows() >= 0; }));
    QVERIFY2(!m_db->messageIsError(), qPrintable(m_db->message()));
    QVERIFY(loadAll());

    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, directWhere);
    DirectDb &direct = table == QLatin1String("events") ? *m_logs : *m_point;
    // Two empty results would agree without proving anything, so every case has to match at least
    // one row.
    QVERIFY(direct.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, directWhere)) > 0);
    QString why;
    QVERIFY2(modelMatches(sql, &why), qPrintable(why));
    QCOMPARE(m_db->totalRows(), qint64(m_db->tableModel()->rowCount()));
}

void TestRemoteDbSim::searchIgnoresCaseOfCyrillic_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("atLeast"); // rows SQLite's own case-insensitive match would have missed
    // SQLite's built-in LIKE ignores case for ASCII letters only, so "молоко" does not find
    // "Молоко". The number says how many rows more than that the facade has to find.
    QTest::addRow("lower case finds a capital") << "молоко" << 1;
    QTest::addRow("upper case finds lower case") << "МОЛОЧН" << 2;
    QTest::addRow("mixed case finds both") << "мАсЛо" << 2;
    QTest::addRow("with digits and a percent sign") << "молоко 3,2% 1 Л" << 1;
    QTest::addRow("inside quotes") << "«бородинский»" << 1;
    // LIKE handles Latin letters by itself, so nothing extra is asked for here.
    QTest::addRow("latin only") << "C1" << 0;
}

void TestRemoteDbSim::searchIgnoresCaseOfCyrillic()
{
    QFETCH(QString, search);
    QFETCH(int, atLeast);
    QVERIFY(connectDb());
    QVERIFY(openTable(QStringLiteral("goods")));
    m_db->setFilters({}, true, search, QString());
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->totalRows() >= 0; }));
    QVERIFY2(!m_db->messageIsError(), qPrintable(m_db->message()));
    QVERIFY(loadAll());

    // The rows whose text holds the search in any letter case, judged by Qt, not by LIKE.
    const QString needle = search.trimmed();
    QStringList ids;
    // Filtered in the test and not by SQLite, which would bring back the case rule being checked.
    // Only text values count, so a number that happens to hold the digits does not.
    for (const QVariantList &row : m_point->rows(QStringLiteral("SELECT * FROM goods ORDER BY rowid"))) {
        const bool found = std::any_of(row.cbegin(), row.cend(), [&](const QVariant &value) {
            return value.typeId() == QMetaType::QString && value.toString().contains(needle, Qt::CaseInsensitive);
        });
        if (found)
            ids.append(row.first().toString());
    }
    QVERIFY(!ids.isEmpty());
    // What a single LIKE with the text as typed finds there, to show the case mattered.
    QString typed = SqlText::likePattern(needle, true, true);
    // The pattern is put between single quotes in the SQL below, so a quote inside it has to be
    // doubled.
    typed.replace(u'\'', QLatin1String("''"));
    const qint64 likeAlone = m_point->count(QStringLiteral("SELECT COUNT(*) FROM goods WHERE name LIKE '%1' ESCAPE "
                                                           "'\\' OR attributes LIKE '%1' ESCAPE '\\' OR unit LIKE "
                                                           "'%1' ESCAPE '\\' OR barcode LIKE '%1' ESCAPE '\\'")
                                                .arg(typed));
    // For "молоко" the facade's rows must outnumber those of the plain LIKE by at least one;
    // otherwise the case would prove nothing about letter case.
    QVERIFY2(ids.size() - likeAlone >= atLeast, qPrintable(QStringLiteral("%1 of %2").arg(likeAlone).arg(ids.size())));
    QString why;
    QVERIFY2(
        modelMatches(QStringLiteral("SELECT * FROM goods WHERE id IN (%1) ORDER BY rowid").arg(ids.join(u',')), &why),
        qPrintable(why));
}

void TestRemoteDbSim::batchSaveWithRowChangedOnTerminal()
{
    // Set before the channel is opened; without it saved edits would stay on the terminal and
    // sync_journal would not grow.
    m_settings->setSyncDbEdits(true);
    QVERIFY(connectDb());
    m_db->setWriteMode(true);
    QVERIFY(openTable(QStringLiteral("goods")));
    RemoteDbModel *model = m_db->tableModel();
    const int name = int(model->columns().indexOf(QStringLiteral("name")));
    const int price = int(model->columns().indexOf(QStringLiteral("price")));
    // The journal already has entries from the sample files, so the test compares the growth. Row
    // 4 gets two edited cells but is one saved row, so just one entry is expected at the end.
    const qint64 journalBefore = m_point->count(QStringLiteral("SELECT COUNT(*) FROM sync_journal"));

    // The edits stay in the model until applyEdits(), which leaves time to change a row on the
    // terminal in between.
    QVERIFY(model->setCell(4, name, QStringLiteral("Хлеб ржаной")));
    QVERIFY(model->setCell(4, price, QStringLiteral("55,9")));
    QVERIFY(model->setCell(9, name, QStringLiteral("Никогда не сохранится")));
    // The terminal changes the second row behind the receiver's back.
    QCOMPARE(terminalDb()->moveRowKey(QStringLiteral("point"), QStringLiteral("goods"), model->rowKey(9)), 1);

    // The terminal now has another key for model row 9, so the save that uses the old key finds
    // nothing. The other row must be saved all the same: the batch is not all or nothing.
    m_db->applyEdits();
    QVERIFY(m_db->saving());
    QVERIFY(waitUntil([&] { return !m_db->saving() && !m_db->busy(); }));
    // Rows are numbered from 1 in the message, so model row 9 is called row 10.
    QCOMPARE(m_db->message(),
        QStringLiteral("Сохранено строк: 1, не сохранено: 1\nСтрока 10: строка не найдена — возможно, её уже "
                       "изменили или удалили на терминале"));
    QVERIFY(m_db->messageIsError());
    QCOMPARE(model->rowState(4), int(RemoteDbModel::RowClean));
    QCOMPARE(model->rowState(9), int(RemoteDbModel::RowFailed));
    // The failed row keeps what was typed, so the user does not lose it.
    QCOMPARE(model->rowEdits(9).value(QStringLiteral("name")).toString(), QStringLiteral("Никогда не сохранится"));

    const qint64 id = model->loadedValue(4, QStringLiteral("id")).toInteger();
    const QList<QVariantList> saved
        = m_point->rows(QStringLiteral("SELECT name, price FROM goods WHERE id = %1").arg(id));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().at(0).toString(), QStringLiteral("Хлеб ржаной"));
    // Typed as "55,9" with a comma, stored as the real number 55.9 and not as text.
    QCOMPARE(saved.first().at(1).toDouble(), 55.9);
    // Only the saved row went to synchronisation.
    QCOMPARE(m_point->count(QStringLiteral("SELECT COUNT(*) FROM sync_journal")), journalBefore + 1);
}

void TestRemoteDbSim::deleteCountedOneRow()
{
    QVERIFY(connectDb());
    m_db->setWriteMode(true);
    QVERIFY(openTable(QStringLiteral("cash_moves")));
    // This table has no primary key, so the rowid is the only way to name the row later.
    const qint64 rowid = m_db->tableModel()->loadedValue(2, QStringLiteral("rowid")).toInteger();
    // Narrows the table to a single row, so the total goes from 1 to 0 and a total that was not
    // lowered after the delete is noticed at once.
    m_db->setFilters({ cond(QStringLiteral("kind"), QStringLiteral("ne"), QStringLiteral("-")) }, true, QString(),
        QStringLiteral("rowid = %1").arg(rowid));
    QVERIFY(waitUntil([&] { return !m_db->busy() && m_db->totalRows() == 1; }));
    QCOMPARE(m_db->tableModel()->rowCount(), 1);

    m_db->deleteRow(0);
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(m_db->message(), QStringLiteral("Строка удалена (только на терминале, без синхронизации)"));
    QCOMPARE(m_db->totalRows(), 0);
    QCOMPARE(m_db->tableModel()->rowCount(), 0);
    // Asks the file itself, so a row merely taken out of the model would not pass.
    QCOMPARE(m_point->count(QStringLiteral("SELECT COUNT(*) FROM cash_moves WHERE rowid = %1").arg(rowid)), 0);

    // The same key again: the terminal finds nothing.
    m_db->reload();
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(m_db->totalRows(), 0);
}

void TestRemoteDbSim::deleteWhileCountUnknown()
{
    QVERIFY(connectDb());
    m_db->setWriteMode(true);
    m_db->setDb(QStringLiteral("logs"));
    QVERIFY(openTable(QStringLiteral("events")));
    // The condition fails only past the first pages: the page arrives, the count over the
    // whole table fails, and the total stays unknown.
    m_db->setFilters({}, true, QString(), QStringLiteral("CASE WHEN id < 5000 THEN 1 ELSE json('not json') END"));
    // openTable()'s wait cannot be used here: it needs a known total, and this one never becomes
    // known.
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(m_db->tableModel()->rowCount(), 200);
    QCOMPARE(m_db->totalRows(), -1);
    const qint64 id = m_db->tableModel()->loadedValue(0, QStringLiteral("id")).toInteger();

    m_db->deleteRow(0);
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(m_db->message(), QStringLiteral("Строка удалена (только на терминале, без синхронизации)"));
    // An unknown total has to stay -1; subtracting the deleted row from it would give -2.
    QCOMPARE(m_db->totalRows(), -1);
    QCOMPARE(m_db->tableModel()->rowCount(), 199);
    // The rows below move up, so row 0 now holds another record.
    QVERIFY(m_db->tableModel()->loadedValue(0, QStringLiteral("id")).toInteger() != id);
    QCOMPARE(m_logs->count(QStringLiteral("SELECT COUNT(*) FROM events WHERE id = %1").arg(id)), 0);
}

void TestRemoteDbSim::consoleReadAndWrite()
{
    QVERIFY(connectDb());
    QVERIFY(openTable(QStringLiteral("settings")));
    const QString update = QStringLiteral("UPDATE settings SET value = 'COM4' WHERE key = 'scale.port'");

    // Without write mode a writing statement goes as a query, and the terminal refuses it.
    m_db->runSql(update);
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QVERIFY(m_db->messageIsError());
    // value(0) on an empty list gives an empty QVariant, so a missing row fails the comparison and
    // does not stop the program.
    QCOMPARE(m_point->rows(QStringLiteral("SELECT value FROM settings WHERE key = 'scale.port'")).value(0).value(0),
        QVariant(QStringLiteral("COM3")));

    // A reading statement in either mode fills the console, cut at its limit.
    for (const bool writeMode : { false, true }) {
        m_db->setWriteMode(writeMode);
        m_db->setDb(QStringLiteral("logs"));
        QVERIFY(waitUntil([&] { return !m_db->busy(); }));
        // The statement begins with a comment, so its kind cannot be told from its first word; in
        // write mode too it has to be run as a reading one.
        m_db->runSql(QStringLiteral("-- the whole journal\nSELECT * FROM events"));
        QVERIFY(waitUntil([&] { return !m_db->busy(); }));
        QCOMPARE(m_db->message(), QStringLiteral("Показаны первые 1000 строк"));
        QVERIFY(m_db->consoleHasMore());
        QCOMPARE(m_db->consoleModel()->rowCount(), 1000);
        m_db->runSql(QStringLiteral("SELECT level, COUNT(*) FROM events GROUP BY level"));
        QVERIFY(waitUntil([&] { return !m_db->busy(); }));
        // GROUP BY gives one row for each level, so the number of console rows must equal the
        // number of distinct levels.
        QCOMPARE(m_db->message(),
            QStringLiteral("Строк: %1").arg(m_logs->count(QStringLiteral("SELECT COUNT(DISTINCT level) FROM events"))));
        QVERIFY(!m_db->consoleHasMore());
        // Each round starts from "point" again, and the part after the loop needs it for the
        // settings table.
        m_db->setDb(QStringLiteral("point"));
        QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    }

    // In write mode it is executed; the table list and the open table are read again.
    QVERIFY(openTable(QStringLiteral("settings")));
    // Both spies start after the table is open, so what they count comes from the statement that
    // follows.
    CheckedSpy tables(m_db.get(), &RemoteDb::tablesChanged);
    CheckedSpy resets(m_db->tableModel(), &QAbstractItemModel::modelReset);
    m_db->runSql(update);
    // Idle alone would not do: it could be seen between the answer to the statement and the
    // readings that follow it.
    QVERIFY(waitUntil([&] { return !m_db->busy() && tables.size() > 0 && resets.size() > 0; }));
    QCOMPARE(m_db->message(), QStringLiteral("Изменено строк: 1"));
    QVERIFY(!m_db->messageIsError());
    QCOMPARE(m_point->rows(QStringLiteral("SELECT value FROM settings WHERE key = 'scale.port'")).value(0).value(0),
        QVariant(QStringLiteral("COM4")));
    QString why;
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM settings"), &why), qPrintable(why));

    // The key is taken already, so SQLite refuses the insert, and its own error text has to reach
    // the user.
    m_db->runSql(QStringLiteral("INSERT INTO settings VALUES ('scale.port', 'dup', NULL)"));
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QVERIFY(m_db->messageIsError());
    QVERIFY2(m_db->message().contains(QLatin1String("UNIQUE")), qPrintable(m_db->message()));
}

// A timeout on a writing request leaves its outcome open, so the message has to warn that the
// change may have been made. A '%1' in doneSql is filled with the key of the table's first row.
void TestRemoteDbSim::lateAnswerIsNoRefusal_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("doneSql"); // counts 1 once the terminal has done it; empty for a read
    QTest::addColumn<QString>("message");

    const QString mayBeDone = QStringLiteral(
        "Терминал не ответил вовремя: изменение могло быть выполнено. Обновите таблицу, прежде чем повторять.");
    QTest::addRow("console insert") << "insert"
                                    << "SELECT COUNT(*) FROM settings WHERE key = 'slow.key'" << mayBeDone;
    // The plus binds tighter than <<, so the summary of the save and the general warning make up
    // one value in the message column.
    QTest::addRow("save") << "save"
                          << "SELECT COUNT(*) FROM settings WHERE key = '%1' AND value = 'slow'"
                          << QStringLiteral(
                                 "Сохранено строк: 0, не сохранено: 0, без ответа: 1\nСтрока 1: без ответа\n")
            + mayBeDone;
    // The comparison inside the SELECT turns "no such row" into 1, so the same wait for 1 serves
    // deletes as well as writes.
    QTest::addRow("delete") << "delete"
                            << "SELECT COUNT(*) = 0 FROM settings WHERE key = '%1'" << mayBeDone;
    // A read changes nothing, so the message is the bare fact without the warning.
    QTest::addRow("console select") << "select" << QString() << QStringLiteral("Терминал не ответил вовремя");
}

void TestRemoteDbSim::lateAnswerIsNoRefusal()
{
    QFETCH(QString, action);
    QFETCH(QString, doneSql);
    QFETCH(QString, message);

    QVERIFY(connectDb());
    m_db->setWriteMode(true);
    QVERIFY(openTable(QStringLiteral("settings")));
    RemoteDbModel *model = m_db->tableModel();
    // Taken before the action, because a delete may leave nothing to read it from.
    const QString key = model->loadedValue(0, QStringLiteral("key")).toString();
    const int rows = model->rowCount();
    // The terminal does the work at once and answers late; the channel's 10 s pass on a
    // clock of the test's own, before that answer comes.
    ManualMonotonicClock clock;
    // Replaces the channel's clock once the connection is up. This clock moves only when the test
    // advances it, so the timeout comes exactly when the test wants it.
    m_db->setChannelClock(&clock);
    SimConfig slow = m_sim->config();
    slow.dataReplyDelayMs = 400;
    m_sim->setConfig(slow);

    if (action == QLatin1String("insert")) {
        m_db->runSql(QStringLiteral("INSERT INTO settings VALUES ('slow.key', '1', NULL)"));
    } else if (action == QLatin1String("save")) {
        QVERIFY(model->setCell(0, int(model->columns().indexOf(QStringLiteral("value"))), QStringLiteral("slow")));
        m_db->applyEdits();
    } else if (action == QLatin1String("delete")) {
        m_db->deleteRow(0);
    } else {
        m_db->runSql(QStringLiteral("SELECT * FROM settings"));
    }
    // Reads the file until the change is there, while the answer is still held back. Only then is
    // it certain that the timeout falls on work already done.
    if (!doneSql.isEmpty())
        QVERIFY(waitUntil([&] { return m_point->count(doneSql.arg(key)) == 1; }));
    // The timeout is handled inside this call, so the checks that follow need no wait.
    clock.advance(10000);
    QCOMPARE(m_db->message(), message);
    QVERIFY(m_db->messageIsError());
    // One late answer is not a lost connection: the channel stays usable.
    QVERIFY(m_db->ready());
    QVERIFY(!m_db->saving());
    if (action == QLatin1String("save") || action == QLatin1String("delete")) {
        // The row is marked until it is read again; a save keeps what was typed.
        QCOMPARE(model->rowCount(), rows);
        QCOMPARE(model->rowState(0), int(RemoteDbModel::RowFailed));
        // Only a save has typed values to keep; a delete leaves the row without edits.
        QCOMPARE(model->rowEdits(0).isEmpty(), action == QLatin1String("delete"));
        QCOMPARE(model->rowError(0),
            QStringLiteral("терминал не ответил вовремя — изменение могло быть выполнено, обновите таблицу"));
    }
    if (action == QLatin1String("insert"))
        QVERIFY(m_db->loadingPage()); // the table is read again at once

    // The late answers change nothing, and the table read again keeps the warning.
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    // Longer than the 400 ms delay in real time, so the late answer has come in before the message
    // is checked again.
    QTest::qWait(500);
    QCOMPARE(m_db->message(), message);
    if (action == QLatin1String("insert"))
        QCOMPARE(m_db->totalRows(), m_point->count(QStringLiteral("SELECT COUNT(*) FROM settings")));
    m_db.reset(); // the channel's timers go before the clock
}

void TestRemoteDbSim::backendSend()
{
    QVERIFY(connectDb());
    SimConfig config = m_sim->config();
    // A short delay keeps the request running long enough for the progress message to be seen.
    config.backendSendDelayMs = 50;
    m_sim->setConfig(config);
    m_db->sendToBackend();
    QCOMPARE(m_db->message(), QStringLiteral("Отправка БД на сервер…"));
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(m_db->message(), QStringLiteral("БД и логи отправлены на сервер"));
    QVERIFY(!m_db->messageIsError());

    config.backendSendFails = true;
    m_sim->setConfig(config);
    m_db->sendToBackend();
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QVERIFY(m_db->messageIsError());
    QVERIFY(!m_db->message().isEmpty());
    // cleanup() puts back only the reply delay, so the switches this test used are set again here
    // for the tests that follow.
    config.backendSendFails = false;
    config.backendSendDelayMs = 1500;
    m_sim->setConfig(config);
}

// A terminal that answers every request twice and sends replies for ids never asked:
// pages are appended once, saves counted once.
void TestRemoteDbSim::repeatedAndStrayReplies()
{
    QVERIFY(connectDb());
    SimConfig config = m_sim->config();
    config.dataReplyTwice = true;
    config.dataStrayReplies = true;
    m_sim->setConfig(config);

    m_db->setWriteMode(true);
    QVERIFY(openTable(QStringLiteral("goods")));
    // One more page has to end this table, so a page appended twice would show as too many rows in
    // the comparison below.
    m_db->loadMore();
    QVERIFY(waitUntil([&] { return !m_db->busy() && !m_db->hasMore(); }));
    QString why;
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM goods"), &why), qPrintable(why));
    QCOMPARE(m_db->totalRows(), qint64(m_db->tableModel()->rowCount()));

    RemoteDbModel *model = m_db->tableModel();
    const int name = int(model->columns().indexOf(QStringLiteral("name")));
    // Row 0 comes from the first page and row 210 from the second, so the save covers rows of
    // both.
    QVERIFY(model->setCell(0, name, QStringLiteral("Первый")));
    QVERIFY(model->setCell(210, name, QStringLiteral("Двести одиннадцатый")));
    // Counts from just before the save: the single change allowed is the final summary, and
    // neither the repeated answers nor the table list read afterwards may add another.
    CheckedSpy messages(m_db.get(), &RemoteDb::messageChanged);
    m_db->applyEdits();
    QVERIFY(waitUntil([&] { return !m_db->saving() && !m_db->busy(); }));
    // Let any repeated reply arrive; it must not make a second summary.
    m_db->refreshTables();
    QVERIFY(waitUntil([&] { return !m_db->busy(); }));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(m_db->message(), QStringLiteral("Сохранено строк: 2 (только на терминале, без синхронизации)"));
    QVERIFY(!model->hasEdits());
    // Rereads nothing: the model's own rows must already hold the saved names.
    QVERIFY2(modelMatches(QStringLiteral("SELECT * FROM goods"), &why), qPrintable(why));

    config.dataReplyTwice = false;
    config.dataStrayReplies = false;
    m_sim->setConfig(config);
}

void TestRemoteDbSim::downloadHandOff()
{
    QVERIFY(connectDb());
    QTemporaryDir folder;
    CheckedSpy messages(m_db.get(), &RemoteDb::messageChanged);
    m_db->download(QUrl::fromLocalFile(folder.path()));
    // Set within the call to download(), before the terminal has answered.
    QCOMPARE(m_db->message(), QStringLiteral("Создание снимка БД на терминале…"));
    QVERIFY(!m_db->messageIsError());
    QVERIFY(m_db->downloader()->active());
    // A transfer moves whole files, so it is given the wait meant for transfers and not the usual
    // one.
    QVERIFY(waitUntil([&] { return !m_db->downloader()->active(); }, TestWait::Transfer));
    QVERIFY2(m_db->message().startsWith(QStringLiteral("Сохранено:\n")), qPrintable(m_db->message()));
    QVERIFY(!m_db->messageIsError());
    // One message for the start and one for the result; steps in between are not announced through
    // this signal.
    QCOMPARE(messages.size(), 2);
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 2);
    for (const QString &file : files) {
        QVERIFY2(file.startsWith(m_code), qPrintable(file));
        // The message shows full paths written the platform's way, with backslashes on Windows, so
        // the expected path is converted too.
        QVERIFY(m_db->message().contains(QDir::toNativeSeparators(folder.filePath(file))));
    }
    // Not running: cancelling says nothing.
    m_db->cancelDownload();
    QCOMPARE(messages.size(), 2);

    // Without a session code the files begin with "terminal".
    QTemporaryDir second;
    // The same room is opened again, now with an empty code, so only the naming of the files
    // changes.
    m_db->open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/%2/data/receiver").arg(m_sim->httpPort()).arg(m_code)), QString());
    m_db->download(QUrl::fromLocalFile(second.path()));
    QVERIFY(waitUntil([&] { return !m_db->downloader()->active(); }, TestWait::Transfer));
    QVERIFY2(!m_db->messageIsError(), qPrintable(m_db->message()));
    const QStringList unnamed = QDir(second.path()).entryList(QDir::Files);
    QCOMPARE(unnamed.size(), 2);
    for (const QString &file : unnamed)
        QVERIFY2(file.startsWith(QLatin1String("terminal")), qPrintable(file));
}

void TestRemoteDbSim::closeCancelsDownload()
{
    QVERIFY(connectDb());
    SimConfig config = m_sim->config();
    config.snapshotStallAfter = 2; // the transfer is under way and stays so
    m_sim->setConfig(config);
    QTemporaryDir folder;
    m_db->download(QUrl::fromLocalFile(folder.path()));
    // Waits until some data has arrived, so that closing interrupts a transfer under way and not
    // just a request.
    QVERIFY(waitUntil([&] { return m_db->downloader()->progress() > 0; }));
    // Has to end the download before it returns: the message, the idle downloader and the empty
    // folder are checked without another wait.
    m_db->close();
    config.snapshotStallAfter = -1;
    m_sim->setConfig(config);
    QCOMPARE(m_db->message(), QStringLiteral("Загрузка отменена"));
    QVERIFY(m_db->messageIsError());
    QVERIFY(!m_db->downloader()->active());
    QVERIFY(!m_db->ready());
    // A cancelled transfer must leave no partly written file in the chosen folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

// Supplies main() with the application object whose event loop carries the network traffic and
// timers. The include after it brings in the meta-object code, needed here because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestRemoteDbSim)
#include "tst_remotedbsim.moc"
