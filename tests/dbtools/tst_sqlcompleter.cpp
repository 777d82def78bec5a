// Console completion: a table of texts and cursor positions over a known schema, then the
// workspace's own tables and schemas from the simulator, with no request made per key.

#include "countingrequester.h"
#include "simworkspace.h"
#include "sqlcompleter.h"

#include <QTest>

// Runs SqlCompleter over two sources of names. The table-driven test hands it tables and columns
// directly, then compares the prefix, the start of the text to be replaced and the ordered items
// for one cursor position per row. The workspace test connects it to a live database object
// instead, opens two tables so that their columns are known, and compares the number of recorded
// requests before and after three completions.
class TestSqlCompleter : public QObject
{
    Q_OBJECT

private slots:
    void completes_data();
    void completes();
    void fromWorkspaceWithoutRequests();
};

void TestSqlCompleter::completes_data()
{
    QTest::addColumn<QString>("text"); // "|" marks the cursor
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("items");

    const QStringList allTables { "goods", "goods_groups", "receipts", "cashier \"notes\"" };
    // Items come back ready to insert: the raw name cashier "notes" holds a space and quotes, so
    // it is expected inside double quotes with the inner ones doubled.
    QTest::addRow("tables at the start") << "SELECT * FROM |"
                                         << ""
                                         << QStringList { "goods", "goods_groups", "receipts",
                                                "\"cashier \"\"notes\"\"\"" };
    QTest::addRow("table prefix any case") << "select * from GO|"
                                           << "GO" << QStringList { "goods", "goods_groups" };
    QTest::addRow("after table and dot") << "SELECT goods.|"
                                         << "" << QStringList { "id", "name", "price" };
    // The prefix begins after the dot: the cursor is at 15 and "pr" is 2 long, so start must be
    // 13.
    QTest::addRow("after dot with prefix") << "SELECT goods.pr| FROM goods"
                                           << "pr" << QStringList { "price" };
    // The alias is declared to the right of the cursor, so g can be resolved to goods only when
    // the text after the cursor is read too.
    QTest::addRow("after alias") << "SELECT g.n| FROM goods AS g"
                                 << "n" << QStringList { "name" };
    QTest::addRow("after alias without AS") << "SELECT r.| FROM receipts r"
                                            << "" << QStringList { "id", "total", "closed_at" };
    QTest::addRow("after quoted table") << "SELECT \"cashier \"\"notes\"\"\".|"
                                        << "" << QStringList { "id", "\"text body\"" };
    QTest::addRow("one table named: columns first") << "SELECT n| FROM goods"
                                                    << "n" << QStringList { "name" };
    // This row fixes the order as well: the three columns of receipts come before the four tables,
    // since items are compared as a list.
    QTest::addRow("one table, where clause") << "SELECT * FROM receipts WHERE |"
                                             << ""
                                             << QStringList { "id", "total", "closed_at" }
            + QStringList { "goods", "goods_groups", "receipts", "\"cashier \"\"notes\"\"\"" };
    QTest::addRow("two tables named: tables only")
        << "SELECT | FROM goods JOIN receipts"
        << "" << QStringList { "goods", "goods_groups", "receipts", "\"cashier \"\"notes\"\"\"" };
    // If receipts before the semicolon counted, two tables would be named and, as in the row
    // above, no column would be offered.
    QTest::addRow("only the statement at the cursor") << "SELECT * FROM receipts; SELECT p| FROM goods"
                                                      << "p" << QStringList { "price" };
    // completes() gives goods_groups no columns, so what is left is the table names starting with
    // g.
    QTest::addRow("table never read: no columns") << "SELECT * FROM goods_groups WHERE g|"
                                                  << "g" << QStringList { "goods", "goods_groups" };
    QTest::addRow("inside a string") << "SELECT 'go|' FROM goods"
                                     << "" << QStringList {};
    QTest::addRow("inside a comment") << "SELECT 1 -- go|"
                                      << "" << QStringList {};
    QTest::addRow("inside a block comment") << "SELECT /* go| */ 1"
                                            << "" << QStringList {};
    QTest::addRow("open quoted name") << "SELECT * FROM \"cash|"
                                      << "cash" << QStringList { "\"cashier \"\"notes\"\"\"" };
    // x is neither a table nor an alias here; the list stays empty instead of falling back to
    // table names.
    QTest::addRow("unknown qualifier") << "SELECT x.| FROM goods"
                                       << "" << QStringList {};
    QTest::addRow("after a number") << "SELECT 12|"
                                    << "" << QStringList {};
}

void TestSqlCompleter::completes()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    QFETCH(QStringList, items);
    SqlCompleter completer;
    completer.setTables({ "goods", "goods_groups", "receipts", "cashier \"notes\"" });
    // No database is set on the completer, yet columns stored under "point" must be found.
    completer.setColumns("point", "goods", { "id", "name", "price" });
    completer.setColumns("point", "receipts", { "id", "total", "closed_at" });
    completer.setColumns("point", "cashier \"notes\"", { "id", "text body" });
    // Removing the mark leaves the text before it untouched, so its index is also the cursor's
    // position in plain.
    const int cursor = int(text.indexOf(QLatin1Char('|')));
    const QString plain = QString(text).remove(cursor, 1);
    const QVariantMap result = completer.complete(plain, cursor);
    QCOMPARE(result.value("prefix").toString(), prefix);
    // An opening quote belongs to the replaced text, because the item brings its own. For SELECT *
    // FROM "cash the cursor is at 19, and 19 - 4 - 1 = 14 is the quote itself.
    QCOMPARE(result.value("start").toInt(),
        cursor - int(prefix.size()) - (text.mid(cursor - prefix.size() - 1, 1) == "\"" && !prefix.isEmpty() ? 1 : 0));
    QCOMPARE(result.value("items").toStringList(), items);
}

void TestSqlCompleter::fromWorkspaceWithoutRequests()
{
    SimWorkspace ws(500);
    QVERIFY(ws.started());
    QVERIFY(ws.connect());
    // This local is destroyed before ws, hence the useRequester(nullptr) at the end of the test.
    CountingRequester counting(ws.db->requester());
    ws.db->useRequester(&counting);
    QVERIFY(waitUntil([&] { return !ws.db->busy() && !ws.db->tables().isEmpty(); }));
    SqlCompleter completer;
    completer.setRemoteDbObject(ws.db.get());
    QVERIFY(ws.openTable(QStringLiteral("goods")));
    QVERIFY(ws.openTable(QStringLiteral("receipts")));
    // The count is taken after both tables are opened, so that reading their columns is not held
    // against the completer.
    const int asked = int(counting.ops.size());

    const QString text = QStringLiteral("SELECT goods.");
    QCOMPARE(completer.complete(text, int(text.size())).value("items").toStringList(),
        QStringList(
            { "id", "uuid", "name", "price", "barcode", "unit", "vat_rate", "picture", "attributes", "updated_at" }));
    const QString where = QStringLiteral("SELECT * FROM receipts WHERE st");
    QCOMPARE(completer.complete(where, int(where.size())).value("items").toStringList(), QStringList({ "status" }));
    const QString tables = QStringLiteral("SELECT * FROM re");
    QCOMPARE(completer.complete(tables, int(tables.size())).value("items").toStringList(),
        QStringList({ "receipt_lines", "receipts" }));
    QCOMPARE(counting.ops.size(), asked);
    ws.db->useRequester(nullptr);
}

QTEST_MAIN(TestSqlCompleter)
#include "tst_sqlcompleter.moc"
