// Export of the open view and of the console, checked byte for byte against what Python's
// sqlite3, csv and json modules write for the same query on the terminal's own file.

#include "checkedspy.h"
#include "simworkspace.h"
#include "tableexporter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sqlite3.h>

namespace {

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty export when
// compared.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Where two byte strings first differ, with some context, for a failure message.
QString firstDifference(const QByteArray &a, const QByteArray &b)
{
    // Stops at the first unequal byte or at the end of the shorter string. When one is the
    // beginning of the other, i is the shorter size and the two sizes tell the story.
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
        ++i;
    // Shows 80 bytes from 40 before the difference, with the start held at 0 near the beginning.
    // Both excerpts go into one arg() call, which fills %4 and %5 together, so a "%5" inside the
    // first excerpt is not taken for a placeholder.
    return QStringLiteral("sizes %1 and %2, first difference at %3: \"%4\" vs \"%5\"")
        .arg(a.size())
        .arg(b.size())
        .arg(i)
        .arg(QString::fromUtf8(a.mid(qMax<qsizetype>(0, i - 40), 80)),
            QString::fromUtf8(b.mid(qMax<qsizetype>(0, i - 40), 80)));
}

// A default QJsonValue() in the list stands for SQL NULL.
QJsonArray row(std::initializer_list<QJsonValue> values)
{
    return QJsonArray(values);
}

// The shape in which a small BLOB travels inside a page: its bytes as Base64 under "$blob".
QJsonObject blob(const QByteArray &bytes)
{
    return { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } };
}

// The shape of a BLOB too large for a page: "$blob" is true and the size is given, but no bytes,
// so the content has to be read separately.
QJsonObject bigBlob(int size)
{
    return { { QStringLiteral("$blob"), true }, { QStringLiteral("size"), size } };
}

// Runs one or more statements separated by semicolons and stops at the first that fails. SQLite
// allocates the error text, so sqlite3_free() must release it; after success the pointer is null,
// which that call accepts.
bool execute(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        qWarning("%s", error);
    sqlite3_free(error);
    return ok;
}

// Tables whose BLOBs go over the inline limit, so that a page carries them only as a size:
// a rowid key (hidden first column), a composite key of a WITHOUT ROWID table, and sizes
// that leave one or two bytes over a Base64 group, across several piece requests.
const char *const RowidBlobs = "CREATE TABLE attachments (name TEXT, data BLOB);"
                               "INSERT INTO attachments VALUES ('a', randomblob(5000)), ('b', x'0102'), ('c', NULL),"
                               "('d', randomblob(1025)), ('e', randomblob(2500000)), ('f', zeroblob(1024));";
// n starts again at 1 for the second shop, so both key columns are needed to find a BLOB. 4096
// bytes leave one over a group of three and 1100000 leave two, while the 3-byte one travels inside
// the page. The note 'a;b' has to be quoted in a semicolon CSV.
const char *const KeyedBlobs = "CREATE TABLE scans (shop TEXT, n INTEGER, scan BLOB, note TEXT,"
                               " PRIMARY KEY (shop, n)) WITHOUT ROWID;"
                               "INSERT INTO scans VALUES ('Центр', 1, randomblob(4096), 'a;b'),"
                               "('Центр', 2, randomblob(1100000), NULL), ('Юг', 1, randomblob(3), 'x');";

} // namespace

// Checks the exporter at three levels: ExportFormat turning one row into bytes, whole exports
// compared with a reference file that Python writes from the same query, and exports that are
// refused, cut short or abandoned. One SimWorkspace serves all tests, so those that use it connect
// first, and those that slow its replies set the delay back to 0. An export reports its end
// through finished, whose arguments are success and a message for the user.
class TestTableExporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatsRow_data();
    void formatsRow();
    void viewMatchesPython_data();
    void viewMatchesPython();
    void consoleMatchesPython();
    void blobsWithoutKeyCounted_data();
    void blobsWithoutKeyCounted();
    void existingFileNeedsOverwrite();
    void cancelAndFailureLeaveNoFile_data();
    void cancelAndFailureLeaveNoFile();
    void exporterGoneBeforeItsReplies();

private:
    // On failure of the process, error receives what Python wrote to its error output; it is
    // untouched on success.
    bool pythonReference(const QString &dbFile, const QJsonObject &query, const QString &out, const QString &kind,
        const QString &separator, bool bom, QString *error);

    std::unique_ptr<SimWorkspace> m_ws;
    // Shared by the whole run and removed with the test object; data rows put their tag into file
    // names so that they do not meet each other's files.
    QTemporaryDir m_out;
};

