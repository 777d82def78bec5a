// The database facade against a terminal whose replies are well-formed JSON but lie: more
// rows than asked for, members of the wrong type. Every reply is written here by hand.

#include "checkedspy.h"
#include "qttranslations.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remotedbmodel.h"
#include "scriptedterminal.h"
#include "secretstore.h"
#include "testwait.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reply to the schema request, with %1 left open for the request's id. Its two columns are the
// ones the well-formed pages below carry.
const QString GoodsSchema = QStringLiteral(R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":false,"columns":[)"
                                           R"({"name":"id","type":"INTEGER","pk":1,"notnull":false},)"
                                           R"({"name":"name","type":"TEXT","pk":0,"notnull":false}]})");

// Builds the rows member of a reply: a count of 2 gives [[0,"r0"],[1,"r1"]], and 0 gives []. No
// cell contains a percent sign, so the text can be joined to a template without adding a second
// placeholder.
QString rowsText(int count)
{
    QJsonArray rows;
    for (int i = 0; i < count; ++i)
        rows.append(QJsonArray { i, QStringLiteral("r%1").arg(i) });
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

} // namespace

// Each test drives a RemoteDb, takes the requests it sends from the scripted terminal and answers
// them with chosen text, then checks what the facade shows. Requests are taken in the order they
// were sent, so attach() must come first and openGoods() after it; each consumes exactly the
// requests it expects, leaving the queue ready for the test's own steps.
class TestHostileFacade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageWithMoreRowsThanAsked();
    void consoleWithMoreRowsThanAsked();
    void membersOfTheWrongType_data();
    void membersOfTheWrongType();
    void presenceFlood_data();
    void presenceFlood();
    void tableListLongerThanShown_data();
    void tableListLongerThanShown();

private:
    bool attach(const QString &tables);
    /// Opens "goods" and answers its first page and its count with the texts given.
    bool openGoods(const QString &page, const QString &count);

    std::unique_ptr<ScriptedTerminal> m_terminal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<RemoteDb> m_db;
};

void TestHostileFacade::init()
{
    m_terminal = std::make_unique<ScriptedTerminal>();
    // Stops here if there is no listening socket, instead of letting each later step run into its
    // timeout.
    QVERIFY(m_terminal->listening());
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<ReceiverSettings>(m_dir->filePath(QStringLiteral("r.ini")), nullptr);
    // Holds a raw pointer to the settings, which therefore have to outlive it.
    m_db = std::make_unique<RemoteDb>(m_settings.get());
}

void TestHostileFacade::cleanup()
{
    // The facade goes before the settings it points to. The temporary folder stays until the next
    // init() replaces it, when nothing uses its settings file any more.
    m_db.reset();
    m_settings.reset();
    m_terminal.reset();
}

// Connects the facade, announces the terminal and answers the table list request that must follow.
// Returns false if the connection fails, if the first request is a different one, or if the list
// is not reported in time.
bool TestHostileFacade::attach(const QString &tables)
{
    m_db->open(m_terminal->url(), QStringLiteral("1234"));
    if (!m_terminal->waitForConnection())
        return false;
    m_terminal->attach();
    const QJsonObject request = m_terminal->next();
    if (request.value(QStringLiteral("op")).toString() != QLatin1String("db.tables"))
        return false;
    // Created before the reply goes out, so the notice cannot be missed.
    CheckedSpy changed(m_db.get(), &RemoteDb::tablesChanged);
    m_terminal->reply(request, tables);
    return changed.wait(TestWait::Timeout);
}

// The schema is requested first; only its answer leads to the two further requests, for the page
// and the count.
bool TestHostileFacade::openGoods(const QString &page, const QString &count)
{
    m_db->openTable(QStringLiteral("goods"));
    m_terminal->reply(m_terminal->next(), GoodsSchema);
    if (!m_terminal->waitForRequests(2))
        return false;
    const QList<QJsonObject> requests = m_terminal->take();
    // The answers are matched by position, page first and count second. If the facade sent them in
    // the other order, each would get the wrong reply.
    m_terminal->reply(requests.at(0), page);
    m_terminal->reply(requests.at(1), count);
    // Both flags have to clear, since the page and the count are answered separately.
    return QTest::qWaitFor([&] { return !m_db->busy() && !m_db->loadingPage(); }, TestWait::Timeout);
}

