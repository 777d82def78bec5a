// The database facade against a hand-scripted terminal on loopback: every request frame is
// compared with JSON written here, every reply is written here, and replies come late, out
// of order or after the view has moved on.

#include "checkedspy.h"
#include "manualmonotonicclock.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "scriptedterminal.h"
#include "secretstore.h"
#include "testwait.h"

#include <QJsonArray>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The whole text is compared, both as the banner message and as the tail of a "Строка N: " line,
// so a change of wording in the facade has to be made here as well.
const QString NotConnected = QStringLiteral("Терминал не подключён к каналу данных");
// Expected for an update that the terminal answers with rowsAffected 0. It starts in lower case
// because the batch message puts it after "Строка 3: ", while the row's own error holds it alone.
const QString NotFoundRow = QStringLiteral("строка не найдена — возможно, её уже изменили или удалили на терминале");

// Expected requests are compared as objects, so the order of fields in the JSON texts does not
// matter. Malformed text gives an empty object, so a typo in an expectation shows up as a mismatch
// and not as a parse error.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A request as the terminal saw it, without its id (ids are the channel's business).
QJsonObject withoutId(QJsonObject request)
{
    // The parameter is a copy, so the caller's request keeps its id and can still be passed to
    // reply() after the comparison.
    request.remove(QStringLiteral("id"));
    return request;
}

// In the reply texts %1 stands for the id of the request being answered, so one constant can
// answer any number of requests. The seven rows of receipt_lines are read back in
// tableListOnEveryAttach and calledFromQml.
const QString TablesPoint
    = QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"goods","rows":3},{"name":"receipt_lines","rows":7}]})");

// goods: integer key, a uuid column; three rows.
const QString GoodsSchema = QStringLiteral(R"({"id":%1,"ok":true,"hasUuid":true,"withoutRowid":false,"columns":[)"
                                           R"({"name":"id","type":"INTEGER","pk":1,"notnull":false},)"
                                           R"({"name":"uuid","type":"TEXT","pk":0,"notnull":true},)"
                                           R"({"name":"name","type":"TEXT","pk":0,"notnull":false},)"
                                           R"({"name":"price","type":"REAL","pk":0,"notnull":false}]})");
// Columns come in the order of GoodsSchema, so cell indexes in the tests read 0 id, 1 uuid, 2
// name, 3 price. Row index and key differ by one: row 2 has id 3. Since hasMore is false, loadMore
// has nothing to ask for after this page.
const QString GoodsPage
    = QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","uuid","name","price"],"rows":[)"
                     R"([1,"u-1","Хлеб",45.5],[2,"u-2","Молоко",89],[3,"u-3",null,12]],"hasMore":false})");
// The first page of goods when the terminal has more: two rows.
const QString GoodsFirstOfMore = QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","uuid","name","price"],)"
                                                R"("rows":[[1,"a","x",1],[2,"b","y",2]],"hasMore":true})");
// The raw string needs the j delimiter because COUNT(*) is followed by a quote: the characters )"
// would end a plain R"(...)" literal in the middle of the JSON.
const QString CountThree
    = QStringLiteral(R"j({"id":%1,"ok":true,"columns":["COUNT(*)"],"rows":[[3]],"hasMore":false})j");

} // namespace

// Qt Test calls the private slots as tests, with init() before and cleanup() after each of them
// and each data row, so every case gets its own terminal, settings file and facade. A slot ending
// in _data fills the table for the test of the same name. The helpers return bool because QVERIFY
// returns without a value and cannot be used in them; callers wrap them in QVERIFY.
class TestRemoteDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tableListOnEveryAttach();
    void lateTableListOfPreviousDbIsDropped();
    void settingSameDbChangesNothing();
    void openTableKinds_data();
    void openTableKinds();
    void schemaFailureKeepsTableSelected();
    void staleFirstPageIsDropped();
    void sortCycle();
    void loadMorePagesContiguously();
    void noPageAskedBeforeThePageIsIn_data();
    void noPageAskedBeforeThePageIsIn();
    void failedFirstPageClearsTheView();
    void filtersReachPageAndCount();
    void batchSaveOneSavedOneMissing();
    void batchMessageAndSyncFlag_data();
    void batchMessageAndSyncFlag();
    void batchPreconditions();
    void batchLostChannel();
    void batchAfterReloadCountsButLeavesModel();
    void deleteOutcomes_data();
    void deleteOutcomes();
    void deleteRefusals();
    void deleteWhileSaveInFlightKeepsRowsApart();
    void noWriteWithoutWholeKey_data();
    void noWriteWithoutWholeKey();
    void batchSendsOnlyRowsWithWholeKey();
    void consoleRequests_data();
    void consoleRequests();
    void consoleResults();
    void consoleWriteRereads();
    void consoleShowsOnlyTheLatestStatement_data();
    void consoleShowsOnlyTheLatestStatement();
    void backendSend();
    void backendSendGivesFiveMinutes();
    void detachWithThreeRequestsPending();
    void notReadyRequestsFailAtOnce();
    void writeModeOffDropsEdits();
    void syncEditsPersists();
    void messageAlwaysNotifies();
    void openWithEmptyUrlCloses();
    void downloadHandOffGuards();
    void calledFromQml();

private:
    bool attachAndAnswerTables(const QString &tables = TablesPoint, const QString &dbName = QStringLiteral("point"));
    bool openGoods(const QString &countReply = CountThree);
    /// Opens goods and answers its schema; the page and count requests that follow, not
    /// answered yet, go to requests.
    bool openGoodsUnanswered(QList<QJsonObject> *requests);
    /// Proves that nothing was sent since the last request taken: the channel keeps order,
    /// so the next frame must be the table list asked for now.
    bool nothingSent();

    // Members are destroyed in reverse order, so db goes before the settings it was given as a raw
    // pointer, and the settings go before the directory holding their file. Keep db last.
    std::unique_ptr<ScriptedTerminal> terminal;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ReceiverSettings> settings;
    std::unique_ptr<RemoteDb> db;
};

void TestRemoteDb::init()
{
    // The terminal has to be listening before a test asks for its url(). If the check below fails,
    // Qt Test skips the test function instead of letting it run into timeouts.
    terminal = std::make_unique<ScriptedTerminal>();
    QVERIFY(terminal->listening());
    dir = std::make_unique<QTemporaryDir>();
    // The settings file lies in a fresh temporary directory, so a value stored by one test, such
    // as the sync flag, does not reach the next. syncEditsPersists opens the same file by this
    // name.
    settings = std::make_unique<ReceiverSettings>(dir->filePath(QStringLiteral("r.ini")), nullptr);
    db = std::make_unique<RemoteDb>(settings.get());
}

void TestRemoteDb::cleanup()
{
    // The facade goes first because it holds a raw pointer to the settings and a connection to the
    // terminal. The reset does no harm if a test has already dropped db, as
    // backendSendGivesFiveMinutes does.
    db.reset();
    settings.reset();
    terminal.reset();
}

// Opens the channel, lets the terminal attach and answers the table list that the facade asks for
// by itself. dbName is only compared with the request, so a test that wants another database calls
// setDb() first. The tables text must list at least one table, or the last wait runs out.
bool TestRemoteDb::attachAndAnswerTables(const QString &tables, const QString &dbName)
{
    db->open(terminal->url(), QStringLiteral("1234"));
    if (!terminal->waitForConnection())
        return false;
    terminal->attach();
    // A socket connection alone is not enough: ready() turns true after the terminal has attached,
    // and the table list is expected as the first request after that.
    if (!QTest::qWaitFor([&] { return db->ready(); }, TestWait::Timeout))
        return false;
    const QJsonObject request = terminal->next();
    if (withoutId(request) != QJsonObject { { "op", "db.tables" }, { "db", dbName } })
        return false;
    terminal->reply(request, tables);
    // Waiting for the list to be filled means the reply has been handled, so the caller starts
    // with no request of this helper outstanding.
    return QTest::qWaitFor([&] { return !db->tables().isEmpty(); }, TestWait::Timeout);
}

bool TestRemoteDb::openGoodsUnanswered(QList<QJsonObject> *requests)
{
    db->openTable(QStringLiteral("goods"));
    // The schema request is answered unchecked here; openGoods compares its content. The page and
    // the count are asked for once the schema is known, so this reply is what makes the next two
    // requests appear.
    terminal->reply(terminal->next(), GoodsSchema);
    if (!terminal->waitForRequests(2))
        return false;
    *requests = terminal->take();
    return true;
}

// Takes goods from selection to a settled view: schema, then page and count. A test may pass
// another count reply, even an error, since the final wait looks at the rows and at busy() and not
// at the total.
bool TestRemoteDb::openGoods(const QString &countReply)
{
    db->openTable(QStringLiteral("goods"));
    const QJsonObject schema = terminal->next();
    if (withoutId(schema) != parse(R"({"op":"db.schema","db":"point","table":"goods"})"))
        return false;
    terminal->reply(schema, GoodsSchema);
    if (!terminal->waitForRequests(2))
        return false;
    const QList<QJsonObject> requests = terminal->take();
    // The page request is sent before the count, and the tests rely on this order: index 0 is the
    // page, index 1 the count.
    terminal->reply(requests.at(0), GoodsPage);
    terminal->reply(requests.at(1), countReply);
    // Three rows alone would show that the page is in. Waiting for busy() to end as well makes
    // sure the count reply has been handled before the caller looks at totalRows().
    return QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 3 && !db->busy(); }, TestWait::Timeout);
}

