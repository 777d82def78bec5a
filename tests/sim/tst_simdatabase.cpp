/*
 * Runs statements through SimDatabase and the same or equivalent SQL straight through SQLite on
 * the same files, then compares the two as JSON. The direct side has no paging and no bound
 * values, so a difference points at what SimDatabase adds: limit and offset, column names, hasMore
 * and parameter binding. One instance, opened in initTestCase, serves most tests, which run in the
 * order of their declaration; the tests about files open instances of their own. Replies are JSON
 * objects in which ok tells success from failure.
 */
#include "simdatabase.h"
#include "sqliterows.h"
#include "sqltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

// The terminal's databases and their operations, compared with SQLite queried directly on
// the same files.
class TestSimDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void schemas_data();
    void schemas();
    void journalPagesMatchDirectQuery();
    void boundParameters_data();
    void boundParameters();
    void pagesOfAnyStatement_data();
    void pagesOfAnyStatement();
    void queryErrors_data();
    void queryErrors();
    void quotedNames();
    void keepsFilesInGivenFolder();
    void generatedFilesMatchSharedOnes();

private:
    /// Every row of sql run directly, each row as the JSON the sender would give.
    QJsonArray direct(sqlite3 *db, const QByteArray &sql);
    // Shared by the tests, so a change made through it stays for those that run later; quotedNames
    // writes to a table that the other tests do not read.
    SimDatabase m_db;
};

namespace {

// A reply without rows gives an empty array and no failure, so a test that accepts an empty page
// has to check ok or the columns as well.
QJsonArray queryRows(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("rows")).toArray();
}

} // namespace

void TestSimDatabase::initTestCase()
{
    QString error;
    // If this fails, QTest skips all the tests, so they can use m_db without checking that it is
    // open.
    QVERIFY2(m_db.open(QString(), 100000, &error), qPrintable(error));
}

QJsonArray TestSimDatabase::direct(sqlite3 *db, const QByteArray &sql)
{
    QJsonArray rows;
    for (const QVariantList &values : sqliteRows(db, sql)) {
        QJsonArray row;
        for (const QVariant &value : values) {
            // The type of each value decides its JSON form, so an integer 5 and a text "5" stay
            // different in the comparison.
            switch (value.typeId()) {
            case QMetaType::LongLong:
                row.append(value.toLongLong());
                break;
            case QMetaType::Double:
                row.append(value.toDouble());
                break;
            case QMetaType::QString:
                row.append(value.toString());
                break;
            // An invalid QVariant stands for SQL NULL and becomes a JSON null, which keeps the
            // later values of the row in their places.
            case QMetaType::UnknownType:
                row.append(QJsonValue::Null);
                break;
            default:
                // Binary data has no JSON form; every blob turns into this one text, so the
                // contents of blobs are not compared.
                row.append(QStringLiteral("<blob>"));
            }
        }
        rows.append(row);
    }
    return rows;
}

void TestSimDatabase::schemas_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QList<int>>("pk");
    QTest::addColumn<bool>("hasUuid");
    QTest::addColumn<bool>("withoutRowid");

    // pk holds the column's place in the primary key, counted from 1, and 0 for a column outside
    // it.
    QTest::addRow("goods") << "point"
                           << "goods"
                           << QStringList { "id", "uuid", "name", "price", "barcode", "unit", "vat_rate", "picture",
                                  "attributes", "updated_at" }
                           << QList<int> { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 } << true << false;
    // The key is (goods_id, price_type, valid_from). valid_from is the first column but third in
    // the key, hence 3, 1, 2, 0; numbering by column order would give 1, 2, 3, 0.
    QTest::addRow("key declared out of column order")
        << "point"
        << "price_list" << QStringList { "valid_from", "goods_id", "price_type", "price" } << QList<int> { 3, 1, 2, 0 }
        << false << false;
    QTest::addRow("receipt lines") << "point"
                                   << "receipt_lines"
                                   << QStringList { "receipt_id", "line_no", "goods_id", "quantity", "price",
                                          "discount", "amount" }
                                   << QList<int> { 1, 2, 0, 0, 0, 0, 0 } << false << false;
    QTest::addRow("no primary key") << "point"
                                    << "cash_moves" << QStringList { "moved_at", "kind", "amount", "comment" }
                                    << QList<int> { 0, 0, 0, 0 } << false << false;
    QTest::addRow("without rowid") << "point"
                                   << "discount_cards" << QStringList { "card_no", "holder", "percent", "issued_at" }
                                   << QList<int> { 1, 0, 0, 0 } << false << true;
    // receipt_uuid does not count for hasUuid, which is false here; goods, where it is true, has a
    // column named uuid.
    QTest::addRow("journal") << "logs"
                             << "events"
                             << QStringList { "id", "ts", "level", "source", "message", "receipt_uuid", "duration_ms" }
                             << QList<int> { 1, 0, 0, 0, 0, 0, 0 } << false << false;
}