// The terminal sends 5000 rows for the first page and claims there are no more.
void TestHostileFacade::pageWithMoreRowsThanAsked()
{
    QVERIFY(attach(QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"goods","rows":5000}]})")));
    CheckedSpy totals(m_db.get(), &RemoteDb::totalRowsChanged);
    // The count reply needs the raw string delimiter j, because the text COUNT(*)" contains the
    // very characters that would end a plain raw string.
    QVERIFY(openGoods(QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","name"],"rows":)") + rowsText(5000)
            + QStringLiteral(R"(,"hasMore":false})"),
        QStringLiteral(R"j({"id":%1,"ok":true,"columns":["COUNT(*)"],"rows":[[5000]]})j")));
    QTRY_COMPARE_WITH_TIMEOUT(m_db->totalRows(), 5000, TestWait::Timeout);
    // One page holds what was asked for; the rest is still reachable by paging.
    QCOMPARE(m_db->tableModel()->rowCount(), 200);
    // True although the reply said false: 4800 of the rows received were dropped, and they must
    // remain reachable.
    QVERIFY(m_db->hasMore());
    m_db->loadMore();
    const QJsonObject next = m_terminal->next();
    // The next page starts after the 200 rows kept, not after the 5000 received; otherwise the
    // dropped rows would be skipped.
    QCOMPARE(next.value(QStringLiteral("offset")).toInt(), 200);
    m_terminal->reply(next,
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","name"],"rows":)") + rowsText(3000)
            + QStringLiteral(R"(,"hasMore":true})"));
    // The second page is cut as well: of 3000 rows 200 are added, which makes 400.
    QTRY_COMPARE_WITH_TIMEOUT(m_db->tableModel()->rowCount(), 400, TestWait::Timeout);
}

// The console has its own bound: 3000 rows arrive, 1000 are kept, and the cut is reported through
// consoleHasMore() and the message even though the reply denies having more.
void TestHostileFacade::consoleWithMoreRowsThanAsked()
{
    QVERIFY(attach(QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"goods","rows":1}]})")));
    CheckedSpy console(m_db.get(), &RemoteDb::consoleChanged);
    m_db->runSql(QStringLiteral("SELECT * FROM goods"));
    m_terminal->reply(m_terminal->next(),
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","name"],"rows":)") + rowsText(3000)
            + QStringLiteral(R"(,"hasMore":false})"));
    QVERIFY(console.wait(TestWait::Timeout));
    QCOMPARE(m_db->consoleModel()->rowCount(), 1000);
    QVERIFY(m_db->consoleHasMore());
    QCOMPARE(m_db->message(), QStringLiteral("Показаны первые 1000 строк"));
}

void TestHostileFacade::membersOfTheWrongType_data()
{
    QTest::addColumn<QString>("tables");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("rows");

    // Well-formed replies; each data row replaces one of them with a damaged version, so a failure
    // points to a single member.
    const QString tables = QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"goods","rows":1}]})");
    const QString page = QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","name"],"rows":[[1,"a"]]})");
    const QString count = QStringLiteral(R"({"id":%1,"ok":true,"rows":[[1]]})");
    // The entries that are not objects must not keep the table from being opened, nor must a row
    // count given as text.
    QTest::newRow("table entries as numbers")
        << QStringLiteral(R"({"id":%1,"ok":true,"tables":[1,"goods",null,{"name":"goods","rows":"x"}]})") << page
        << count << 1;
    QTest::newRow("rows as text") << tables << QStringLiteral(R"({"id":%1,"ok":true,"columns":["id"],"rows":"x"})")
                                  << count << 0;
    // Each entry still counts as a row, so four entries that are not arrays give 4 rows.
    QTest::newRow("rows that are not arrays")
        << tables << QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","name"],"rows":[1,"a",{"id":1},null]})")
        << count << 4;
    QTest::newRow("columns as an object")
        << tables << QStringLiteral(R"({"id":%1,"ok":true,"columns":{"id":1},"rows":[[1,"a"]]})") << count << 1;
    // Six values under one column are still a single row.
    QTest::newRow("rows longer than the columns")
        << tables << QStringLiteral(R"({"id":%1,"ok":true,"columns":["id"],"rows":[[1,"a",2,3,4,5]]})") << count << 1;
    QTest::newRow("count as text") << tables << page << QStringLiteral(R"({"id":%1,"ok":true,"rows":[["many"]]})") << 1;
    // The text "true" is not the boolean true, so the reply is not taken as a success and its row
    // is not shown.
    QTest::newRow("ok as text") << tables << QStringLiteral(R"({"id":%1,"ok":"true","rows":[[1,"a"]]})") << count << 0;
}