bool TestRemoteDb::nothingSent()
{
    // The spy is made before the request so that the signal for its answer cannot be missed.
    CheckedSpy tables(db.get(), &RemoteDb::tablesChanged);
    db->refreshTables();
    // Any earlier request not yet taken would come out here in place of db.tables and fail the
    // check. Tests must therefore take the requests they expect before calling this, and the
    // channel must be attached.
    const QJsonObject request = terminal->next();
    if (request.value(QStringLiteral("op")).toString() != QLatin1String("db.tables")) {
        qWarning() << "unexpected request" << request;
        return false;
    }
    terminal->reply(request, TablesPoint);
    // Waiting for the answer serves a second purpose. Replies sent earlier travel ahead of this
    // one, so once the list has changed they have been handled too, and a test can then check that
    // a stale reply had no effect.
    return tables.wait(TestWait::Timeout);
}

void TestRemoteDb::tableListOnEveryAttach()
{
    CheckedSpy tablesSpy(db.get(), &RemoteDb::tablesChanged);
    QVERIFY(attachAndAnswerTables());
    QCOMPARE(db->tables().size(), 2);
    QCOMPARE(db->tables().at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("receipt_lines"));
    QCOMPARE(db->tables().at(1).toMap().value(QStringLiteral("rows")).toInt(), 7);
    QCOMPARE(db->channelStatus(), QStringLiteral("Подключено"));

    terminal->detach();
    // The drop has to be seen before the terminal attaches again; otherwise the second attach
    // could run into the state of the first one.
    QVERIFY(QTest::qWaitFor([&] { return !db->ready(); }, TestWait::Timeout));
    terminal->attach();
    const QJsonObject again = terminal->next();
    // No call on the facade comes between the two attaches, so this request shows that the list is
    // read anew on each attach, for the database still selected.
    QCOMPARE(withoutId(again), parse(R"({"op":"db.tables","db":"point"})"));
    // Ids are never reused.
    QVERIFY(again.value(QStringLiteral("id")).toInteger() > 1);
}

void TestRemoteDb::lateTableListOfPreviousDbIsDropped()
{
    QVERIFY(attachAndAnswerTables());
    // Leaves a list request for "point" open while the database is switched, so that its answer
    // can come too late.
    db->refreshTables();
    const QJsonObject pointRequest = terminal->next();
    CheckedSpy dbSpy(db.get(), &RemoteDb::dbChanged);
    db->setDb(QStringLiteral("logs"));
    // Checked without waiting: the change is announced before setDb() returns.
    QCOMPARE(dbSpy.size(), 1);
    const QJsonObject logsRequest = terminal->next();
    QCOMPARE(withoutId(logsRequest), parse(R"({"op":"db.tables","db":"logs"})"));

    // The point list arrives after the switch and must not show under "logs".
    terminal->reply(pointRequest, QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"late","rows":1}]})"));
    terminal->reply(logsRequest, QStringLiteral(R"({"id":%1,"ok":true,"tables":[{"name":"journal","rows":100000}]})"));
    // Waits for busy() and not for the list, because a dropped reply must still end its request.
    // If it did not, the facade would stay busy for good and this wait would run out.
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->tables().size(), 1);
    QCOMPARE(db->tables().at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("journal"));
}

void TestRemoteDb::settingSameDbChangesNothing()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    // Made after openGoods(), so it counts only what setDb() causes. "point" is the database
    // already in use, and choosing it again must neither close the table nor read anything.
    CheckedSpy tableSpy(db.get(), &RemoteDb::tableChanged);
    db->setDb(QStringLiteral("point"));
    QCOMPARE(tableSpy.size(), 0);
    QCOMPARE(db->table(), QStringLiteral("goods"));
    QCOMPARE(db->tableModel()->rowCount(), 3);
    QVERIFY(nothingSent());
}

// Each row gives a schema reply, the page SQL it must lead to, the column names that make up the
// row key, and whether a hidden rowid column stands in front.
void TestRemoteDb::openTableKinds_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("pageSql");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("rowidHidden");

    // pk is the position of a column within the key, counted from 1, with 0 for columns outside
    // it. Here b has 1 and a has 2, so the key is (b, a) although a comes first in the table.
    QTest::addRow("composite key declared b, a")
        << R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":false,"columns":[)"
           R"({"name":"a","type":"INTEGER","pk":2,"notnull":true},{"name":"b","type":"TEXT","pk":1,"notnull":true},)"
           R"({"name":"qty","type":"INTEGER","pk":0,"notnull":false}]})"
        << "SELECT * FROM \"t\"" << QStringList { "b", "a" } << false;
    // With no key column the rowid has to identify the row. SELECT * does not return it, so the
    // query names it in front, and the grid must hide that extra column.
    QTest::addRow("no primary key uses the rowid")
        << R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":false,"columns":[)"
           R"({"name":"text","type":"TEXT","pk":0,"notnull":false}]})"
        << "SELECT rowid, * FROM \"t\"" << QStringList { "rowid" } << true;
    // The column has no pk field at all and the table has no rowid to fall back on, so the key is
    // empty. The table can still be viewed with a plain SELECT *.
    QTest::addRow("without rowid, no key reported")
        << R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":true,"columns":[)"
           R"({"name":"k","type":"TEXT","notnull":true}]})"
        << "SELECT * FROM \"t\"" << QStringList() << false;
    // The key comes from pk alone here, and the query must not mention rowid, which SQLite does
    // not offer for such a table.
    QTest::addRow("without rowid with key")
        << R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":true,"columns":[)"
           R"({"name":"k","type":"TEXT","pk":1,"notnull":true},{"name":"v","type":"TEXT","pk":0,"notnull":false}]})"
        << "SELECT * FROM \"t\"" << QStringList { "k" } << false;
}

void TestRemoteDb::openTableKinds()
{
    QFETCH(QString, schema);
    QFETCH(QString, pageSql);
    QFETCH(QStringList, keys);
    QFETCH(bool, rowidHidden);

    QVERIFY(attachAndAnswerTables());
    // "t" is not in the table list the terminal gave; the facade asks for its schema all the same.
    db->openTable(QStringLiteral("t"));
    terminal->reply(terminal->next(), schema);
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    // The expected SQL is placed inside a JSON string, so its quotes need a backslash: "t" becomes
    // \"t\" before parse() reads the text and turns it back.
    QCOMPARE(withoutId(requests.at(0)),
        parse(QStringLiteral(R"({"op":"db.query","db":"point","sql":"%1","params":[],"limit":200,"offset":0})")
                  .arg(QString(pageSql).replace(QLatin1Char('"'), QLatin1String("\\\"")))));
    // The count is one row with one value, hence limit 1, whereas the grid asks for pages of 200.
    QCOMPARE(withoutId(requests.at(1)),
        parse(R"({"op":"db.query","db":"point","sql":"SELECT COUNT(*) FROM \"t\"",)"
              R"("params":[],"limit":1,"offset":0})"));

    // Give the model one row so its key and hidden column can be read back.
    QStringList names;
    // The row follows the order the query would return. For the table without a key that is rowid
    // 41 and then "text-v"; for the composite key it is "a-v", "b-v", "qty-v".
    QJsonArray row;
    if (rowidHidden) {
        names.append(QStringLiteral("rowid"));
        row.append(41);
    }
    for (const QVariant &column : db->columns()) {
        names.append(column.toMap().value(QStringLiteral("name")).toString());
        row.append(names.last() + QStringLiteral("-v"));
    }
    // The id goes in first, as %1. The two-argument arg() then fills %2 and %3 in one pass, so a
    // percent sign in the column names could not be taken for a place marker. The brackets around
    // %3 make the single row into a list of rows.
    terminal->sendText(QStringLiteral(R"({"id":%1,"ok":true,"columns":%2,"rows":[%3],"hasMore":false})")
                           .arg(requests.at(0).value(QStringLiteral("id")).toInteger())
                           .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson()),
                               QString::fromUtf8(QJsonDocument(row).toJson())));
    QVERIFY(QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 1; }, TestWait::Timeout));
    const QJsonObject key = db->tableModel()->rowKey(0);
    // Size and names together prove the key has exactly the expected columns. Their order is not
    // tested, since QJsonObject does not keep the order of insertion.
    QCOMPARE(key.keys().size(), keys.size());
    for (const QString &name : keys)
        QVERIFY2(key.contains(name), qPrintable(name));
    QCOMPARE(db->tableModel()->isColumnHidden(0), rowidHidden);
    if (rowidHidden) {
        // The schema does not list rowid, so its type must come from the facade itself.
        QCOMPARE(db->tableModel()->columnType(0), QStringLiteral("INTEGER"));
        QCOMPARE(key.value(QStringLiteral("rowid")).toInteger(), 41);
    }
    // The count request was taken but not answered, so the total is still -1, the value for
    // "unknown".
    QCOMPARE(db->totalRows(), -1);
}