void TestSimDatabase::schemas()
{
    QFETCH(QString, db);
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QList<int>, pk);
    QFETCH(bool, hasUuid);
    QFETCH(bool, withoutRowid);
    const QJsonObject reply = m_db.schema(db, table);
    QCOMPARE(reply.value("ok"), QJsonValue(true));
    QStringList names;
    QList<int> keys;
    for (const QJsonValue &column : reply.value("columns").toArray()) {
        names << column["name"].toString();
        keys << column["pk"].toInt();
        // A real JSON boolean is required, not the 0 or 1 that SQLite's own table_info gives.
        QVERIFY(column["notnull"].isBool());
        QVERIFY(column["type"].isString());
    }
    QCOMPARE(names, columns);
    QCOMPARE(keys, pk);
    QCOMPARE(reply.value("hasUuid").toBool(), hasUuid);
    QCOMPARE(reply.value("withoutRowid").toBool(), withoutRowid);
}

void TestSimDatabase::journalPagesMatchDirectQuery()
{
    // The whole journal, page by page through an index, against one direct query.
    const QString sql = QStringLiteral("SELECT rowid, * FROM \"events\" ORDER BY \"ts\" DESC, \"id\"");
    // Held in memory as a whole, since every page below is compared with its slice of this array.
    const QJsonArray all = direct(m_db.handle("logs"), sql.toUtf8());
    // Makes sure that the walk covers the 100000 rows asked for in open: at 5000 a page, at least
    // 20 queries.
    QVERIFY(all.size() >= 100000);
    int offset = 0;
    bool hasMore = true;
    while (hasMore) {
        const QJsonObject reply = m_db.query("logs", sql, {}, 5000, offset);
        QCOMPARE(reply.value("ok"), QJsonValue(true));
        const QJsonArray rows = queryRows(reply);
        for (int i = 0; i < rows.size(); ++i) {
            // Compared by hand, so that a failure names the row by its place in the whole journal.
            // A row too many is caught as well: at() past the end gives an undefined value, which
            // equals no row.
            if (rows.at(i) != all.at(offset + i))
                QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(offset + i)));
        }
        // Advances by the rows received, not by the page size, so a short page shifts the next
        // request instead of leaving a gap.
        offset += rows.size();
        hasMore = reply.value("hasMore").toBool();
        // hasMore has to be exact: a last page that is full must already say false, with no empty
        // page after it.
        QCOMPARE(hasMore, offset < all.size());
        // An empty page that promises more would leave offset where it is and the loop would never
        // end.
        QVERIFY(!rows.isEmpty() || !hasMore);
    }
    QCOMPARE(offset, all.size());

    // The receiver's page size at the far end, and past it.
    QJsonObject last = m_db.query("logs", sql, {}, 200, int(all.size()) - 200);
    // The offset is the size less 200, so the page is full and still the last one.
    QCOMPARE(queryRows(last).size(), 200);
    QCOMPARE(last.value("hasMore"), QJsonValue(false));
    QCOMPARE(queryRows(last).last(), all.last());
    last = m_db.query("logs", sql, {}, 200, int(all.size()));
    QCOMPARE(queryRows(last).size(), 0);
    // Past the end there are no rows but the columns are still named: rowid and the seven of the
    // table.
    QCOMPARE(last.value("columns").toArray().size(), 8);
}