void TestHostileFacade::membersOfTheWrongType()
{
    QFETCH(QString, tables);
    QFETCH(QString, page);
    QFETCH(QString, count);
    QFETCH(int, rows);

    QVERIFY(attach(tables));
    QVERIFY(openGoods(page, count));
    RemoteDbModel *model = m_db->tableModel();
    QCOMPARE(model->rowCount(), rows);
    // Every cell reads as something neutral, whatever the terminal sent.
    for (int row = 0; row < model->rowCount(); ++row) {
        // Goes one past the last column, so two columns are read as 0, 1 and 2. The values are
        // discarded: the point is that reading them returns at all.
        for (int column = 0; column < model->columnCount() + 1; ++column) {
            const QModelIndex index = model->index(row, column);
            for (const int role : model->roleNames().keys())
                (void)model->data(index, role);
        }
    }
    // 1 is what the well-formed count reply says; -1 is accepted too, since a count given as text
    // holds no usable number.
    QVERIFY(m_db->totalRows() == 1 || m_db->totalRows() == -1);
    // The channel still serves: the next request is answered.
    CheckedSpy changed(m_db.get(), &RemoteDb::tablesChanged);
    // A damaged reply must not leave the request queue stuck, so one more full exchange has to
    // succeed.
    m_db->refreshTables();
    m_terminal->reply(m_terminal->next(), tables);
    QVERIFY(changed.wait(TestWait::Timeout));
}

void TestHostileFacade::presenceFlood_data()
{
    QTest::addColumn<QStringList>("pair"); // sent 5000 times, in this order
    QTest::addColumn<bool>("ready");

    const QString connected = QStringLiteral(R"({"event":"sender_connected"})");
    const QString disconnected = QStringLiteral(R"({"event":"sender_disconnected"})");
    // The second frame of the pair decides the final state, because it is the last one sent.
    QTest::newRow("leaves and attaches, ends attached") << QStringList { disconnected, connected } << true;
    QTest::newRow("attaches and leaves, ends away") << QStringList { connected, disconnected } << false;
    QTest::newRow("attaches again and again") << QStringList { connected, connected } << true;
}

void TestHostileFacade::presenceFlood()
{
    QFETCH(QStringList, pair);
    QFETCH(bool, ready);

    // The flood starts from an attached terminal with its table list already answered, so requests
    // found later stem from the flood alone.
    QVERIFY(attach(QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"goods","rows":1}]})")));
    CheckedSpy readyChanges(m_db.get(), &RemoteDb::readyChanged);
    CheckedSpy statusChanges(m_db.get(), &RemoteDb::channelStatusChanged);
    for (int i = 0; i < 5000; ++i) {
        for (const QString &frame : std::as_const(pair))
            m_terminal->sendText(frame);
    }
    // The flood has been read once nothing more happens for a while.
    QTRY_COMPARE_WITH_TIMEOUT(m_db->ready(), ready, TestWait::Timeout);
    // Ends when the sum of ready changes and waiting requests is the same as 300 ms earlier. Sums
    // of 3, 5 and 5 take two passes; the start value of -1 forces the first one, and 20 passes,
    // about 6 seconds, are the limit.
    for (int quiet = -1, i = 0; quiet != readyChanges.count() + m_terminal->pendingCount() && i < 20; ++i) {
        quiet = readyChanges.count() + m_terminal->pendingCount();
        QTest::qWait(300);
    }

    QCOMPARE(m_db->ready(), ready);
    QCOMPARE(m_db->channelStatus(),
        ready ? QStringLiteral("Подключено") : QStringLiteral("Терминал не подключён к каналу данных"));
    // Told once per turn of the event loop, not once per event: a few notices, not 10,000.
    QVERIFY2(readyChanges.count() <= 40, qPrintable(QString::number(readyChanges.count())));
    QVERIFY2(statusChanges.count() <= 40, qPrintable(QString::number(statusChanges.count())));
    // Every table-list request but the one of the attachment that lasted was failed by the
    // leaving that followed it; attaching again without leaving asks once at most.
    const QList<QJsonObject> requests = m_terminal->take();
    for (const QJsonObject &request : requests)
        QCOMPARE(request.value(QStringLiteral("op")).toString(), QStringLiteral("db.tables"));
    // With two equal frames the terminal never leaves, so one request is the most allowed; the
    // alternating pairs get the same bound of 40 as the notices.
    QVERIFY2(requests.size() <= (pair.at(0) == pair.at(1) ? 1 : 40), qPrintable(QString::number(requests.size())));
    // The requests were taken but not answered yet, so an attached facade is still waiting for the
    // last of them, while a detached one waits for nothing.
    QCOMPARE(m_db->busy(), ready && !requests.isEmpty());
    if (!ready)
        return;

    // The request of the attachment that lasted is answered, and the list is shown.
    CheckedSpy changed(m_db.get(), &RemoteDb::tablesChanged);
    // There may be no request at all when the terminal was attached throughout; the list from
    // attach() then still stands.
    if (!requests.isEmpty()) {
        // Only the last request is still open; the earlier ones failed when the terminal left.
        m_terminal->reply(requests.last(), QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"a","rows":2}]})"));
        QVERIFY(changed.wait(TestWait::Timeout));
        QCOMPARE(m_db->tables().size(), 1);
        QCOMPARE(m_db->busy(), false);
    }
    // The channel still serves the terminal that stayed.
    m_db->refreshTables();
    // Two tables instead of one, so the size check below cannot pass on the previous list.
    m_terminal->reply(m_terminal->next(),
        QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"a","rows":2},{"name":"b","rows":3}]})"));
    QVERIFY(changed.wait(TestWait::Timeout));
    QCOMPARE(m_db->tables().size(), 2);
}