void TestTableExporter::initTestCase()
{
    m_ws = std::make_unique<SimWorkspace>();
    QVERIFY(m_ws->started());
    QVERIFY(m_out.isValid());
}

void TestTableExporter::formatsRow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("base64");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QJsonArray>("values");
    QTest::addColumn<QByteArray>("expected");

    // No declared types: numbers are then written as they come, without a forced fraction.
    const QStringList three { QString(), QString(), QString() };
    // NULL becomes an empty field, and the record ends with CR LF.
    QTest::addRow("csv plain") << int(ExportFormat::Csv) << ";" << true << three
                               << row({ 1, QStringLiteral("a"), QJsonValue() }) << QByteArray("1;a;\r\n");
    // Quoting depends on the separator in use: "a;b" needs it here and "x,y" does not. Quotes
    // inside a field are doubled.
    QTest::addRow("csv quotes separator")
        << int(ExportFormat::Csv) << ";" << true << three
        << row({ QStringLiteral("a;b"), QStringLiteral("say \"hi\""), QStringLiteral("x,y") })
        << QByteArray("\"a;b\";\"say \"\"hi\"\"\";x,y\r\n");
    // The reverse of the row above: with a comma as separator, "x,y" is quoted and "a;b" is left
    // bare.
    QTest::addRow("csv comma") << int(ExportFormat::Csv) << "," << true << three
                               << row({ QStringLiteral("x,y"), QStringLiteral("a;b"), 2.5 })
                               << QByteArray("\"x,y\",a;b,2.5\r\n");
    // A line feed or a lone carriage return forces quotes just as the separator does; the breaks
    // themselves are kept unchanged.
    QTest::addRow("csv tab and line breaks")
        << int(ExportFormat::Csv) << "\t" << true << three
        << row({ QStringLiteral("a\tb"), QStringLiteral("l1\nl2"), QStringLiteral("c\r") })
        << QByteArray("\"a\tb\"\t\"l1\nl2\"\t\"c\r\"\r\n");
    QTest::addRow("csv utf8") << int(ExportFormat::Csv) << ";" << true << three
                              << row({ QStringLiteral("Чек закрыт"), QJsonValue(), QJsonValue() })
                              << QByteArray("Чек закрыт;;\r\n");
    // JSON does not tell 100.0 from 100, so the declared type decides: the REAL column gives 100.0
    // and the INTEGER column 100.
    QTest::addRow("csv real column keeps fraction")
        << int(ExportFormat::Csv) << ";" << true << QStringList { "REAL", "INTEGER", "DOUBLE" }
        << row({ 100.0, 100.0, 0.1 }) << QByteArray("100.0;100;0.1\r\n");
    // The exponent is written as Python writes it, with a sign and at least two digits: 1e+16,
    // 1.5e-07.
    QTest::addRow("csv large and tiny reals")
        << int(ExportFormat::Csv) << ";" << true << QStringList { "REAL", "REAL", "REAL" }
        << row({ 1e16, 1.5e-7, -2.25 }) << QByteArray("1e+16;1.5e-07;-2.25\r\n");
    // The four bytes become iVBORw==. For the large BLOB this call has only a size, so its field
    // is empty, and true is written as 1.
    QTest::addRow("csv blob base64") << int(ExportFormat::Csv) << ";" << true << three
                                     << row({ blob("\x89PNG"), bigBlob(5000), true }) << QByteArray("iVBORw==;;1\r\n");
    // With BLOBs switched off the field is empty but its separator stays, so later columns keep
    // their place.
    QTest::addRow("csv blob left out") << int(ExportFormat::Csv) << ";" << false << three
                                       << row({ blob("\x89PNG"), 1, false }) << QByteArray(";1;0\r\n");
    // Cyrillic text is written as it is; quotes and the line feed are escaped. NULL is written out
    // as null, not skipped.
    QTest::addRow("json typed") << int(ExportFormat::JsonLines) << ";" << true << three
                                << row({ 7, QStringLiteral("Чек \"1\"\n"), QJsonValue() })
                                << QByteArray("{\"a\":7,\"b\":\"Чек \\\"1\\\"\\n\",\"c\":null}\n");
    // 2 to the power 52 must come out in full digits, not in exponent form.
    QTest::addRow("json numbers and bools")
        << int(ExportFormat::JsonLines) << ";" << true << three << row({ 2.5, true, qint64(1) << 52 })
        << QByteArray("{\"a\":2.5,\"b\":true,\"c\":4503599627370496}\n");
    QTest::addRow("json blob base64") << int(ExportFormat::JsonLines) << ";" << true << three
                                      << row({ blob("ab"), bigBlob(9000), QStringLiteral("\x01") })
                                      << QByteArray("{\"a\":\"YWI=\",\"b\":null,\"c\":\"\\u0001\"}\n");
    // Unlike CSV, which keeps an empty field, JSON drops the keys of BLOB columns: only b is left.
    QTest::addRow("json blob left out") << int(ExportFormat::JsonLines) << ";" << false << three
                                        << row({ blob("ab"), 3, bigBlob(9000) }) << QByteArray("{\"b\":3}\n");
}