void TestRemoteDb::schemaFailureKeepsTableSelected()
{
    QVERIFY(attachAndAnswerTables());
    db->openTable(QStringLiteral("gone"));
    terminal->reply(terminal->next(), QStringLiteral(R"({"id":%1,"ok":false,"error":"no such table: gone"})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->table(), QStringLiteral("gone"));
    // Without a schema there are no columns, and the check at the end shows that neither a page
    // nor a count was asked for. The table stays selected, so the user can see which one the error
    // belongs to.
    QVERIFY(db->columns().isEmpty());
    QCOMPARE(db->message(), QStringLiteral("no such table: gone"));
    QVERIFY(db->messageIsError());
    QVERIFY(db->loadFailed());
    QVERIFY(nothingSent());
}

void TestRemoteDb::staleFirstPageIsDropped()
{
    QVERIFY(attachAndAnswerTables());
    QList<QJsonObject> old;
    // The first page and count stay unanswered, so the reload below makes both of them requests of
    // an outdated view.
    QVERIFY(openGoodsUnanswered(&old));
    QVERIFY(db->loadingPage());

    // A reload asks for the page and the count again but not for the schema, so two requests are
    // expected and not three.
    db->reload();
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> fresh = terminal->take();
    // The old view's page and count arrive first and must change nothing.
    terminal->reply(old.at(0), GoodsPage);
    terminal->reply(old.at(1), CountThree);
    // Besides proving that nothing was sent, this round trip makes sure the two stale replies have
    // been handled. Without it the checks below could pass simply because the replies had not
    // arrived yet.
    QVERIFY(nothingSent());
    QCOMPARE(db->tableModel()->rowCount(), 0);
    QVERIFY(db->loadingPage());
    QCOMPARE(db->totalRows(), -1);

    terminal->reply(fresh.at(0), GoodsPage);
    terminal->reply(fresh.at(1), CountThree);
    // The page is answered before the count, so once the total is 3 the rows are in as well.
    QVERIFY(QTest::qWaitFor([&] { return db->totalRows() == 3; }, TestWait::Timeout));
    QCOMPARE(db->tableModel()->rowCount(), 3);
    QVERIFY(!db->loadingPage());
}

void TestRemoteDb::sortCycle()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    // Repeated clicks on one column go through ascending, descending and no order. The third step
    // must drop ORDER BY altogether and lead back to the order of the table.
    const QStringList expected { QStringLiteral("SELECT * FROM \"goods\" ORDER BY \"name\""),
        QStringLiteral("SELECT * FROM \"goods\" ORDER BY \"name\" DESC"), QStringLiteral("SELECT * FROM \"goods\"") };
    for (const QString &sql : expected) {
        db->sortBy(2);
        QVERIFY(terminal->waitForRequests(2));
        const QList<QJsonObject> requests = terminal->take();
        QCOMPARE(requests.at(0).value(QStringLiteral("sql")).toString(), sql);
        // The order has no effect on a count, so its SQL stays the same through the whole cycle.
        QCOMPARE(
            requests.at(1).value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT COUNT(*) FROM \"goods\""));
        terminal->reply(requests.at(0), GoodsPage);
        terminal->reply(requests.at(1), CountThree);
        QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    }
    QCOMPARE(db->orderBy(), QString());

    // Here 2 selects descending order at once, without going through the cycle of sortBy().
    db->setSort(QStringLiteral("price"), 2);
    QVERIFY(terminal->waitForRequests(2));
    QCOMPARE(terminal->take().at(0).value(QStringLiteral("sql")).toString(),
        QStringLiteral("SELECT * FROM \"goods\" ORDER BY \"price\" DESC"));
    QVERIFY(db->orderDesc());
    // The same sort set again, and a column index beyond the four columns, must both be ignored. A
    // reload for either would show up in the check below.
    db->setSort(QStringLiteral("price"), 2);
    db->sortBy(99);
    QVERIFY(nothingSent());
}

void TestRemoteDb::loadMorePagesContiguously()
{
    QVERIFY(attachAndAnswerTables());
    QList<QJsonObject> requests;
    QVERIFY(openGoodsUnanswered(&requests));
    // The count stays unanswered until the end of the test, which shows that further pages do not
    // wait for the total.
    terminal->reply(requests.at(0), GoodsFirstOfMore);
    QVERIFY(QTest::qWaitFor([&] { return db->hasMore(); }, TestWait::Timeout));
    // An added page must come in as inserted rows. A model reset would make an attached view
    // rebuild itself, so the spy has to stay at zero.
    CheckedSpy resets(db->tableModel(), &QAbstractItemModel::modelReset);

    db->loadMore();
    db->loadMore(); // a page is loading: nothing more
    const QJsonObject next = terminal->next();
    // The offset is the number of rows already loaded, 2, and not a multiple of the page size.
    // After a short page, an offset of 200 would leave a gap.
    QCOMPARE(next.value(QStringLiteral("offset")).toInt(), 2);
    QCOMPARE(next.value(QStringLiteral("limit")).toInt(), 200);
    terminal->reply(next,
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","uuid","name","price"],)"
                       R"("rows":[[3,"c","z",3]],"hasMore":false})"));
    QVERIFY(QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 3; }, TestWait::Timeout));
    QVERIFY(!db->hasMore());
    QCOMPARE(resets.size(), 0);
    // hasMore() is now false, so this call must send nothing. The late count is answered next, and
    // then the check covers both.
    db->loadMore();
    terminal->reply(requests.at(1), CountThree);
    QVERIFY(nothingSent());
}

void TestRemoteDb::noPageAskedBeforeThePageIsIn_data()
{
    // Both cases end with a page that says hasMore is false, after an earlier page that said true.
    // They differ in the model signal: modelReset for a fresh page, rowsInserted for an appended
    // one.
    QTest::addColumn<bool>("reload"); // else the last page is appended

    QTest::addRow("short fresh page after a reload") << true;
    QTest::addRow("appended last page") << false;
}

void TestRemoteDb::noPageAskedBeforeThePageIsIn()
{
    QFETCH(bool, reload);
    const QString page = QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","uuid","name","price"],)"
                                        R"("rows":[[1,"a","x",1],[2,"b","y",2]],"hasMore":%2})");
    QVERIFY(attachAndAnswerTables());
    QList<QJsonObject> first;
    QVERIFY(openGoodsUnanswered(&first));
    // Only %2 is to be filled here. A single arg() would replace the lowest marker, %1, which is
    // still needed for the request id, so %1 is replaced by itself in the same pass.
    terminal->reply(first.at(0), page.arg(QStringLiteral("%1"), QStringLiteral("true")));
    terminal->reply(first.at(1), CountThree);
    QVERIFY(QTest::qWaitFor([&] { return db->hasMore() && !db->busy(); }, TestWait::Timeout));

    // As the grid does: new rows that leave it at its end ask for more at once, from inside
    // the model's own signals.
    const auto askForMore = [&] { db->loadMore(); };
    // loadMore() now runs inside the model's signals. At that moment the facade must either still
    // count the page as loading or already know that there is no more; with the old hasMore of
    // true and the loading flag cleared, it would send a needless request.
    connect(db->tableModel(), &QAbstractItemModel::modelReset, this, askForMore);
    connect(db->tableModel(), &QAbstractItemModel::rowsInserted, this, askForMore);
    if (reload)
        db->reload();
    else
        db->loadMore();
    const QJsonObject request = terminal->next();
    // A reload starts at offset 0 again, while the next page starts after the two rows already
    // shown.
    QCOMPARE(request.value(QStringLiteral("offset")).toInt(), reload ? 0 : 2);
    terminal->reply(request, page.arg(QStringLiteral("%1"), QStringLiteral("false")));
    // The same two rows are sent each time, so the row count tells the cases apart: 2 when the
    // fresh page replaced the old one, 4 when the page was added to it.
    QVERIFY(QTest::qWaitFor(
        [&] { return db->tableModel()->rowCount() == (reload ? 2 : 4) && !db->loadingPage(); }, TestWait::Timeout));
    QVERIFY(!db->hasMore());
    // Only a reload asks for the count again. It has to be taken and answered here, or
    // nothingSent() would report it as an unexpected request.
    if (reload)
        terminal->reply(terminal->next(), CountThree);
    QVERIFY(nothingSent());
}

