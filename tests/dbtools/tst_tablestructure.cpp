// The structure of a table as the simulator's terminal reports it, in at most three
// requests, for plain, composite-key, rowid-less and awkwardly named tables.

#include "checkedspy.h"
#include "countingrequester.h"
#include "simworkspace.h"
#include "tablestructure.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sqlite3.h>

namespace {

// Reads the CREATE text straight from the database file, so createSql() is checked against a
// source that does not pass through the requester. A file that does not open, or a name without a
// row, gives an empty string, which is what the rows for absent tables need.
QString masterSql(const QString &file, const QString &table)
{
    sqlite3 *db = nullptr;
    QString sql;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &stmt, nullptr);
        const QByteArray name = table.toUtf8();
        // The length is in UTF-8 bytes, not characters. SQLITE_TRANSIENT makes SQLite take its own
        // copy of the name.
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        // The text belongs to the statement, so it is copied into a QString before
        // sqlite3_finalize frees it.
        if (sqlite3_step(stmt) == SQLITE_ROW)
            sql = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    // Stays outside the success branch because a failed open can still hand back a handle to
    // close; closing a null one does nothing.
    sqlite3_close(db);
    return sql;
}

/// "name:type:keyOrder:notNull:default" per column, for one compact comparison.
QStringList columnLines(const QVariantList &columns)
{
    QStringList lines;
    for (const QVariant &column : columns) {
        const QVariantMap map = column.toMap();
        // Chained arg() calls fill the lowest marker left, so they must follow the order of the
        // numbers. A NOT NULL text column that is second in the key and has no default becomes
        // "price_type:TEXT:2:1:-".
        lines << QStringLiteral("%1:%2:%3:%4:%5")
                     .arg(map.value("name").toString(), map.value("type").toString())
                     .arg(map.value("keyOrder").toInt())
                     .arg(map.value("notNull").toBool() ? 1 : 0)
                     .arg(
                         map.value("hasDefault").toBool() ? map.value("defaultValue").toString() : QStringLiteral("-"));
    }
    return lines;
}

/// "name(origin,unique):col,col" per index.
QStringList indexLines(const QVariantList &indexes)
{
    QStringList lines;
    for (const QVariant &index : indexes) {
        const QVariantMap map = index.toMap();
        // Origins are SQLite's own codes: c for CREATE INDEX, u for a UNIQUE constraint, pk for a
        // primary key. Columns keep the order of the index, which matters for composite keys.
        lines << QStringLiteral("%1(%2,%3):%4")
                     .arg(map.value("name").toString(), map.value("origin").toString())
                     .arg(map.value("unique").toBool() ? 1 : 0)
                     .arg(map.value("columns").toStringList().join(QLatin1Char(',')));
    }
    return lines;
}

} // namespace

// The slots share one simulator session and Qt Test runs them in declaration order.
// openTableOfWorkspace() leaves the channel closed, so a slot placed after it has to connect
// again, as goneBeforeItsReplies() does.
class TestTableStructure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void structureOfTable_data();
    void structureOfTable();
    void openTableOfWorkspace();
    void goneBeforeItsReplies();

private:
    std::unique_ptr<SimWorkspace> m_ws;
};

// Runs once before the other slots; if a check fails here, Qt Test skips them, so they may use
// m_ws without testing it.
void TestTableStructure::initTestCase()
{
    m_ws = std::make_unique<SimWorkspace>(500);
    QVERIFY(m_ws->started());
    QVERIFY(m_ws->connect());
}

void TestTableStructure::structureOfTable_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("indexes");

    // The id column is the rowid itself, so it has key order 1 but no index of its own; the
    // automatic index belongs to uuid. Defaults are SQL text, hence the quotes kept in 'шт'. The
    // order of columns and of indexes counts in the comparison.
    QTest::addRow("goods") << "point"
                           << "goods"
                           << QStringList { "id:INTEGER:1:0:-", "uuid:TEXT:0:1:-", "name:TEXT:0:1:-",
                                  "price:REAL:0:1:-", "barcode:TEXT:0:0:-", "unit:TEXT:0:1:'шт'",
                                  "vat_rate:INTEGER:0:0:-", "picture:BLOB:0:0:-", "attributes:TEXT:0:0:-",
                                  "updated_at:TEXT:0:0:-" }
                           << QStringList { "goods_barcode(c,0):barcode", "sqlite_autoindex_goods_1(u,1):uuid" };
    // Columns are listed as declared, while keyOrder gives the place in the key: valid_from is the
    // first column but third in the key, and so last in the index.
    QTest::addRow("composite key in its own order")
        << "point"
        << "price_list"
        << QStringList { "valid_from:TEXT:3:1:-", "goods_id:INTEGER:1:1:-", "price_type:TEXT:2:1:-",
               "price:REAL:0:1:-" }
        << QStringList { "sqlite_autoindex_price_list_1(pk,1):goods_id,price_type,valid_from" };
    QTest::addRow("without rowid") << "point"
                                   << "discount_cards"
                                   << QStringList { "card_no:TEXT:1:1:-", "holder:TEXT:0:0:-", "percent:INTEGER:0:1:-",
                                          "issued_at:TEXT:0:0:-" }
                                   << QStringList { "sqlite_autoindex_discount_cards_1(pk,1):card_no" };
    QTest::addRow("quoted name") << "point"
                                 << "cashier \"notes\""
                                 << QStringList { "id:INTEGER:1:0:-", "text \"body\":TEXT:0:0:-",
                                        "written_at:TEXT:0:0:-" }
                                 << QStringList {};
    QTest::addRow("journal") << "logs"
                             << "events"
                             << QStringList { "id:INTEGER:1:0:-", "ts:TEXT:0:1:-", "level:TEXT:0:1:-",
                                    "source:TEXT:0:1:-", "message:TEXT:0:0:-", "receipt_uuid:TEXT:0:0:-",
                                    "duration_ms:INTEGER:0:0:-" }
                             << QStringList { "events_level(c,0):level", "events_ts(c,0):ts" };
    // A name that would end the literal if it were spliced in finds nothing and breaks nothing.
    QTest::addRow("hostile name") << "point"
                                  << "goods') UNION SELECT sql, 1, 1, 1, 1 FROM sqlite_master --" << QStringList {}
                                  << QStringList {};
    // An unknown table is not an error: the load ends with an empty error text, empty lists and
    // empty SQL.
    QTest::addRow("missing table") << "point"
                                   << "nothing_here" << QStringList {} << QStringList {};
}