void TestTableExporter::formatsRow()
{
    QFETCH(int, kind);
    QFETCH(QString, separator);
    QFETCH(bool, base64);
    QFETCH(QStringList, types);
    QFETCH(QJsonArray, values);
    QFETCH(QByteArray, expected);
    ExportFormat format;
    format.kind = ExportFormat::Kind(kind);
    // Takes the first character, so a row's separator must not be empty.
    format.separator = separator.at(0);
    format.blobsAsBase64 = base64;
    QCOMPARE(format.row({ "a", "b", "c" }, values, types), expected);
}

// Writes the query to a file, then has the reference script run it on the database file itself and
// write the result to out. Nothing passes through the data channel, which makes the outcome
// independent of the exporter.
bool TestTableExporter::pythonReference(const QString &dbFile, const QJsonObject &query, const QString &out,
    const QString &kind, const QString &separator, bool bom, QString *error)
{
    const QString queryFile = m_out.filePath(QStringLiteral("query.json"));
    QFile file(queryFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(query).toJson());
    // Closed before the process starts, so that Python finds the whole text on disk.
    file.close();
    QProcess python;
    // The last argument is the number of leading columns, such as a rowid fetched as key, that the
    // output must not show. A console query has no such entry, and the missing value reads as 0.
    python.start(QStringLiteral(KORDEX_PYTHON),
        { QStringLiteral(KORDEX_EXPORT_REFERENCE), dbFile, queryFile, out, kind, separator,
            bom ? QStringLiteral("1") : QStringLiteral("0"),
            QString::number(query.value(QStringLiteral("hiddenLeadingColumns")).toInt()) });
    // The wait also fails when Python could not be started or took longer than 60 seconds.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    return true;
}

void TestTableExporter::viewMatchesPython_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("fixture"); // SQL run on the terminal's file first
    QTest::addColumn<int>("replyDelay");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariantList>("conditions");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("sortColumn");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("bom");

    const int csv = int(ExportFormat::Csv);
    QTest::addRow("errors, semicolon, bom")
        << "logs"
        << "" << 0 << "events" << QVariantList { condition("level", "eq", "error") } << ""
        << "" << csv << ";" << true;
    QTest::addRow("search, sorted down, comma") << "logs"
                                                << "" << 0 << "events" << QVariantList {} << "синхронизация"
                                                << "ts" << csv << "," << false;
    QTest::addRow("whole journal, several pages, tab") << "logs"
                                                       << "" << 0 << "events" << QVariantList {} << ""
                                                       << "" << csv << "\t" << true;
    // The key of such a table is fetched as an extra first column; it must not appear in the file.
    QTest::addRow("rowid table hides its key")
        << "logs"
        << "" << 0 << "exchange_log" << QVariantList { condition("bytes", "gt", "100") } << ""
        << "" << csv << ";" << true;
    QTest::addRow("reals keep their fraction") << "logs"
                                               << "" << 0 << "fiscal_log" << QVariantList {} << ""
                                               << "amount" << csv << ";" << true;
    QTest::addRow("json lines") << "logs"
                                << "" << 0 << "events" << QVariantList { condition("source", "eq", "kkt") } << ""
                                << "id" << int(ExportFormat::JsonLines) << ";" << false;
    QTest::addRow("large pictures read by key") << "point"
                                                << "" << 0 << "goods" << QVariantList {} << ""
                                                << "" << csv << ";" << true;
    QTest::addRow("large pictures, sorted, filtered")
        << "point"
        << "" << 0 << "goods" << QVariantList { condition("vat_rate", "eq", "10") } << ""
        << "price" << csv << "\t" << false;
    // The fixtures are C strings, which Qt Test stores as QString to suit the column.
    QTest::addRow("rowid key, megabytes") << "point" << RowidBlobs << 0 << "attachments" << QVariantList {} << ""
                                          << "" << csv << "," << false;
    QTest::addRow("composite key, json lines") << "point" << KeyedBlobs << 0 << "scans" << QVariantList {} << ""
                                               << "" << int(ExportFormat::JsonLines) << ";" << false;
    // The same table as in the row above, with delayed replies: the BLOB is read in several
    // requests, and their pieces must still join up in order.
    QTest::addRow("slow terminal") << "point" << KeyedBlobs << 400 << "scans" << QVariantList {} << ""
                                   << "" << csv << ";" << true;
}