void TestSimDatabase::boundParameters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QByteArray>("directSql");

    // JSON turns the two backslashes into one, so the pattern is %\_%: any key with an underscore
    // in it. Unescaped, the underscore would match any character, and the direct query, which uses
    // instr, would return fewer rows.
    QTest::addRow("like with escaped wildcards")
        << "SELECT key FROM settings WHERE key LIKE ? ESCAPE '\\' ORDER BY key" << QByteArray(R"(["%\\_%"])")
        << QByteArray("SELECT key FROM settings WHERE instr(key, '_') > 0 ORDER BY key");
    // With "=" a null would match nothing; IS finds the rows without a barcode, provided that the
    // JSON null is bound as SQL NULL.
    QTest::addRow("null matches with IS") << "SELECT COUNT(*) FROM goods WHERE barcode IS ?" << QByteArray("[null]")
                                          << QByteArray("SELECT COUNT(*) FROM goods WHERE barcode IS NULL");
    // JSON may write a whole number as 7.0, and it still has to find the row with id 7.
    QTest::addRow("in list") << "SELECT id FROM goods WHERE id IN (?, ?, ?) ORDER BY id" << QByteArray("[3, 7.0, 400]")
                             << QByteArray("SELECT id FROM goods WHERE id IN (3, 7, 400) ORDER BY id");
    QTest::addRow("real") << "SELECT COUNT(*) FROM goods WHERE price > ?" << QByteArray("[500.5]")
                          << QByteArray("SELECT COUNT(*) FROM goods WHERE price > 500.5");
    QTest::addRow("bool as integer") << "SELECT COUNT(*) FROM sync_journal WHERE sent = ?" << QByteArray("[true]")
                                     << QByteArray("SELECT COUNT(*) FROM sync_journal WHERE sent = 1");
    // The value is compared as one string, which no name equals, so the count is 0. Pasted between
    // quotes into the SQL, it would make the condition true for every row.
    QTest::addRow("quote in a value stays a value")
        << "SELECT COUNT(*) FROM goods WHERE name = ?" << QByteArray(R"(["x' OR '1'='1"])") << QByteArray("SELECT 0");
    QTest::addRow("text with JSON") << "SELECT json_extract(attributes, '$.country') FROM goods WHERE id = ?"
                                    << QByteArray("[3]")
                                    << QByteArray(
                                           "SELECT json_extract(attributes, '$.country') FROM goods WHERE id = 3");
}

void TestSimDatabase::boundParameters()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, params);
    QFETCH(QByteArray, directSql);
    // The limit of 1000 is well above the expected row counts, so the whole result comes in one
    // page.
    const QJsonObject reply = m_db.query("point", sql, QJsonDocument::fromJson(params).array(), 1000, 0);
    QCOMPARE(reply.value("ok"), QJsonValue(true));
    const QJsonArray expected = direct(m_db.handle("point"), directSql);
    // Two empty results would be equal too and prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(queryRows(reply), expected);
}