void TestHostileFacade::tableListLongerThanShown_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("message");

    // A list of exactly the permitted length is shown whole, so no message is expected; the cut
    // and its notice begin with one table more.
    QTest::newRow("exactly the bound") << RemoteDb::MaxListedTables << true << QString();
    // Russian digit groups are separated by a no-break space, written as an escape because the
    // comparison is exact and an ordinary space would fail it.
    QTest::newRow("one more") << RemoteDb::MaxListedTables + 1 << true
                              << QStringLiteral("Показаны первые 10\u00a0000 таблиц из 10\u00a0001");
    QTest::newRow("two hundred thousand")
        << 200000 << true << QStringLiteral("Показаны первые 10\u00a0000 таблиц из 200\u00a0000");
    // The numbers follow the interface's language (the text's catalogue is not installed here).
    QTest::newRow("english interface") << RemoteDb::MaxListedTables + 1 << false
                                       << QStringLiteral("Показаны первые 10,000 таблиц из 10,001");
}

void TestHostileFacade::tableListLongerThanShown()
{
    QFETCH(int, count);
    QFETCH(bool, russian);
    QFETCH(QString, message);
    setInterfaceRussian(russian);
    // A failed check returns from the function at once; the guard still puts Russian back, so the
    // next data row does not inherit English.
    const auto restore = qScopeGuard([] { setInterfaceRussian(true); });

    QString tables = QStringLiteral(R"({"id":%1,"ok":true,"tables":[)");
    // The first entry gets no comma. For i = 2 the piece is ,{"name":"t2","rows":2}, the second
    // arg() filling both places marked %2. The arguments are applied to the piece before it is
    // appended, so the %1 for the request's id stays open.
    for (int i = 0; i < count; ++i)
        tables += QStringLiteral(R"(%1{"name":"t%2","rows":%2})").arg(i ? QStringLiteral(",") : QString()).arg(i);
    tables += QStringLiteral("]}");
    QVERIFY(attach(tables));
    const QVariantList listed = m_db->tables();
    // The cast gives std::min two arguments of the same type.
    QCOMPARE(listed.size(), std::min(count, int(RemoteDb::MaxListedTables)));
    // The first ones, in the terminal's order, with what the view reads of them.
    QCOMPARE(listed.first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("t0"));
    // Name and row count both equal the position, so with 200000 tables the last one shown must be
    // t9999; any reordering or a cut at the front would show here.
    QCOMPARE(
        listed.last().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("t%1").arg(listed.size() - 1));
    QCOMPARE(listed.last().toMap().value(QStringLiteral("rows")).toInt(), listed.size() - 1);
    QCOMPARE(m_db->message(), message);
    // A shortened list is a notice to the user, not a failure.
    QCOMPARE(m_db->messageIsError(), false);
}

QTEST_MAIN(TestHostileFacade)
#include "tst_hostilefacade.moc"