void TestRemoteDb::failedFirstPageClearsTheView()
{
    QVERIFY(attachAndAnswerTables());
    QList<QJsonObject> requests;
    QVERIFY(openGoodsUnanswered(&requests));
    terminal->reply(requests.at(0), GoodsFirstOfMore);
    // The total of 500 differs from the two rows loaded, so the check for -1 further down shows
    // that the old total is forgotten and not merely recomputed. The reply leaves out hasMore,
    // which a count does not need.
    terminal->reply(requests.at(1), QStringLiteral(R"j({"id":%1,"ok":true,"columns":["COUNT(*)"],"rows":[[500]]})j"));
    QVERIFY(QTest::qWaitFor([&] { return db->totalRows() == 500 && !db->busy(); }, TestWait::Timeout));

    // A condition with a syntax error: neither its page nor its count is read.
    db->setFilters({}, true, QString(), QStringLiteral("id >"));
    QVERIFY(terminal->waitForRequests(2));
    requests = terminal->take();
    const QString syntaxError = QStringLiteral(R"({"id":%1,"ok":false,"error":"incomplete input"})");
    terminal->reply(requests.at(0), syntaxError);
    terminal->reply(requests.at(1), syntaxError);
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("incomplete input"));
    QVERIFY(db->messageIsError());
    // The failed condition stays in force: the view counts as filtered, and the user can correct
    // the text instead of finding it silently removed.
    QVERIFY(db->filtered());
    // The unfiltered rows are gone, and nothing offers more of a view that was never read.
    QCOMPARE(db->tableModel()->rowCount(), 0);
    // The rows are cleared but the column names stay, so the grid keeps its header while the
    // condition is being corrected.
    QCOMPARE(db->tableModel()->columns(), QStringList({ "id", "uuid", "name", "price" }));
    QVERIFY(!db->hasMore());
    QCOMPARE(db->totalRows(), -1);
    QVERIFY(db->loadFailed());
    // loadMore() continues a view that was read, and here there is none. It must not send the
    // faulty condition once more.
    db->loadMore();
    QVERIFY(nothingSent());
    QCOMPARE(db->message(), QStringLiteral("incomplete input")); // the table list says nothing of the view

    // The mended condition reads well, and the banner's old error goes.
    db->setFilters({}, true, QString(), QStringLiteral("id > 1"));
    QVERIFY(terminal->waitForRequests(2));
    requests = terminal->take();
    terminal->reply(requests.at(0),
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["id","uuid","name","price"],)"
                       R"("rows":[[2,"b","y",2]],"hasMore":false})"));
    terminal->reply(requests.at(1), QStringLiteral(R"j({"id":%1,"ok":true,"columns":["COUNT(*)"],"rows":[[1]]})j"));
    QVERIFY(QTest::qWaitFor([&] { return db->totalRows() == 1 && !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->tableModel()->rowCount(), 1);
    QVERIFY(!db->loadFailed());
    QCOMPARE(db->message(), QString());
    QVERIFY(!db->messageIsError());
}

void TestRemoteDb::filtersReachPageAndCount()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    // Values are given as typed. With a decimal comma "1,5" must reach the terminal as the number
    // 1.5, and the underscore in "a_b" must be escaped, because in LIKE a bare one matches any
    // character.
    const QVariantList conditions {
        QVariantMap { { "column", "price" }, { "op", "ge" }, { "value", "1,5" } },
        QVariantMap { { "column", "name" }, { "op", "startsWith" }, { "value", "a_b" } },
    };
    // With false the conditions are joined by OR. The user's own SQL is still added with AND, in
    // parentheses of its own, and a line break goes before the closing one; without it the "--
    // keep" comment would swallow the parenthesis.
    db->setFilters(conditions, false, QString(), QStringLiteral("id > 0 -- keep"));
    QVERIFY(db->filtered());
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    QCOMPARE(withoutId(requests.at(0)),
        parse(
            R"({"op":"db.query","db":"point","limit":200,"offset":0,"params":[1.5,"a\\_b%"],)"
            R"j("sql":"SELECT * FROM \"goods\" WHERE (\"price\" >= ? OR \"name\" LIKE ? ESCAPE '\\') AND (id > 0 -- keep\n)"})j"));
    // The count must carry the same WHERE and parameters as the page, or the total would describe
    // a different set of rows.
    QCOMPARE(withoutId(requests.at(1)),
        parse(
            R"({"op":"db.query","db":"point","limit":1,"offset":0,"params":[1.5,"a\\_b%"],)"
            R"j("sql":"SELECT COUNT(*) FROM \"goods\" WHERE (\"price\" >= ? OR \"name\" LIKE ? ESCAPE '\\') AND (id > 0 -- keep\n)"})j"));
    terminal->reply(requests.at(0), GoodsPage);
    terminal->reply(requests.at(1), CountThree);

    // Applying unchanged filters is no reason to read the table again.
    db->setFilters(conditions, false, QString(), QStringLiteral("id > 0 -- keep"));
    QVERIFY(nothingSent());

    db->setFilters({}, true, QString(), QString());
    QVERIFY(!db->filtered());
    // With no conditions, no search text and no SQL the WHERE must vanish completely. An empty one
    // would be a syntax error.
    QCOMPARE(terminal->next().value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT * FROM \"goods\""));
}

void TestRemoteDb::batchSaveOneSavedOneMissing()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    RemoteDbModel *model = db->tableModel();
    QVERIFY(model->setCell(0, 2, QStringLiteral("Батон")));
    // Input is converted on the way in: "13,5" becomes the number 13.5, and the word NULL becomes
    // a JSON null, here even in a column the schema marks as notnull.
    QVERIFY(model->setCell(2, 3, QStringLiteral("13,5")));
    QVERIFY(model->setCell(2, 1, QStringLiteral("NULL")));

    CheckedSpy busy(db.get(), &RemoteDb::busyChanged);
    db->applyEdits();
    // saving() is true as soon as applyEdits() returns, before the terminal has seen anything.
    // batchPreconditions relies on this to test that a second save is refused.
    QVERIFY(db->saving());
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    // Each edited row becomes one request holding its key and just the cells that were changed.
    // Row 1 has no edits and is not sent.
    QCOMPARE(withoutId(requests.at(0)),
        parse(R"({"op":"db.updateRow","db":"point","table":"goods",)"
              R"("pk":{"id":1},"values":{"name":"Батон"},"sync":false})"));
    QCOMPARE(withoutId(requests.at(1)),
        parse(R"({"op":"db.updateRow","db":"point","table":"goods",)"
              R"("pk":{"id":3},"values":{"uuid":null,"price":13.5},"sync":false})"));

    // Out of order: the second row's reply first; it no longer exists on the terminal.
    terminal->reply(requests.at(1), QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":0})"));
    // A row gets its result as soon as its own reply is in, while saving() stays true until the
    // last one. Zero affected rows counts as a failure even though the reply says ok.
    QVERIFY(QTest::qWaitFor([&] { return model->rowState(2) == RemoteDbModel::RowFailed; }, TestWait::Timeout));
    QVERIFY(db->saving());
    terminal->reply(requests.at(0), QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));

    // Rows are numbered from 1 for the user, so row index 2 appears as "Строка 3". One failure
    // makes the whole message an error although another row was saved.
    QCOMPARE(db->message(), QStringLiteral("Сохранено строк: 1, не сохранено: 1\nСтрока 3: ") + NotFoundRow);
    QVERIFY(db->messageIsError());
    QCOMPARE(model->rowState(0), int(RemoteDbModel::RowClean));
    QCOMPARE(model->cell(0, 2).value(QStringLiteral("text")).toString(), QStringLiteral("Батон"));
    QCOMPARE(model->rowState(2), int(RemoteDbModel::RowFailed));
    QCOMPARE(model->rowError(2), NotFoundRow);
    // A failed row keeps its edits so that they can be corrected or sent again, whereas the saved
    // row becomes clean and shows its new value as the loaded one.
    QCOMPARE(model->rowEdits(2), parse(R"({"uuid":null,"price":13.5})"));
    QVERIFY(!db->busy());
}

// Sync is requested only if three things hold together: the setting is on, the schema reports
// hasUuid, and the database is "point". The first row meets all three, and each other row breaks
// one of them.
void TestRemoteDb::batchMessageAndSyncFlag_data()
{
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<bool>("hasUuid");
    QTest::addColumn<bool>("syncOn");
    QTest::addColumn<bool>("sync");
    QTest::addRow("point, uuid, sync on") << "point" << true << true << true;
    QTest::addRow("point, uuid, sync off") << "point" << true << false << false;
    QTest::addRow("point without uuid") << "point" << false << true << false;
    QTest::addRow("logs never syncs") << "logs" << true << true << false;
}