void TestSimDatabase::pagesOfAnyStatement_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("params");
    // QTest takes a plain literal as QString, so values for the QByteArray columns are wrapped
    // explicitly; a value of another type than its column stops the test.
    QTest::addColumn<QByteArray>("directSql"); // the same rows without parameters
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("columns");

    const QByteArray byId = "SELECT id FROM goods ORDER BY id";
    // Both columns have to be reported as id, even if a SELECT wrapped around the statement would
    // name the second one differently.
    QTest::addRow("duplicate column names")
        << "SELECT id, id, name FROM goods ORDER BY id" << QByteArray("[]")
        << QByteArray("SELECT id, id, name FROM goods ORDER BY id") << 5 << 10 << QStringList { "id", "id", "name" };
    // Of 240 rows, 3 from offset 237 end exactly at the last one, so hasMore is false. The
    // semicolon and what follows it must not get in the way of the paging.
    QTest::addRow("semicolon and comment") << "SELECT id FROM goods ORDER BY id; -- last page" << QByteArray("[]")
                                           << byId << 3 << 237 << QStringList { "id" };
    // A line comment runs to the end of its line and would swallow anything the paging appended
    // there.
    QTest::addRow("trailing line comment")
        << "SELECT id FROM goods ORDER BY id -- by id" << QByteArray("[]") << byId << 4 << 200 << QStringList { "id" };
    QTest::addRow("past the end") << QString::fromLatin1(byId) << QByteArray("[]") << byId << 10 << 240
                                  << QStringList { "id" };
    // The statement's own limit comes first and leaves 20 rows; the page of 8 from offset 16 then
    // holds the last 4, with hasMore false.
    QTest::addRow("statement's own limit")
        << "SELECT id FROM goods ORDER BY id DESC LIMIT 20 OFFSET 5" << QByteArray("[]")
        << QByteArray("SELECT id FROM goods ORDER BY id DESC LIMIT 20 OFFSET 5") << 8 << 16 << QStringList { "id" };
    // 50 rows, of which the page from 45 holds five, 46 to 50. The direct query has no alias sq,
    // since only its rows are compared.
    QTest::addRow("common table expression")
        << "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) SELECT x, x * x AS sq FROM n"
        << QByteArray("[]")
        << QByteArray("WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) SELECT x, x * x FROM n") << 10
        << 45 << QStringList { "x", "sq" };
    // One row from offset 1 is (2, 'b'), and hasMore is true because 3 > 1 + 1. column1 and
    // column2 are the names SQLite gives to VALUES.
    QTest::addRow("values") << "VALUES (1, 'a'), (2, 'b'), (3, 'c')" << QByteArray("[]")
                            << QByteArray("VALUES (1, 'a'), (2, 'b'), (3, 'c')") << 1 << 1
                            << QStringList { "column1", "column2" };
    // 100 and 151 have to reach the statement's own two marks in this order, whatever the paging
    // adds around them.
    QTest::addRow("bound parameters") << "SELECT id FROM goods WHERE id > ? AND id < ? ORDER BY id"
                                      << QByteArray("[100, 151]")
                                      << QByteArray("SELECT id FROM goods WHERE id > 100 AND id < 151 ORDER BY id")
                                      << 20 << 20 << QStringList { "id" };
    // Not a statement that can be a subquery: stepped through instead, with the same answer.
    QTest::addRow("pragma") << "PRAGMA table_info(goods)" << QByteArray("[]") << QByteArray("PRAGMA table_info(goods)")
                            << 2 << 1 << QStringList { "cid", "name", "type", "notnull", "dflt_value", "pk" };
}

void TestSimDatabase::pagesOfAnyStatement()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, params);
    QFETCH(QByteArray, directSql);
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(QStringList, columns);
    const QJsonArray all = direct(m_db.handle("point"), directSql);
    QVERIFY(!all.isEmpty());
    const QJsonObject reply = m_db.query("point", sql, QJsonDocument::fromJson(params).array(), limit, offset);
    QCOMPARE(reply.value("ok"), QJsonValue(true));
    QCOMPARE(reply.value("columns").toArray(), QJsonArray::fromStringList(columns));
    QJsonArray expected;
    // The page is cut out of the full result here: with 20 rows, limit 8 and offset 16 it takes
    // the indexes 16 to 19, and nothing when offset is at the end.
    for (int i = offset; i < qMin(int(all.size()), offset + limit); ++i)
        expected.append(all.at(i));
    QCOMPARE(queryRows(reply), expected);
    QCOMPARE(reply.value("hasMore").toBool(), all.size() > offset + limit);
}

void TestSimDatabase::queryErrors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QString>("error"); // empty: any text

    // SQLite's own message has to come through word for word.
    QTest::addRow("syntax") << "SELECT * FORM goods" << QByteArray("[]") << "near \"FORM\": syntax error";
    QTest::addRow("no table") << "SELECT * FROM nosuch" << QByteArray("[]") << "no such table: nosuch";
    // Two values for one mark: the extra one is an error and is not dropped silently.
    QTest::addRow("too many values") << "SELECT ?" << QByteArray("[1, 2]") << QString();
    QTest::addRow("array value") << "SELECT ?" << QByteArray("[[1]]") << QString();
    // Running the first statement and ignoring the rest would look like success, so the whole text
    // has to be refused.
    QTest::addRow("two statements") << "SELECT 1; DELETE FROM goods" << QByteArray("[]") << QString();
    // query is for reading; changes go through calls such as exec and updateRow.
    QTest::addRow("writes") << "UPDATE goods SET price = 0" << QByteArray("[]") << QString();
    // Nothing is left to run once the comment is skipped, and that counts as an error, not as an
    // empty result.
    QTest::addRow("empty") << "  -- nothing\n" << QByteArray("[]") << QString();
}

