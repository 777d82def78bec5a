// Export of the open view and of the console, checked byte for byte against what Python's
// sqlite3, csv and json modules write for the same query on the terminal's own file.

#include "simworkspace.h"
#include "tableexporter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Where two byte strings first differ, with some context, for a failure message.
QString firstDifference(const QByteArray &a, const QByteArray &b)
{
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
        ++i;
    return QStringLiteral("sizes %1 and %2, first difference at %3: \"%4\" vs \"%5\"")
        .arg(a.size())
        .arg(b.size())
        .arg(i)
        .arg(QString::fromUtf8(a.mid(qMax<qsizetype>(0, i - 40), 80)),
            QString::fromUtf8(b.mid(qMax<qsizetype>(0, i - 40), 80)));
}

QJsonArray row(std::initializer_list<QJsonValue> values)
{
    return QJsonArray(values);
}

QJsonObject blob(const QByteArray &bytes)
{
    return { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } };
}

QJsonObject bigBlob(int size)
{
    return { { QStringLiteral("$blob"), true }, { QStringLiteral("size"), size } };
}

} // namespace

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
    void existingFileNeedsOverwrite();
    void cancelAndFailureLeaveNoFile_data();
    void cancelAndFailureLeaveNoFile();

private:
    bool pythonReference(const QString &dbFile, const QJsonObject &query, const QString &out, const QString &kind,
        const QString &separator, bool bom, QString *error);

    std::unique_ptr<SimWorkspace> m_ws;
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

    const QStringList three { QString(), QString(), QString() };
    QTest::addRow("csv plain") << int(ExportFormat::Csv) << ";" << true << three
                               << row({ 1, QStringLiteral("a"), QJsonValue() }) << QByteArray("1;a;\r\n");
    QTest::addRow("csv quotes separator")
        << int(ExportFormat::Csv) << ";" << true << three
        << row({ QStringLiteral("a;b"), QStringLiteral("say \"hi\""), QStringLiteral("x,y") })
        << QByteArray("\"a;b\";\"say \"\"hi\"\"\";x,y\r\n");
    QTest::addRow("csv comma") << int(ExportFormat::Csv) << "," << true << three
                               << row({ QStringLiteral("x,y"), QStringLiteral("a;b"), 2.5 })
                               << QByteArray("\"x,y\",a;b,2.5\r\n");
    QTest::addRow("csv tab and line breaks")
        << int(ExportFormat::Csv) << "\t" << true << three
        << row({ QStringLiteral("a\tb"), QStringLiteral("l1\nl2"), QStringLiteral("c\r") })
        << QByteArray("\"a\tb\"\t\"l1\nl2\"\t\"c\r\"\r\n");
    QTest::addRow("csv utf8") << int(ExportFormat::Csv) << ";" << true << three
                              << row({ QStringLiteral("Чек закрыт"), QJsonValue(), QJsonValue() })
                              << QByteArray("Чек закрыт;;\r\n");
    QTest::addRow("csv real column keeps fraction")
        << int(ExportFormat::Csv) << ";" << true << QStringList { "REAL", "INTEGER", "DOUBLE" }
        << row({ 100.0, 100.0, 0.1 }) << QByteArray("100.0;100;0.1\r\n");
    QTest::addRow("csv large and tiny reals")
        << int(ExportFormat::Csv) << ";" << true << QStringList { "REAL", "REAL", "REAL" }
        << row({ 1e16, 1.5e-7, -2.25 }) << QByteArray("1e+16;1.5e-07;-2.25\r\n");
    QTest::addRow("csv blob base64") << int(ExportFormat::Csv) << ";" << true << three
                                     << row({ blob("\x89PNG"), bigBlob(5000), true }) << QByteArray("iVBORw==;;1\r\n");
    QTest::addRow("csv blob left out") << int(ExportFormat::Csv) << ";" << false << three
                                       << row({ blob("\x89PNG"), 1, false }) << QByteArray(";1;0\r\n");
    QTest::addRow("json typed") << int(ExportFormat::JsonLines) << ";" << true << three
                                << row({ 7, QStringLiteral("Чек \"1\"\n"), QJsonValue() })
                                << QByteArray("{\"a\":7,\"b\":\"Чек \\\"1\\\"\\n\",\"c\":null}\n");
    QTest::addRow("json numbers and bools")
        << int(ExportFormat::JsonLines) << ";" << true << three << row({ 2.5, true, qint64(1) << 52 })
        << QByteArray("{\"a\":2.5,\"b\":true,\"c\":4503599627370496}\n");
    QTest::addRow("json blob base64") << int(ExportFormat::JsonLines) << ";" << true << three
                                      << row({ blob("ab"), bigBlob(9000), QStringLiteral("\x01") })
                                      << QByteArray("{\"a\":\"YWI=\",\"b\":null,\"c\":\"\\u0001\"}\n");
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
    format.separator = separator.at(0);
    format.blobsAsBase64 = base64;
    QCOMPARE(format.row({ "a", "b", "c" }, values, types), expected);
}