void TestRemoteDb::batchMessageAndSyncFlag()
{
    QFETCH(QString, dbName);
    QFETCH(bool, hasUuid);
    QFETCH(bool, syncOn);
    QFETCH(bool, sync);

    db->setSyncEdits(syncOn);
    db->setDb(dbName);
    db->setWriteMode(true);
    QVERIFY(attachAndAnswerTables(TablesPoint, dbName));
    // No table is open yet, so there is no schema that could allow syncing, whatever the setting
    // says.
    QCOMPARE(db->canSync(), false);
    db->openTable(QStringLiteral("goods"));
    const QJsonObject schema = terminal->next();
    QCOMPARE(schema.value(QStringLiteral("db")).toString(), dbName);
    // Just the flag is switched; the uuid column stays in the list of columns. The test thus pins
    // that hasUuid decides and not the presence of a column with that name.
    QString schemaText = GoodsSchema;
    if (!hasUuid)
        schemaText.replace(QLatin1String("\"hasUuid\":true"), QLatin1String("\"hasUuid\":false"));
    terminal->reply(schema, schemaText);
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> page = terminal->take();
    terminal->reply(page.at(0), GoodsPage);
    terminal->reply(page.at(1), CountThree);
    QVERIFY(QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 3; }, TestWait::Timeout));
    QCOMPARE(db->canSync(), hasUuid && dbName == QLatin1String("point"));

    for (int row = 0; row < 3; ++row)
        QVERIFY(db->tableModel()->setCell(row, 3, QString::number(row + 100)));
    db->applyEdits();
    QVERIFY(terminal->waitForRequests(3));
    const QList<QJsonObject> updates = terminal->take();
    for (const QJsonObject &update : updates) {
        QCOMPARE(update.value(QStringLiteral("sync")).toBool(), sync);
        terminal->reply(update, QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    }
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));
    // The wording must tell the user whether the change leaves the terminal, so it follows the
    // flag that was sent and not the setting alone. For "logs" with the setting on, it still says
    // there is no sync.
    QCOMPARE(db->message(),
        sync ? QStringLiteral("Сохранено строк: 3, изменения отправлены в синхронизацию")
             : QStringLiteral("Сохранено строк: 3 (только на терминале, без синхронизации)"));
    QVERIFY(!db->messageIsError());
    QVERIFY(!db->tableModel()->hasEdits());
}

void TestRemoteDb::batchPreconditions()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    // With no edits nothing may be sent. This is proved a few lines below, where the next request
    // to arrive is already the update of row 1.
    db->applyEdits(); // no edits
    QVERIFY(db->tableModel()->setCell(1, 2, QStringLiteral("x")));
    db->applyEdits();
    const QJsonObject first = terminal->next();
    QCOMPARE(first.value(QStringLiteral("op")).toString(), QStringLiteral("db.updateRow"));
    // Editing stays possible while a save is running. The new edit is not added to the running
    // batch; it waits until write mode is switched off, which drops it.
    QVERIFY(db->tableModel()->setCell(0, 2, QStringLiteral("y")));
    db->applyEdits(); // a save is running
    db->deleteRow(0); // so is this refused
    QVERIFY(nothingSent());
    terminal->reply(first, QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));

    db->setWriteMode(false);
    QVERIFY(!db->tableModel()->hasEdits());
    db->applyEdits();
    QVERIFY(nothingSent());
}

void TestRemoteDb::batchLostChannel()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    QVERIFY(db->tableModel()->setCell(0, 2, QStringLiteral("a")));
    QVERIFY(db->tableModel()->setCell(1, 2, QStringLiteral("b")));
    db->applyEdits();
    QVERIFY(terminal->waitForRequests(2));
    // Both updates are taken but left unanswered, so it is the lost channel that has to end them.
    terminal->take();
    terminal->detach();
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));
    // The channel fails its requests in no particular order; the lines follow the replies.
    QStringList lines = db->message().split(QLatin1Char('\n'));
    // The first line is the summary and keeps its place; only the lines for the rows are sorted.
    // Both carry the same error, so their order depends on the row number alone.
    std::sort(lines.begin() + 1, lines.end());
    QCOMPARE(lines,
        QStringList({ QStringLiteral("Сохранено строк: 0, не сохранено: 2"),
            QStringLiteral("Строка 1: ") + NotConnected, QStringLiteral("Строка 2: ") + NotConnected }));
    QVERIFY(db->messageIsError());
    QCOMPARE(db->tableModel()->rowState(0), int(RemoteDbModel::RowFailed));
    // The edits survive the lost connection, which is what lets the second applyEdits() below try
    // the same two rows again.
    QCOMPARE(db->tableModel()->rowEdits(1), parse(R"({"name":"b"})"));

    // Not ready at all: every row fails at once, before applyEdits returns.
    db->applyEdits();
    QVERIFY(!db->saving());
    QVERIFY(!db->busy());
    // The rows now fail one after another inside the call, so their order is fixed and no sorting
    // is needed. A single arg() fills both places marked %1.
    QCOMPARE(db->message(),
        QStringLiteral("Сохранено строк: 0, не сохранено: 2\nСтрока 1: %1\nСтрока 2: %1").arg(NotConnected));
}

void TestRemoteDb::batchAfterReloadCountsButLeavesModel()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    QVERIFY(db->tableModel()->setCell(0, 2, QStringLiteral("a")));
    db->applyEdits();
    const QJsonObject update = terminal->next();
    // The reload starts a new view while the update is still out. Its page is not answered yet, so
    // the model still shows the old rows when the update fails.
    db->reload();
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> reload = terminal->take();
    terminal->reply(update, QStringLiteral(R"({"id":%1,"ok":false,"error":"UNIQUE constraint failed"})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));
    // The outcome is still reported, since the user asked for the save and must learn that it
    // failed, even if the row on screen can no longer be tied to it.
    QCOMPARE(db->message(), QStringLiteral("Сохранено строк: 0, не сохранено: 1\nСтрока 1: UNIQUE constraint failed"));
    // The reply belonged to the previous view: the row is not marked.
    QCOMPARE(db->tableModel()->rowState(0), int(RemoteDbModel::RowEdited));
    terminal->reply(reload.at(0), GoodsPage);
    terminal->reply(reload.at(1), CountThree);
}

void TestRemoteDb::deleteOutcomes_data()
{
    QTest::addColumn<QString>("countReply");
    QTest::addColumn<QString>("deleteReply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<qint64>("totalAfter");

    const QString deleted = QStringLiteral("Строка удалена (только на терминале, без синхронизации)");
    const QString ok1 = QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})");
    // A deletion lowers the total that the terminal counted, not the number of loaded rows: 3
    // becomes 2 here, while in the next row a count of 1 becomes 0 although two rows remain in the
    // grid.
    QTest::addRow("counted three") << QString(CountThree) << ok1 << deleted << false << 2 << qint64(2);
    QTest::addRow("counted one") << QStringLiteral(
        R"j({"id":%1,"ok":true,"columns":["COUNT(*)"],"rows":[[1]],"hasMore":false})j")
                                 << ok1 << deleted << false << 2 << qint64(0);
    // An unknown total must stay -1. Taking one off it would give -2, which means nothing.
    QTest::addRow("count failed stays unknown")
        << QStringLiteral(R"({"id":%1,"ok":false,"error":"busy"})") << ok1 << deleted << false << 2 << qint64(-1);
    // Zero affected rows is reported as an error, and both the row and the total stay as they
    // were. The row is left in place so that the user can reload and look.
    QTest::addRow("already gone") << QString(CountThree) << QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":0})")
                                  << "Строка не найдена — возможно, её уже удалили на терминале" << true << 3
                                  << qint64(3);
    QTest::addRow("refused") << QString(CountThree)
                             << QStringLiteral(R"({"id":%1,"ok":false,"error":"FOREIGN KEY constraint failed"})")
                             << "FOREIGN KEY constraint failed" << true << 3 << qint64(3);
}

void TestRemoteDb::deleteOutcomes()
{
    QFETCH(QString, countReply);
    QFETCH(QString, deleteReply);
    QFETCH(QString, message);
    QFETCH(bool, isError);
    QFETCH(int, rowsAfter);
    QFETCH(qint64, totalAfter);

    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods(countReply));
    QCOMPARE(db->message(), QString()); // a failed count is silent
    // An edit on the row below the deleted one: if edits were kept by row index, it would end up
    // on the wrong row or be lost once the rows move up.
    QVERIFY(db->tableModel()->setCell(2, 2, QStringLiteral("edited")));
    db->deleteRow(1);
    // A deletion makes the facade busy but does not count as a save, so applyEdits() is still
    // allowed while it runs. deleteWhileSaveInFlightKeepsRowsApart builds on this.
    QVERIFY(!db->saving());
    QVERIFY(db->busy());
    const QJsonObject request = terminal->next();
    // Row index 1 is the row with id 2: the terminal gets the key, not the position in the grid.
    QCOMPARE(withoutId(request), parse(R"({"op":"db.deleteRow","db":"point","table":"goods","pk":{"id":2}})"));
    terminal->reply(request, deleteReply);
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->message(), message);
    QCOMPARE(db->messageIsError(), isError);
    QCOMPARE(db->tableModel()->rowCount(), rowsAfter);
    QCOMPARE(db->totalRows(), totalAfter);
    // The edit of the row after the deleted one moved with it.
    QCOMPARE(db->tableModel()->rowEdits(rowsAfter == 2 ? 1 : 2), parse(R"({"name":"edited"})"));
}

void TestRemoteDb::deleteRefusals()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    db->deleteRow(0); // write mode off
    db->setWriteMode(true);
    // The limits of the range: -1 lies just before the first row, and 3 is one past the last of
    // three rows. Both must be refused even in write mode.
    db->deleteRow(-1);
    db->deleteRow(3);
    QVERIFY(nothingSent());
}