// Brings the workspace to the view that the row describes, exports it, then gives that view's own
// query to Python and compares the two files. The view must stay unchanged between the two, since
// viewQuery() is asked for after the export.
void TestTableExporter::viewMatchesPython()
{
    QFETCH(QString, db);
    QFETCH(QString, fixture);
    QFETCH(int, replyDelay);
    QFETCH(QString, table);
    QFETCH(QVariantList, conditions);
    QFETCH(QString, search);
    QFETCH(QString, sortColumn);
    QFETCH(int, format);
    QFETCH(QString, separator);
    QFETCH(bool, bom);

    QVERIFY(m_ws->connect());
    if (!fixture.isEmpty())
        QVERIFY(execute(m_ws->terminalDb()->handle(db), fixture));
    // "point" is the database in use after connecting, so no switch is needed for it.
    if (db != QLatin1String("point"))
        QVERIFY(m_ws->useDb(db));
    QVERIFY(m_ws->openTable(table));
    QVERIFY(m_ws->setFilters(conditions, search));
    if (!sortColumn.isEmpty()) {
        m_ws->db->setSort(sortColumn, 2);
        // Sorting reads the page again; starting the export before that reply would catch the view
        // between two states.
        QVERIFY(waitUntil([&] { return !m_ws->db->busy(); }));
    }
    // An empty view would let two files without rows pass as equal.
    QVERIFY(m_ws->db->totalRows() > 0);

    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    exporter.setFormat(format);
    exporter.setSeparator(separator);
    exporter.setBom(bom);
    CheckedSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(finished.isValid());
    const QString ours = m_out.filePath(QStringLiteral("ours-%1").arg(QTest::currentDataTag()));
    // Set only now, so that the delay slows the export and not the preparation above.
    m_ws->setReplyDelay(replyDelay);
    QVERIFY(exporter.exportView(QUrl::fromLocalFile(ours)));
    // exportView() returns while the work is still to come; its outcome arrives through finished.
    QVERIFY(exporter.running());
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }, 60000));
    m_ws->setReplyDelay(0);
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QCOMPARE(exporter.rowsWritten(), m_ws->db->totalRows());
    QCOMPARE(exporter.totalRows(), m_ws->db->totalRows());
    // No mention of BLOBs left out is expected: in these views the large ones can be read back by
    // key.
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Выгружено строк: %1").arg(exporter.rowsWritten()));

    const QString theirs = m_out.filePath(QStringLiteral("python-%1").arg(QTest::currentDataTag()));
    QString error;
    QVERIFY2(
        pythonReference(m_ws->filePath(db), m_ws->db->viewQuery(), theirs,
            format == int(ExportFormat::Csv) ? QStringLiteral("csv") : QStringLiteral("jsonl"), separator, bom, &error),
        qPrintable(error));
    const QByteArray a = readAll(ours);
    const QByteArray b = readAll(theirs);
    // Compared as a whole, with a short excerpt on failure in place of megabytes of Base64.
    QVERIFY2(a == b, qPrintable(firstDifference(a, b)));
}