bool TestTableExporter::pythonReference(const QString &dbFile, const QJsonObject &query, const QString &out,
    const QString &kind, const QString &separator, bool bom, QString *error)
{
    const QString queryFile = m_out.filePath(QStringLiteral("query.json"));
    QFile file(queryFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(query).toJson());
    file.close();
    QProcess python;
    python.start(QStringLiteral(KORDEX_PYTHON),
        { QStringLiteral(KORDEX_EXPORT_REFERENCE), dbFile, queryFile, out, kind, separator,
            bom ? QStringLiteral("1") : QStringLiteral("0"),
            QString::number(query.value(QStringLiteral("hiddenLeadingColumns")).toInt()) });
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    return true;
}

void TestTableExporter::viewMatchesPython_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariantList>("conditions");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("sortColumn");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("bom");

    const int csv = int(ExportFormat::Csv);
    QTest::addRow("errors, semicolon, bom") << "events" << QVariantList { condition("level", "eq", "error") } << ""
                                            << "" << csv << ";" << true;
    QTest::addRow("search, sorted down, comma") << "events" << QVariantList {} << "синхронизация"
                                                << "ts" << csv << "," << false;
    QTest::addRow("whole journal, several pages, tab") << "events" << QVariantList {} << ""
                                                       << "" << csv << "\t" << true;
    QTest::addRow("rowid table hides its key")
        << "exchange_log" << QVariantList { condition("bytes", "gt", "100") } << ""
        << "" << csv << ";" << true;
    QTest::addRow("json lines") << "events" << QVariantList { condition("source", "eq", "kkt") } << ""
                                << "id" << int(ExportFormat::JsonLines) << ";" << false;
}

void TestTableExporter::viewMatchesPython()
{
    QFETCH(QString, table);
    QFETCH(QVariantList, conditions);
    QFETCH(QString, search);
    QFETCH(QString, sortColumn);
    QFETCH(int, format);
    QFETCH(QString, separator);
    QFETCH(bool, bom);

    QVERIFY(m_ws->connect());
    QVERIFY(m_ws->useDb(QStringLiteral("logs")));
    QVERIFY(m_ws->openTable(table));
    QVERIFY(m_ws->setFilters(conditions, search));
    if (!sortColumn.isEmpty()) {
        m_ws->db->setSort(sortColumn, 2);
        QVERIFY(waitUntil([&] { return !m_ws->db->busy(); }));
    }
    QVERIFY(m_ws->db->totalRows() > 0);

    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    exporter.setFormat(format);
    exporter.setSeparator(separator);
    exporter.setBom(bom);
    QSignalSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(finished.isValid());
    const QString ours = m_out.filePath(QStringLiteral("ours-%1").arg(QTest::currentDataTag()));
    QVERIFY(exporter.exportView(QUrl::fromLocalFile(ours)));
    QVERIFY(exporter.running());
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }));
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QCOMPARE(exporter.rowsWritten(), m_ws->db->totalRows());
    QCOMPARE(exporter.totalRows(), m_ws->db->totalRows());
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Выгружено строк: %1").arg(exporter.rowsWritten()));

    const QString theirs = m_out.filePath(QStringLiteral("python-%1").arg(QTest::currentDataTag()));
    QString error;
    QVERIFY2(
        pythonReference(m_ws->filePath(QStringLiteral("logs")), m_ws->db->viewQuery(), theirs,
            format == int(ExportFormat::Csv) ? QStringLiteral("csv") : QStringLiteral("jsonl"), separator, bom, &error),
        qPrintable(error));
    const QByteArray a = readAll(ours);
    const QByteArray b = readAll(theirs);
    QVERIFY2(a == b, qPrintable(firstDifference(a, b)));
}