void TestRemoteDb::deleteWhileSaveInFlightKeepsRowsApart()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    RemoteDbModel *model = db->tableModel();
    // The deletion has to start first. In the reverse order it would be refused, because
    // deleteRow() does nothing while a save is running.
    db->deleteRow(0);
    const QJsonObject deletion = terminal->next();
    QVERIFY(model->setCell(2, 2, QStringLiteral("Кефир")));
    db->applyEdits();
    const QJsonObject update = terminal->next();
    // The update names id 3, the row at index 2 at this moment. By the time its reply comes, that
    // row is at index 1.
    QCOMPARE(update.value(QStringLiteral("pk")).toObject(), parse(R"({"id":3})"));

    // The deletion lands first: the saved row is now the second one.
    terminal->reply(deletion, QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    QVERIFY(QTest::qWaitFor([&] { return model->rowCount() == 2; }, TestWait::Timeout));
    terminal->reply(update, QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QVERIFY(!model->hasEdits());
    // The reply must find its row by something other than the index at sending, which is now past
    // the end of the model. The new name belongs on the row with id 3, and "Молоко", id 2, must be
    // left alone.
    QCOMPARE(model->loadedValue(1, QStringLiteral("name")).toString(), QStringLiteral("Кефир"));
    QCOMPARE(model->loadedValue(0, QStringLiteral("name")).toString(), QStringLiteral("Молоко"));
    QCOMPARE(db->message(), QStringLiteral("Сохранено строк: 1 (только на терминале, без синхронизации)"));
}

void TestRemoteDb::noWriteWithoutWholeKey_data()
{
    QTest::addColumn<QString>("schema"); // a reply, or an error
    QTest::addColumn<QString>("page"); // "columns" and "rows" of the first page
    QTest::addColumn<QString>("reason");

    // Key (b, a), declared in that order.
    const QString composite = QStringLiteral(R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":false,"columns":[)"
                                             R"({"name":"qty","type":"INTEGER","pk":0,"notnull":false},)"
                                             R"({"name":"b","type":"INTEGER","pk":1,"notnull":true},)"
                                             R"({"name":"a","type":"INTEGER","pk":2,"notnull":true}]})");
    // Two different refusals: here the key columns themselves are unknown, while the next text
    // names the key columns that have no value in this row.
    const QString noKey = QStringLiteral("ключ таблицы неизвестен — строку нельзя однозначно найти на терминале");
    const QString noA = QStringLiteral("нет значения ключа «a» — строку нельзя однозначно найти на терминале");
    // In these rows b is 0, which is a proper key value. A check that treated zero as missing
    // would wrongly name «b» in the reason too.
    QTest::addRow("schema failed, key unknown")
        << QStringLiteral(R"({"id":%1,"ok":false,"error":"database is locked"})")
        << R"("columns":["qty","b","a"],"rows":[[5,0,1]])" << noKey;
    // The row holds two values for three columns, so a, the last column, has none. That must count
    // as a missing key value and not as a NULL to search for.
    QTest::addRow("row shorter than its columns") << composite << R"("columns":["qty","b","a"],"rows":[[5,0]])" << noA;
    QTest::addRow("key column not in the page") << composite << R"("columns":["qty","b"],"rows":[[5,0]])" << noA;
    QTest::addRow("NULL key value") << composite << R"("columns":["qty","b","a"],"rows":[[5,0,null]])" << noA;
    // The missing columns are listed in key order, first b with pk 1 and then a with pk 2.
    QTest::addRow("both key values missing")
        << composite << R"("columns":["qty"],"rows":[[5]])"
        << QStringLiteral("нет значения ключа «b», «a» — строку нельзя однозначно найти на терминале");
}

void TestRemoteDb::noWriteWithoutWholeKey()
{
    QFETCH(QString, schema);
    QFETCH(QString, page);
    QFETCH(QString, reason);

    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    db->openTable(QStringLiteral("t"));
    terminal->reply(terminal->next(), schema);
    // Depending on the data row, either the schema fails and the facade falls idle, or it succeeds
    // and two requests appear. Waiting for one of these covers both without a fixed delay.
    QVERIFY(QTest::qWaitFor([&] { return !db->busy() || terminal->pendingCount() >= 2; }, TestWait::Timeout));
    if (db->columns().isEmpty())
        db->reload(); // the schema failed: the rows can still be read for viewing
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    // The page text is joined in with + and not with arg(), so %1 stays free for the request id.
    terminal->reply(
        requests.at(0), QStringLiteral(R"({"id":%1,"ok":true,)") + page + QStringLiteral(R"(,"hasMore":false})"));
    terminal->reply(requests.at(1), CountThree);
    QVERIFY(QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 1 && !db->busy(); }, TestWait::Timeout));
    RemoteDbModel *model = db->tableModel();

    // Column 0 is qty in every data row, so the edit itself is valid and the refusal can only come
    // from the key.
    QVERIFY(model->setCell(0, 0, QStringLiteral("6")));
    db->applyEdits();
    // Read right after the call with no wait: a row without a whole key fails inside applyEdits().
    // An update with part of a key could hit several rows, so nothing is sent.
    QCOMPARE(db->message(), QStringLiteral("Сохранено строк: 0, не сохранено: 1\nСтрока 1: ") + reason);
    QVERIFY(db->messageIsError());
    QVERIFY(!db->saving());
    QCOMPARE(model->rowState(0), int(RemoteDbModel::RowFailed));
    QCOMPARE(model->rowError(0), reason);
    // The refused edit is kept, as after a failure on the terminal.
    QCOMPARE(model->rowEdits(0).value(QStringLiteral("qty")).toInteger(), 6);
    QVERIFY(nothingSent());

    // Deletion keeps the same rule with the same reason, and the row stays in the grid.
    db->deleteRow(0);
    QCOMPARE(db->message(), QStringLiteral("Строка 1 не удалена: ") + reason);
    QVERIFY(db->messageIsError());
    QCOMPARE(model->rowCount(), 1);
    QVERIFY(nothingSent());
}

void TestRemoteDb::batchSendsOnlyRowsWithWholeKey()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    db->openTable(QStringLiteral("t"));
    terminal->reply(terminal->next(),
        QStringLiteral(R"({"id":%1,"ok":true,"hasUuid":false,"withoutRowid":false,"columns":[)"
                       R"({"name":"a","type":"INTEGER","pk":2,"notnull":true},)"
                       R"({"name":"b","type":"INTEGER","pk":1,"notnull":true},)"
                       R"({"name":"qty","type":"INTEGER","pk":0,"notnull":false}]})"));
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    // In the first row a is NULL, so it cannot be found by key. The second has a = 1 and b = 0, a
    // whole key despite the zero.
    terminal->reply(requests.at(0),
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["a","b","qty"],"rows":[[null,0,5],[1,0,6]],"hasMore":false})"));
    terminal->reply(requests.at(1), CountThree);
    QVERIFY(QTest::qWaitFor([&] { return db->tableModel()->rowCount() == 2 && !db->busy(); }, TestWait::Timeout));
    RemoteDbModel *model = db->tableModel();
    QVERIFY(model->setCell(0, 2, QStringLiteral("50")));
    QVERIFY(model->setCell(1, 2, QStringLiteral("60")));

    db->applyEdits();
    // One unusable row does not hold back the batch: only the second row is sent, and the first is
    // already counted as failed when the final message is put together.
    const QJsonObject update = terminal->next();
    QCOMPARE(withoutId(update),
        parse(R"({"op":"db.updateRow","db":"point","table":"t","pk":{"b":0,"a":1},"values":{"qty":60},"sync":false})"));
    terminal->reply(update, QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->saving(); }, TestWait::Timeout));
    QCOMPARE(db->message(),
        QStringLiteral("Сохранено строк: 1, не сохранено: 1\nСтрока 1: нет значения ключа «a» — строку нельзя "
                       "однозначно найти на терминале"));
    QCOMPARE(model->rowState(0), int(RemoteDbModel::RowFailed));
    QCOMPARE(model->rowState(1), int(RemoteDbModel::RowClean));
    QVERIFY(nothingSent());
}

void TestRemoteDb::consoleRequests_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("writeMode");
    QTest::addColumn<QString>("expected");

    // The console asks for up to 1000 rows, against 200 for a page of the grid. A statement sent
    // by db.exec has no limit, since it returns a number of affected rows.
    const QString query
        = QStringLiteral(R"({"op":"db.query","db":"point","sql":%1,"params":[],"limit":1000,"offset":0})");
    const QString exec = QStringLiteral(R"({"op":"db.exec","db":"point","sql":%1,"params":[]})");
    // The text is sent just as typed, blanks included; the leading blanks must not stop it from
    // being recognised as a SELECT.
    QTest::addRow("select, write mode") << "  SELECT 1  " << true << query.arg(R"j("  SELECT 1  ")j");
    QTest::addRow("insert, write mode") << "INSERT INTO t VALUES (1)" << true
                                        << exec.arg(R"j("INSERT INTO t VALUES (1)")j");
    // Outside write mode the statement is not sent as db.exec. It goes as a query, and the answer
    // is left to the terminal.
    QTest::addRow("insert, read mode goes as a query")
        << "INSERT INTO t VALUES (1)" << false << query.arg(R"j("INSERT INTO t VALUES (1)")j");
    QTest::addRow("pragma assign, write mode")
        << "PRAGMA user_version = 2" << true << exec.arg(R"j("PRAGMA user_version = 2")j");
}