// Checks the export of a console result, where the rows are already in the model and no further
// page is asked for.
void TestTableExporter::consoleMatchesPython()
{
    QVERIFY(m_ws->connect());
    QVERIFY(m_ws->useDb(QStringLiteral("logs")));
    // Two result columns are both called level; each must keep its own values and its place in the
    // header.
    const QString sql
        = QStringLiteral("SELECT id, level, message AS level, duration_ms FROM events WHERE id % 7 = 0 LIMIT 300");
    m_ws->db->runSql(sql);
    QVERIFY(waitUntil([&] { return !m_ws->db->busy() && m_ws->db->consoleModel()->rowCount() > 0; }));

    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    CheckedSpy finished(&exporter, &TableExporter::finished);
    const QString ours = m_out.filePath(QStringLiteral("console.csv"));
    QVERIFY(exporter.exportConsole(QUrl::fromLocalFile(ours)));
    // The signal has come before exportConsole() returns, so there is nothing to wait for.
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().at(0).toBool());
    QCOMPARE(exporter.rowsWritten(), 300);

    const QString theirs = m_out.filePath(QStringLiteral("console-python.csv"));
    QString error;
    // The exporter was left at its defaults, which are CSV, a semicolon and a byte order mark, so
    // Python is asked for the same.
    QVERIFY2(pythonReference(m_ws->filePath(QStringLiteral("logs")), { { QStringLiteral("sql"), sql } }, theirs,
                 QStringLiteral("csv"), QStringLiteral(";"), true, &error),
        qPrintable(error));
    const QByteArray a = readAll(ours);
    const QByteArray b = readAll(theirs);
    QVERIFY2(a == b, qPrintable(firstDifference(a, b)));
}

void TestTableExporter::blobsWithoutKeyCounted_data()
{
    QTest::addColumn<bool>("base64");
    // A console result names no table: its large BLOBs cannot be read back, and the message
    // says how many were written empty.
    QTest::addRow("console") << true;
    QTest::addRow("console, BLOBs not asked for") << false;
}

void TestTableExporter::blobsWithoutKeyCounted()
{
    QFETCH(bool, base64);
    QVERIFY(m_ws->connect());
    sqlite3 *terminal = m_ws->terminalDb()->handle(QStringLiteral("point"));
    // The view gives the console the columns of goods under a name of its own. It is created again
    // for each data row, so it relies on connect() for a database without it.
    QVERIFY(execute(terminal, QStringLiteral("CREATE VIEW goods_pictures AS SELECT id, name, picture FROM goods")));
    sqlite3_stmt *stmt = nullptr;
    // Counts the pictures over the inline limit in SQLite itself, so that the expected number does
    // not come from the exporter.
    QCOMPARE(
        sqlite3_prepare_v2(terminal, "SELECT count(*) FROM goods WHERE length(picture) > 1024", -1, &stmt, nullptr),
        SQLITE_OK);
    QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
    const int large = sqlite3_column_int(stmt, 0);
    // The statement is finished before the workspace reads the same database, as an open one could
    // hold a read lock.
    sqlite3_finalize(stmt);
    // With no large picture the message would carry no count, and the first row would test
    // nothing.
    QVERIFY(large > 0);

    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    exporter.setBlobsAsBase64(base64);
    CheckedSpy finished(&exporter, &TableExporter::finished);
    const QUrl file = QUrl::fromLocalFile(m_out.filePath(QStringLiteral("nokey-%1").arg(QTest::currentDataTag())));
    m_ws->db->runSql(QStringLiteral("SELECT * FROM goods_pictures"));
    QVERIFY(waitUntil([&] { return !m_ws->db->busy() && m_ws->db->consoleModel()->rowCount() > 0; }));
    QVERIFY(exporter.exportConsole(file, true));
    QCOMPARE(finished.size(), 1);
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QCOMPARE(exporter.rowsWritten(), 240);
    // When BLOBs are not asked for, leaving them out is no loss, so none are counted and the
    // message has no remark.
    QCOMPARE(exporter.blobsLeftOut(), base64 ? large : 0);
    const QString expected = base64 ? QStringLiteral("Выгружено строк: 240 (BLOB без содержимого: %1)").arg(large)
                                    : QStringLiteral("Выгружено строк: 240");
    QCOMPARE(finished.first().at(1).toString(), expected);
}