void TestTableExporter::consoleMatchesPython()
{
    QVERIFY(m_ws->connect());
    QVERIFY(m_ws->useDb(QStringLiteral("logs")));
    const QString sql = QStringLiteral("SELECT id, level, message, duration_ms FROM events WHERE id % 7 = 0 LIMIT 300");
    m_ws->db->runSql(sql);
    QVERIFY(waitUntil([&] { return !m_ws->db->busy() && m_ws->db->consoleModel()->rowCount() > 0; }));

    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    QSignalSpy finished(&exporter, &TableExporter::finished);
    const QString ours = m_out.filePath(QStringLiteral("console.csv"));
    QVERIFY(exporter.exportConsole(QUrl::fromLocalFile(ours)));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().at(0).toBool());
    QCOMPARE(exporter.rowsWritten(), 300);

    const QString theirs = m_out.filePath(QStringLiteral("console-python.csv"));
    QString error;
    QVERIFY2(pythonReference(m_ws->filePath(QStringLiteral("logs")), { { QStringLiteral("sql"), sql } }, theirs,
                 QStringLiteral("csv"), QStringLiteral(";"), true, &error),
        qPrintable(error));
    const QByteArray a = readAll(ours);
    const QByteArray b = readAll(theirs);
    QVERIFY2(a == b, qPrintable(firstDifference(a, b)));
}

void TestTableExporter::existingFileNeedsOverwrite()
{
    const QString path = m_out.filePath(QStringLiteral("existing.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    TableExporter exporter;
    QSignalSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(TableExporter::fileExists(QUrl::fromLocalFile(path)));
    QVERIFY(!exporter.exportRows({ "a" }, { row({ 1 }) }, path, false));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Файл existing.csv уже существует"));
    QCOMPARE(readAll(path), QByteArray("keep me"));
    QVERIFY(!exporter.running());

    QVERIFY(exporter.exportRows({ "a" }, { row({ 1 }) }, path, true));
    QCOMPARE(readAll(path),
        QByteArray("\xEF\xBB\xBF"
                   "a\r\n1\r\n"));
}

void TestTableExporter::cancelAndFailureLeaveNoFile_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addRow("cancelled") << true;
    QTest::addRow("channel lost") << false;
}

void TestTableExporter::cancelAndFailureLeaveNoFile()
{
    QFETCH(bool, cancel);
    QVERIFY(m_ws->connect());
    QVERIFY(m_ws->useDb(QStringLiteral("logs")));
    QVERIFY(m_ws->openTable(QStringLiteral("events")));
    m_ws->setReplyDelay(150);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    TableExporter exporter;
    exporter.setRemoteDb(m_ws->db.get());
    QSignalSpy finished(&exporter, &TableExporter::finished);
    QVERIFY(exporter.exportView(QUrl::fromLocalFile(path)));
    // Let the first page arrive, so that the cut comes halfway.
    QVERIFY(waitUntil([&] { return exporter.rowsWritten() > 0; }));
    if (cancel)
        exporter.cancel();
    else
        m_ws->db->close();
    QVERIFY(waitUntil([&] { return !finished.isEmpty(); }));
    m_ws->setReplyDelay(0);
    QCOMPARE(finished.first().at(0).toBool(), false);
    if (cancel)
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Выгрузка отменена"));
    else
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Терминал не подключён к каналу данных"));
    QVERIFY(!exporter.running());
    // Neither the file nor its temporary is left behind, and a late page changes nothing.
    QTest::qWait(400);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestTableExporter)
#include "tst_tableexporter.moc"