void TestRemoteDb::consoleRequests()
{
    QFETCH(QString, sql);
    QFETCH(bool, writeMode);
    QFETCH(QString, expected);
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(writeMode);
    // A statement of nothing but white space is ignored. That is proved by the next request being
    // the one for the real statement.
    db->runSql(QStringLiteral(" \n\t"));
    db->runSql(sql);
    const QJsonObject request = terminal->next();
    QCOMPARE(withoutId(request), parse(expected));
    terminal->reply(request, QStringLiteral(R"({"id":%1,"ok":false,"error":"near \"x\": syntax error"})"));
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("near \"x\": syntax error"));
    QVERIFY(db->messageIsError());
}

void TestRemoteDb::consoleResults()
{
    QVERIFY(attachAndAnswerTables());
    // Counts changes of the console grid. The count reaches 1 and 2 with the two results, a failed
    // statement adds nothing, and clearing makes it 3.
    CheckedSpy console(db.get(), &RemoteDb::consoleChanged);
    db->runSql(QStringLiteral("SELECT name, price FROM goods"));
    terminal->reply(terminal->next(),
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["name","price"],)"
                       R"("rows":[["a",1],["b",2.5]],"hasMore":false})"));
    QVERIFY(QTest::qWaitFor([&] { return console.size() == 1; }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("Строк: 2"));
    QVERIFY(!db->consoleHasMore());
    QCOMPARE(db->consoleModel()->columns(), QStringList({ "name", "price" }));
    // A query reply gives column names but no types, so the type is an empty string, unlike in the
    // table grid, where the schema supplies it.
    QCOMPARE(db->consoleModel()->columnType(1), QString());

    // A cut result: exactly the limit with more behind it.
    db->runSql(QStringLiteral("SELECT * FROM journal"));
    QJsonArray rows;
    // As many rows as the console's limit, together with hasMore set to true: the message must
    // then say that the first 1000 are shown, not give 1000 as the full number.
    for (int i = 0; i < 1000; ++i)
        rows.append(QJsonArray { i });
    terminal->reply(terminal->next(),
        QStringLiteral(R"({"id":%1,"ok":true,"columns":["n"],"rows":)")
            + QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))
            + QStringLiteral(R"(,"hasMore":true})"));
    QVERIFY(QTest::qWaitFor([&] { return console.size() == 2; }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("Показаны первые 1000 строк"));
    QVERIFY(db->consoleHasMore());
    QCOMPARE(db->consoleModel()->rowCount(), 1000);

    // A failure keeps the previous grid.
    db->runSql(QStringLiteral("SELECT nonsense"));
    terminal->reply(terminal->next(), QStringLiteral(R"({"id":%1,"ok":false,"error":"no such column: nonsense"})"));
    QVERIFY(QTest::qWaitFor([&] { return db->messageIsError(); }, TestWait::Timeout));
    QCOMPARE(db->consoleModel()->rowCount(), 1000);

    db->clearConsole();
    QCOMPARE(console.size(), 3);
    QCOMPARE(db->consoleModel()->rowCount(), 0);
    QVERIFY(!db->consoleHasMore());
}

void TestRemoteDb::consoleWriteRereads()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    db->setWriteMode(true);
    db->runSql(QStringLiteral("DELETE FROM goods WHERE id = 3"));
    terminal->reply(terminal->next(), QStringLiteral(R"({"id":%1,"ok":true,"rowsAffected":1})"));
    // A write may have changed any table, so the list with its row counts is read again, then the
    // page and count of the open table: three requests in this order.
    QVERIFY(terminal->waitForRequests(3));
    const QList<QJsonObject> after = terminal->take();
    // The number of changed rows must still be shown while the rereads are under way; starting
    // them must not clear the message.
    QCOMPARE(db->message(), QStringLiteral("Изменено строк: 1"));
    QVERIFY(!db->messageIsError());
    QCOMPARE(withoutId(after.at(0)), parse(R"({"op":"db.tables","db":"point"})"));
    QCOMPARE(after.at(1).value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT * FROM \"goods\""));
    QCOMPARE(after.at(2).value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT COUNT(*) FROM \"goods\""));
}

void TestRemoteDb::consoleShowsOnlyTheLatestStatement_data()
{
    QTest::addColumn<QString>("earlierReply");

    // Two rows against the one row of the later statement, so the row count shows at once if the
    // earlier result has replaced it.
    QTest::addRow("earlier result") << QStringLiteral(R"({"id":%1,"ok":true,"columns":["n"],"rows":[[1],[1]]})");
    QTest::addRow("earlier error") << QStringLiteral(R"({"id":%1,"ok":false,"error":"no such table: x"})");
}

void TestRemoteDb::consoleShowsOnlyTheLatestStatement()
{
    QFETCH(QString, earlierReply);
    QVERIFY(attachAndAnswerTables());
    db->runSql(QStringLiteral("SELECT 1"));
    const QJsonObject earlier = terminal->next();
    db->runSql(QStringLiteral("SELECT 2"));
    const QJsonObject latest = terminal->next();
    // The later statement is answered first. What counts is the order in which the statements were
    // run, not the order in which replies arrive.
    terminal->reply(latest, QStringLiteral(R"({"id":%1,"ok":true,"columns":["n"],"rows":[[2]],"hasMore":false})"));
    QVERIFY(QTest::qWaitFor([&] { return db->consoleModel()->rowCount() == 1; }, TestWait::Timeout));
    terminal->reply(earlier, earlierReply);
    // The outdated reply changes neither grid nor message, but it must still end its request, or
    // the facade would stay busy.
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QVERIFY(nothingSent());
    QCOMPARE(db->consoleModel()->rowCount(), 1);
    QCOMPARE(db->consoleModel()->cell(0, 0).value(QStringLiteral("text")).toString(), QStringLiteral("2"));
    QCOMPARE(db->message(), QStringLiteral("Строк: 1"));
    QVERIFY(!db->messageIsError());
}

void TestRemoteDb::backendSend()
{
    QVERIFY(attachAndAnswerTables());
    CheckedSpy messages(db.get(), &RemoteDb::messageChanged);
    db->sendToBackend();
    QCOMPARE(db->message(), QStringLiteral("Отправка БД на сервер…"));
    QJsonObject request = terminal->next();
    QCOMPARE(withoutId(request), parse(R"({"op":"db.sendToBackend"})"));
    terminal->reply(request, QStringLiteral(R"({"id":%1,"ok":true})"));
    // Each sending changes the message twice, first to the progress text and then to the outcome,
    // so the counts to wait for are 2 here and 4 after the second sending.
    QVERIFY(QTest::qWaitFor([&] { return messages.size() == 2; }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("БД и логи отправлены на сервер"));
    QVERIFY(!db->messageIsError());

    db->sendToBackend();
    terminal->reply(terminal->next(), QStringLiteral(R"({"id":%1,"ok":false,"error":"Сервер недоступен"})"));
    QVERIFY(QTest::qWaitFor([&] { return messages.size() == 4; }, TestWait::Timeout));
    QCOMPARE(db->message(), QStringLiteral("Сервер недоступен"));
    QVERIFY(db->messageIsError());
}

void TestRemoteDb::backendSendGivesFiveMinutes()
{
    ManualMonotonicClock clock;
    // The clock is set before the channel is opened, so the time limits run on it from the first
    // request. The test then needs no real waiting.
    db->setChannelClock(&clock);
    QVERIFY(attachAndAnswerTables());
    db->sendToBackend();
    QVERIFY(!terminal->next().isEmpty());
    // One millisecond short of five minutes, 299999 of 300000. The request must still be pending
    // here and end with the next millisecond, which fixes the limit exactly.
    clock.advance(299999);
    QVERIFY(db->busy());
    QCOMPARE(db->message(), QStringLiteral("Отправка БД на сервер…"));
    clock.advance(1);
    // Checked with no wait: advancing the clock fires the timers that are due before advance()
    // returns.
    QVERIFY(!db->busy());
    QCOMPARE(db->message(), QStringLiteral("Терминал не ответил"));
    QVERIFY(db->messageIsError());
    // A short request on the same clock ends after its 10 s as a silent terminal, while the
    // channel stays attached.
    db->runSql(QStringLiteral("SELECT 1"));
    QVERIFY(!terminal->next().isEmpty());
    clock.advance(10000);
    QCOMPARE(db->message(), QStringLiteral("Терминал не ответил вовремя"));
    QVERIFY(db->ready());
    db.reset(); // the channel's timers go before the clock
}

void TestRemoteDb::detachWithThreeRequestsPending()
{
    QVERIFY(attachAndAnswerTables());
    // The three requests are the schema, the table list and the console statement. One detach has
    // to end them all, or busy() would never become false.
    db->openTable(QStringLiteral("goods"));
    db->refreshTables();
    db->runSql(QStringLiteral("SELECT 1"));
    QVERIFY(terminal->waitForRequests(3));
    QVERIFY(db->busy());
    CheckedSpy busy(db.get(), &RemoteDb::busyChanged);
    terminal->detach();
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));
    QCOMPARE(db->message(), NotConnected);
    QVERIFY(db->messageIsError());
    // Losing the channel does not close the table, so the user keeps the place.
    QCOMPARE(db->table(), QStringLiteral("goods"));
}

