// The console's statement history on a real file: order, repeats, the limit, both
// databases side by side, stepping, the filter, and a damaged file.

#include "sqlhistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Puts SqlHistory to work on a file in a temporary folder that is new for each test call. An
// object gets its path with setFilePath() and, where the other database's list is wanted, setDb().
// add() has to write the file at once, because the tests check it by opening a second SqlHistory
// on the same path while the first is still alive.
class TestSqlHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsNewestFirstWithoutRepeats();
    void keepsTheLastTwoHundred();
    void databasesKeepTheirOwnLists();
    void stepping_data();
    void stepping();
    void filtered_data();
    void filtered();
    void damagedFileReadsEmpty_data();
    void damagedFileReadsEmpty();

private:
    // A new temporary folder has no app folder in it, so unless the test makes one, the first
    // add() has to.
    QString path() const { return m_dir->filePath(QStringLiteral("app/sql-history.json")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Replacing the pointer deletes
// the previous folder together with its file.
void TestSqlHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestSqlHistory::keepsNewestFirstWithoutRepeats()
{
    SqlHistory history;
    history.setFilePath(path());
    // Attached after setFilePath(), so that loading the file is not counted.
    QSignalSpy changed(&history, &SqlHistory::entriesChanged);
    QVERIFY(changed.isValid());
    history.add(QStringLiteral("SELECT 1"));
    history.add(QStringLiteral("SELECT 2"));
    // Trimmed, this equals the older entry, which moves to the front: 2, 1 becomes 1, 2.
    history.add(QStringLiteral("  SELECT 1\n")); // the same statement again
    history.add(QStringLiteral("   "));
    QCOMPARE(history.entries(), QStringList({ "SELECT 1", "SELECT 2" }));
    // Four calls but three changes: the blank statement is dropped without a signal.
    QCOMPARE(changed.size(), 3);

    // Another console (or the next start) reads the same file.
    SqlHistory again;
    again.setFilePath(path());
    QCOMPARE(again.entries(), QStringList({ "SELECT 1", "SELECT 2" }));
    QVERIFY(!SqlHistory::defaultFilePath().isEmpty());
    QVERIFY(SqlHistory::defaultFilePath().endsWith(QLatin1String("sql-history.json")));
}

void TestSqlHistory::keepsTheLastTwoHundred()
{
    SqlHistory history;
    history.setFilePath(path());
    for (int i = 1; i <= 205; ++i)
        history.add(QStringLiteral("SELECT %1").arg(i));
    QCOMPARE(history.entries().size(), SqlHistory::MaxEntries);
    QCOMPARE(history.entries().first(), QStringLiteral("SELECT 205"));
    // Statements 205 down to 6 make 200 entries, so 1 to 5 have been pushed out.
    QCOMPARE(history.entries().last(), QStringLiteral("SELECT 6"));
    // Repeating the oldest entry of a full list moves it from last to first. Nothing is pushed
    // out, and 7 becomes the oldest.
    history.add(QStringLiteral("SELECT 6"));
    QCOMPARE(history.entries().size(), SqlHistory::MaxEntries);
    QCOMPARE(history.entries().first(), QStringLiteral("SELECT 6"));
    QCOMPARE(history.entries().last(), QStringLiteral("SELECT 7"));
}

void TestSqlHistory::databasesKeepTheirOwnLists()
{
    SqlHistory point;
    point.setFilePath(path());
    SqlHistory logs;
    logs.setFilePath(path());
    logs.setDb(QStringLiteral("logs"));
    point.add(QStringLiteral("SELECT * FROM goods"));
    logs.add(QStringLiteral("SELECT * FROM events"));
    // logs has written to the file since point last did, so this write must keep the list of
    // events; the switch to "logs" below reads it back.
    point.add(QStringLiteral("SELECT * FROM receipts"));
    QCOMPARE(point.entries(), QStringList({ "SELECT * FROM receipts", "SELECT * FROM goods" }));
    QCOMPARE(logs.entries(), QStringList({ "SELECT * FROM events" }));

    // Switching the database shows the other list, read from the file.
    QSignalSpy changed(&point, &SqlHistory::entriesChanged);
    point.setDb(QStringLiteral("logs"));
    QCOMPARE(point.entries(), QStringList({ "SELECT * FROM events" }));
    QCOMPARE(changed.size(), 1);
    SqlHistory fresh;
    fresh.setFilePath(path());
    QCOMPARE(fresh.entries(), QStringList({ "SELECT * FROM receipts", "SELECT * FROM goods" }));
}

void TestSqlHistory::stepping_data()
{
    QTest::addColumn<QString>("moves"); // b back, f forward, r reset
    QTest::addColumn<QStringList>("texts"); // what each move gives

    QTest::addRow("back through all and past the oldest") << "bbbb" << QStringList { "three", "two", "one", "one" };
    // The draft is put aside at the first step back. Two steps forward from "two" then give
    // "three" and, past the newest, the draft.
    QTest::addRow("forward returns the draft") << "bbff" << QStringList { "three", "two", "three", "draft" };
    QTest::addRow("forward without stepping keeps the text") << "f" << QStringList { "draft" };
    QTest::addRow("typing starts over") << "bbrb" << QStringList { "three", "two", "", "three" };
}

void TestSqlHistory::stepping()
{
    QFETCH(QString, moves);
    QFETCH(QStringList, texts);
    SqlHistory history;
    history.setFilePath(path());
    for (const char *sql : { "one", "two", "three" })
        history.add(QString::fromLatin1(sql));
    QStringList got;
    QString current = QStringLiteral("draft");
    for (const QChar move : moves) {
        if (move == QLatin1Char('r')) {
            history.resetStepping();
            // A reset gives no text, and the empty entry keeps got in line with moves. current
            // stays as it was, so in "bbrb" the last step back is given "two" and must still
            // return "three".
            got << QString();
            continue;
        }
        // Each result is passed into the next step, as an editor would pass the text it shows.
        current = move == QLatin1Char('b') ? history.stepBack(current) : history.stepForward(current);
        got << current;
    }
    QCOMPARE(got, texts);
}

void TestSqlHistory::filtered_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("empty gives all") << ""
                                     << QStringList { "select * from Товары", "UPDATE goods SET price = 1",
                                            "SELECT 1" };
    QTest::addRow("any letter case") << "select" << QStringList { "select * from Товары", "SELECT 1" };
    // The match lies in the middle of the statement, and letter case is ignored outside ASCII too.
    QTest::addRow("cyrillic case") << "товары" << QStringList { "select * from Товары" };
    QTest::addRow("nothing") << "delete" << QStringList {};
}

void TestSqlHistory::filtered()
{
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    SqlHistory history;
    history.setFilePath(path());
    // Added oldest first, so the expected lists read the other way round.
    history.add(QStringLiteral("SELECT 1"));
    history.add(QStringLiteral("UPDATE goods SET price = 1"));
    history.add(QStringLiteral("select * from Товары"));
    QCOMPARE(history.filtered(search), expected);
}

void TestSqlHistory::damagedFileReadsEmpty_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("not json") << QByteArray("{{{ nope") << QStringList {};
    QTest::addRow("not an object") << QByteArray("[1,2]") << QStringList {};
    // Sound JSON of the wrong shape: the database's value is a number, not a list.
    QTest::addRow("list of other things") << QByteArray("{\"point\": 5}") << QStringList {};
    // 3 and null are skipped, the second "A" is a repeat and "  " is blank, which leaves A and B
    // in the file's order.
    QTest::addRow("non-text and repeated entries")
        << QByteArray("{\"point\": [\"A\", 3, null, \"A\", \"B\", \"  \"]}") << QStringList { "A", "B" };
}

void TestSqlHistory::damagedFileReadsEmpty()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    // QFile does not create folders, so app has to exist before the damaged file can be written.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    SqlHistory history;
    history.setFilePath(path());
    QCOMPARE(history.entries(), expected);
    // The next statement replaces the damaged file with a sound one.
    history.add(QStringLiteral("SELECT 2"));
    SqlHistory again;
    again.setFilePath(path());
    // Entries that could be read stay behind the new statement: the last row gives SELECT 2, A, B.
    QCOMPARE(again.entries(), QStringList { "SELECT 2" } + expected);
}

QTEST_MAIN(TestSqlHistory)
#include "tst_sqlhistory.moc"