void TestTableStructure::structureOfTable()
{
    QFETCH(QString, db);
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, indexes);

    // Declared before the structure, which is given its address, so it is destroyed after it.
    CountingRequester counting(m_ws->db->requester());
    TableStructure structure;
    CheckedSpy changed(&structure, &TableStructure::changed);
    QVERIFY(changed.isValid());
    structure.load(&counting, db, table);
    QVERIFY(structure.loading());
    QVERIFY(waitUntil([&] { return !structure.loading(); }));
    QCOMPARE(structure.error(), QString());
    QCOMPARE(counting.ops.size(), 3);
    QCOMPARE(counting.ops, QStringList(3, QStringLiteral("db.query")));
    for (const QJsonObject &payload : std::as_const(counting.payloads)) {
        // The name may travel only as a bound parameter. Even a harmless name such as goods must
        // not appear in the SQL text.
        QVERIFY(!payload.value("sql").toString().contains(table));
        QCOMPARE(payload.value("params").toArray(), QJsonArray { table });
    }
    QCOMPARE(structure.table(), table);
    QCOMPARE(columnLines(structure.columns()), columns);
    QCOMPARE(indexLines(structure.indexes()), indexes);
    QCOMPARE(structure.createSql(), masterSql(m_ws->filePath(db), table));
    if (!columns.isEmpty())
        QVERIFY(structure.createSql().startsWith(QStringLiteral("CREATE TABLE")));
}

void TestTableStructure::openTableOfWorkspace()
{
    QVERIFY(m_ws->useDb(QStringLiteral("point")));
    QVERIFY(m_ws->openTable(QStringLiteral("receipts")));
    TableStructure structure;
    structure.setRemoteDbObject(m_ws->db.get());
    // Without arguments, load() takes the database and table now open in the workspace, here point
    // and receipts.
    structure.load();
    QVERIFY(waitUntil([&] { return !structure.loading(); }));
    QCOMPARE(structure.table(), QStringLiteral("receipts"));
    // value(7) yields an empty string when there are fewer than eight columns, so a short list
    // fails the comparison instead of stopping the program.
    QCOMPARE(columnLines(structure.columns()).value(7), QStringLiteral("total:REAL:0:1:0"));

    // A terminal that is gone: every request fails at once, with the channel's own text.
    m_ws->db->close();
    structure.load(QStringLiteral("receipts"));
    QVERIFY(!structure.loading());
    QCOMPARE(structure.error(), QStringLiteral("Терминал не подключён к каналу данных"));
    // The columns of the earlier successful load must not survive a failed one.
    QVERIFY(structure.columns().isEmpty());
}

void TestTableStructure::goneBeforeItsReplies()
{
    // A dialog closed while its three questions wait takes its structure with it.
    QVERIFY(m_ws->connect());
    // Keeps the three replies back until the structure is gone; the wait of 800 below outlasts
    // this delay. The setting belongs to the shared simulator, so it is put back to 0 afterwards.
    m_ws->setReplyDelay(300);
    auto structure = std::make_unique<TableStructure>();
    structure->load(m_ws->db->requester(), QStringLiteral("point"), QStringLiteral("goods"));
    QVERIFY(structure->loading());
    structure.reset();
    QTest::qWait(800); // the late replies reach nobody
    m_ws->setReplyDelay(0);
    // A second structure on the same requester shows that the orphaned replies did not upset the
    // channel.
    TableStructure again;
    again.load(m_ws->db->requester(), QStringLiteral("point"), QStringLiteral("goods"));
    QVERIFY(waitUntil([&] { return !again.loading(); }));
    QCOMPARE(again.error(), QString());
}

QTEST_MAIN(TestTableStructure)
#include "tst_tablestructure.moc"