void TestRemoteDb::notReadyRequestsFailAtOnce()
{
    CheckedSpy busy(db.get(), &RemoteDb::busyChanged);
    // open() was never called, so there is no channel. The error and the end of the request are
    // both seen before sendToBackend() returns.
    db->sendToBackend();
    QCOMPARE(db->message(), NotConnected);
    QVERIFY(db->messageIsError());
    QVERIFY(!db->busy());
    // busy() goes on and off again within the call, and each change is announced, hence two
    // signals.
    QCOMPARE(busy.size(), 2);

    db->openTable(QStringLiteral("goods"));
    QCOMPARE(db->table(), QStringLiteral("goods"));
    QCOMPARE(db->message(), NotConnected);
    // A table can be selected without a channel, but it must not be left looking as if its page
    // were still loading.
    QVERIFY(!db->loadingPage());
    QVERIFY(!db->busy());
}

void TestRemoteDb::writeModeOffDropsEdits()
{
    QVERIFY(attachAndAnswerTables());
    CheckedSpy writeSpy(db.get(), &RemoteDb::writeModeChanged);
    db->setWriteMode(true);
    db->setWriteMode(true);
    // The second call with the same value gives no signal.
    QCOMPARE(writeSpy.size(), 1);
    QVERIFY(openGoods());
    QVERIFY(db->tableModel()->setCell(0, 2, QStringLiteral("x")));
    db->setWriteMode(false);
    // Switching write mode off throws away the unsaved edits, and switching it on again does not
    // bring them back. Without write mode setCell() refuses new ones.
    QVERIFY(!db->tableModel()->hasEdits());
    QVERIFY(!db->tableModel()->setCell(0, 2, QStringLiteral("y")));
    db->setWriteMode(true);
    QVERIFY(!db->tableModel()->hasEdits());
    QVERIFY(db->tableModel()->cell(0, 2).value(QStringLiteral("isEditable")).toBool());
}

void TestRemoteDb::syncEditsPersists()
{
    CheckedSpy spy(db.get(), &RemoteDb::syncEditsChanged);
    QVERIFY(!db->syncEdits());
    db->setSyncEdits(false);
    // The flag is off by default, so setting it to false changes nothing and is not announced.
    QCOMPARE(spy.size(), 0);
    db->setSyncEdits(true);
    QCOMPARE(spy.size(), 1);
    QVERIFY(settings->syncDbEdits());
    // Comes before the file is opened by a separate QSettings object, which reads the flag back by
    // path and key name and so shows that it was really stored.
    settings->sync();
    QSettings file(dir->filePath(QStringLiteral("r.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("db/syncEdits")).toBool(), true);
    // Read live: a change made elsewhere shows at once.
    settings->setSyncDbEdits(false);
    QVERIFY(!db->syncEdits());
}

void TestRemoteDb::messageAlwaysNotifies()
{
    CheckedSpy spy(db.get(), &RemoteDb::messageChanged);
    db->clearMessage();
    db->clearMessage();
    // Unlike the other setters, the message notifies even if its text stays the same, so an equal
    // message set a second time is still noticed.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(db->message(), QString());
    QVERIFY(!db->messageIsError());
}

void TestRemoteDb::openWithEmptyUrlCloses()
{
    QVERIFY(attachAndAnswerTables());
    QVERIFY(openGoods());
    CheckedSpy tables(db.get(), &RemoteDb::tablesChanged);
    CheckedSpy table(db.get(), &RemoteDb::tableChanged);
    db->open(QUrl(), QString());
    // An empty address closes the channel within the call. Everything that came from the terminal
    // goes with it: list, table, rows, total and status.
    QVERIFY(!db->ready());
    QVERIFY(db->tables().isEmpty());
    QCOMPARE(tables.size(), 1);
    QCOMPARE(table.size(), 1);
    QCOMPARE(db->table(), QString());
    QCOMPARE(db->tableModel()->rowCount(), 0);
    QCOMPARE(db->totalRows(), -1);
    QCOMPARE(db->channelStatus(), QString());
}

void TestRemoteDb::downloadHandOffGuards()
{
    CheckedSpy messages(db.get(), &RemoteDb::messageChanged);
    // Neither call may put up a message or start the downloader: the first is given an address
    // that is not taken, and the second finds nothing to cancel.
    db->download(QUrl(QStringLiteral("https://example.invalid/folder")));
    db->cancelDownload();
    QCOMPARE(messages.size(), 0);
    QVERIFY(!db->downloader()->active());
}

// The filter bar and the grid call the facade from QML with plain script values.
void TestRemoteDb::calledFromQml()
{
    QVERIFY(attachAndAnswerTables());
    db->setWriteMode(true);
    QVERIFY(openGoods());
    QQmlEngine engine;
    // The engine gets a plain pointer to the facade. It is a local of this test and is gone before
    // cleanup() destroys db.
    engine.rootContext()->setContextProperty(QStringLiteral("remoteDb"), db.get());
    // A script error is written to the log and the result is then an invalid QVariant, so the
    // comparison around the call fails with its cause printed just above.
    auto evaluate = [&](const QString &script) {
        QQmlExpression expression(engine.rootContext(), nullptr, script);
        const QVariant result = expression.evaluate();
        if (expression.hasError())
            qWarning() << expression.error().toString();
        return result;
    };

    QCOMPARE(evaluate(QStringLiteral("remoteDb.columns[3].name + ' ' + remoteDb.columns[3].type")).toString(),
        QStringLiteral("price REAL"));
    QCOMPARE(evaluate(QStringLiteral("remoteDb.tableModel.rows")).toInt(), 3);
    QCOMPARE(evaluate(QStringLiteral("remoteDb.tables[1].rows")).toInt(), 7);
    QCOMPARE(evaluate(QStringLiteral("remoteDb.isReadSql('  select 1')")).toBool(), true);
    QCOMPARE(evaluate(QStringLiteral("remoteDb.totalRows")).toLongLong(), 3);

    // The inactive condition and the string 'junk' must both be skipped without an error. The
    // value '10' is compared as a number because price is REAL, and the blanks around the search
    // text b are cut off.
    evaluate(QStringLiteral("remoteDb.setFilters([{column: 'price', op: 'gt', value: '10'},"
                            " {column: 'name', op: 'eq', value: 'x', active: false}, 'junk'], false, ' b ', '')"));
    QVERIFY(evaluate(QStringLiteral("remoteDb.filtered")).toBool());
    QVERIFY(terminal->waitForRequests(2));
    const QList<QJsonObject> requests = terminal->take();
    const QString like = QStringLiteral(" LIKE ? ESCAPE '\\'");
    // The search covers all four columns joined with OR, so its pattern appears four times among
    // the parameters, after the 10 for price. The parentheses keep those ORs from undoing the
    // price condition.
    QCOMPARE(requests.at(0).value(QStringLiteral("sql")).toString(),
        QStringLiteral("SELECT * FROM \"goods\" WHERE \"price\" > ? AND (\"id\"") + like
            + QStringLiteral(" OR \"uuid\"") + like + QStringLiteral(" OR \"name\"") + like
            + QStringLiteral(" OR \"price\"") + like + QStringLiteral(")"));
    QCOMPARE(requests.at(0).value(QStringLiteral("params")).toArray(),
        QJsonArray({ 10, QStringLiteral("%b%"), QStringLiteral("%b%"), QStringLiteral("%b%"), QStringLiteral("%b%") }));
    terminal->reply(requests.at(0), GoodsPage);
    terminal->reply(requests.at(1), CountThree);
    QVERIFY(QTest::qWaitFor([&] { return !db->busy(); }, TestWait::Timeout));

    evaluate(QStringLiteral("remoteDb.sortBy(2)"));
    QCOMPARE(evaluate(QStringLiteral("remoteDb.orderBy")).toString(), QStringLiteral("name"));
    QVERIFY(terminal->waitForRequests(2));
    terminal->take();
    // Plain assignments in script must reach the property setters: the first is stored in the
    // settings, the second switches the database.
    evaluate(QStringLiteral("remoteDb.syncEdits = true; remoteDb.db = 'logs'"));
    QVERIFY(settings->syncDbEdits());
    QCOMPARE(db->db(), QStringLiteral("logs"));
}

// Provides main() with the application object and event loop that the waits need. The moc file is
// included below because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestRemoteDb)
#include "tst_remotedb.moc"