// exportRows() writes rows it is given, so this test needs no workspace. The first call must
// refuse and leave the old bytes alone; the second, with overwrite on, must replace them.
void TestTableExporter::existingFileNeedsOverwrite()
{
    const QString path = m_out.filePath(QStringLiteral("existing.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    TableExporter exporter;
    CheckedSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(TableExporter::fileExists(QUrl::fromLocalFile(path)));
    QVERIFY(!exporter.exportRows({ "a" }, { row({ 1 }) }, path, false));
    // A refusal is reported through finished as well, not just through the return value.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Файл existing.csv уже существует"));
    QCOMPARE(readAll(path), QByteArray("keep me"));
    QVERIFY(!exporter.running());

    QVERIFY(exporter.exportRows({ "a" }, { row({ 1 }) }, path, true));
    // The literal is split after \xBF because "a" is a hex digit and would otherwise be read as
    // part of the escape.
    QCOMPARE(readAll(path),
        QByteArray("\xEF\xBB\xBF"
                   "a\r\n1\r\n"));
}

// Crosses two ways of stopping, cancelling and losing the channel, with two moments: between pages
// and during the read of a BLOB. The cancelled rows carry lostMessage merely to fill the column,
// since their message is the same at both moments.
void TestTableExporter::cancelAndFailureLeaveNoFile_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("lostMessage");
    const QString lost = QStringLiteral("Терминал не подключён к каналу данных");
    QTest::addRow("cancelled") << true << "logs"
                               << "events" << lost;
    QTest::addRow("channel lost") << false << "logs"
                                  << "events" << lost;
    // The first page's rows are written up to the next large picture, whose read is then
    // under way.
    QTest::addRow("cancelled while a BLOB is read") << true << "point"
                                                    << "goods" << lost;
    // A failed BLOB read names its column and puts the cause behind it, so this message is the
    // plain one with a prefix.
    QTest::addRow("channel lost while a BLOB is read")
        << false << "point"
        << "goods" << QStringLiteral("Не удалось прочитать BLOB из столбца «picture»: ") + lost;
}

void TestTableExporter::cancelAndFailureLeaveNoFile()
{
    QFETCH(bool, cancel);
    QFETCH(QString, db);
    QFETCH(QString, table);
    QFETCH(QString, lostMessage);
    QVERIFY(m_ws->connect());
    if (db != QLatin1String("point"))
        QVERIFY(m_ws->useDb(db));
    QVERIFY(m_ws->openTable(table));
    // Slowed after the table is open, which leaves time to stop the export between two replies.
    m_ws->setReplyDelay(150);

    // A folder of its own, so that whatever is found in it at the end was left by this export.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    CheckedSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(exporter.exportView(QUrl::fromLocalFile(path)));
    // Let the first page arrive, so that the cut comes halfway.
    QVERIFY(waitUntil([&] { return exporter.rowsWritten() > 0; }));
    if (cancel)
        exporter.cancel();
    else
        m_ws->db->close();
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }));
    // The workspace is shared, so the delay must not reach the next test.
    m_ws->setReplyDelay(0);
    QCOMPARE(finished.first().at(0).toBool(), false);
    if (cancel)
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Выгрузка отменена"));
    else
        QCOMPARE(finished.first().at(1).toString(), lostMessage);
    QVERIFY(!exporter.running());
    // Neither the file nor its temporary is left behind, and a late page changes nothing.
    QTest::qWait(400);
    // One signal per export, even though replies asked for before the stop may still have come in
    // during the wait.
    QCOMPARE(finished.size(), 1);
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestTableExporter::exporterGoneBeforeItsReplies()
{
    // The dialog that owns an exporter can go while its page and count requests wait.
    QVERIFY(m_ws->connect());
    QVERIFY(m_ws->useDb(QStringLiteral("logs")));
    QVERIFY(m_ws->openTable(QStringLiteral("events")));
    m_ws->setReplyDelay(300);
    QTemporaryDir folder;
    // Held by pointer so that it can be destroyed in the middle of the export.
    auto exporter = std::make_unique<TableExporter>();
    exporter->setRemoteDb(m_ws->db.get());
    QVERIFY(exporter->exportView(QUrl::fromLocalFile(folder.filePath(QStringLiteral("journal.csv")))));
    // No events are processed between the start and this line, so the first replies are still to
    // come when the exporter goes.
    exporter.reset();
    // The late replies reach nobody; the workspace goes on answering.
    QTest::qWait(800);
    m_ws->setReplyDelay(0);
    // Opening a table again shows that the replies without a receiver left the workspace usable.
    QVERIFY(m_ws->openTable(QStringLiteral("events")));
    // Destroying the exporter has to clear away its unfinished file, as cancelling does.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestTableExporter)
#include "tst_tableexporter.moc"