void TestSimDatabase::queryErrors()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, params);
    QFETCH(QString, error);
    const QJsonObject reply = m_db.query("point", sql, QJsonDocument::fromJson(params).array(), 10, 0);
    QCOMPARE(reply.value("ok"), QJsonValue(false));
    if (error.isEmpty())
        QVERIFY(!reply.value("error").toString().isEmpty());
    else
        QCOMPARE(reply.value("error").toString(), error);
    // Nothing was changed by a refused statement.
    QCOMPARE(direct(m_db.handle("point"), "SELECT COUNT(*), MIN(price) > 0 FROM goods"),
        QJsonArray({ QJsonArray { 240, 1 } }));
}

void TestSimDatabase::quotedNames()
{
    // Both the table and the column have quotes and a space in their names, so every statement
    // built from them must double the inner quotes.
    const QString table = QStringLiteral("cashier \"notes\"");
    const QJsonObject schema = m_db.schema("point", table);
    QCOMPARE(schema["columns"][1]["name"].toString(), QStringLiteral("text \"body\""));
    const QJsonObject update = m_db.updateRow(
        "point", table, { { "id", 2 } }, { { QStringLiteral("text \"body\""), "Сканер заменён" } }, false);
    // Exactly one row: 0 would mean that the id was not found, more that the condition was lost.
    QCOMPARE(update["rowsAffected"].toInteger(), 1);
    // Read back with the quoting written out by hand, so that the check does not lean on the code
    // that built the update.
    QCOMPARE(queryRows(m_db.query(
                 "point", "SELECT \"text \"\"body\"\"\" FROM \"cashier \"\"notes\"\"\" WHERE id = 2", {}, 1, 0)),
        QJsonArray({ QJsonArray { QStringLiteral("Сканер заменён") } }));
    QCOMPARE(SqlText::quoteIdentifier(table), QStringLiteral("\"cashier \"\"notes\"\"\""));
}

void TestSimDatabase::keepsFilesInGivenFolder()
{
    // Declared before the databases, so that it is destroyed, and its folder removed, after they
    // are gone. The inner block destroys the first database before the second opens the same
    // files.
    QTemporaryDir dir;
    {
        SimDatabase db;
        QString error;
        QVERIFY(db.open(dir.path(), 100000, &error));
        QCOMPARE(db.filePath("logs"), dir.filePath("logs.db"));
        QVERIFY(db.exec("point", "DELETE FROM settings WHERE key = 'scale.port'", {}).value("ok").toBool());
        // An unknown name is answered, not asserted on: an empty path, a null handle and a reply
        // with ok false.
        QVERIFY(db.filePath("other").isEmpty());
        QVERIFY(!db.handle("other"));
        QCOMPARE(db.tables("other").value("ok"), QJsonValue(false));
    }
    // A second start works on the same files, with the change.
    SimDatabase again;
    QString error;
    // Must take the files already in the folder; making them anew would bring the deleted setting
    // back and the count below would not be 7.
    QVERIFY(again.open(dir.path(), 100000, &error));
    QCOMPARE(
        queryRows(again.query("point", "SELECT COUNT(*) FROM settings", {}, 1, 0)), QJsonArray({ QJsonArray { 7 } }));
}

// Made anew, with the SQL scripts compiled into the simulator, the sample files are the ones
// every simulator on the machine shares, byte for byte.
void TestSimDatabase::generatedFilesMatchSharedOnes()
{
    QTemporaryDir dir;
    QString error;
    // The same row count as in the open below, since a different journal size alone would make the
    // files differ. Equal bytes also require that making them depends on neither the clock nor
    // chance.
    QVERIFY2(SimDatabase::generate(dir.path(), 100000, &error), qPrintable(error));
    SimDatabase shared;
    // By now quotedNames has updated a row through m_db; the comparison holds only if that change
    // has not reached the files opened here.
    QVERIFY2(shared.open(QString(), 100000, &error), qPrintable(error));
    for (const QString &name : SimDatabase::names()) {
        QFile generated(dir.filePath(name + QStringLiteral(".db")));
        QFile copy(shared.filePath(name));
        QVERIFY(generated.open(QIODevice::ReadOnly));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // Compared with == inside QVERIFY2, so that a failure names the database instead of
        // printing file contents.
        QVERIFY2(generated.readAll() == copy.readAll(), qPrintable(name));
    }
}

QTEST_MAIN(TestSimDatabase)
#include "tst_simdatabase.moc"
