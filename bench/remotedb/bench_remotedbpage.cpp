// Time for one 200-row page of the 100 000-row journal, sorted by its indexed time column,
// to travel from the simulator's terminal over loopback into the table model, at the first
// page and at the last (offset 99 800), next to the same query run directly on the
// simulator's SQLite file in the same run. Also checks that paging to the end by loadMore
// never resets the model.
//
// Usage: bench-remotedbpage [passes]   (full paging passes for the last-page figure; default 3)
#include "eventloopwait.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "secretstore.h"
#include "simdatabase.h"
#include "simserver.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int WaitMs = 60000;
constexpr int Runs = 21;
constexpr double GoalMs = 16.0;
const QString PageSql = QStringLiteral("SELECT * FROM events ORDER BY \"ts\" LIMIT 200 OFFSET %1");

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The same page read straight from the file, every cell fetched as the terminal would.
double directPageMs(sqlite3 *db, int offset)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, PageSql.arg(offset).toUtf8().constData(), -1, &stmt, nullptr);
    int rows = 0;
    qint64 bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                bytes += sqlite3_column_bytes(stmt, c);
            else
                bytes += sqlite3_column_int64(stmt, c);
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (rows != 200)
        std::fprintf(stderr, "direct page at %d gave %d rows (%lld)\n", offset, rows, static_cast<long long>(bytes));
    return ms;
}

template <typename Done> bool runUntil(Done done)
{
    return waitUntil(done, WaitMs, 100);
}

bool waitIdle(RemoteDb &db)
{
    return runUntil([&] { return !db.busy(); });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    SimConfig config;
    config.httpPort = 0;
    config.udpEnabled = false;
    config.token = QStringLiteral("bench-token");
    config.senderAttachDelayMs = 10;
    config.rooms = { QStringLiteral("1234") };
    SimServer sim(config);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("r.ini")), nullptr);
    settings.setToken(config.token);
    RemoteDb db(&settings);
    db.open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/1234/data/receiver").arg(sim.httpPort())), QStringLiteral("1234"));
    if (!runUntil([&] { return db.ready() && !db.tables().isEmpty(); })) {
        std::fprintf(stderr, "no data channel: %s\n", qPrintable(db.channelStatus()));
        return 1;
    }
    db.setDb(QStringLiteral("logs"));
    waitIdle(db);
    db.openTable(QStringLiteral("events"));
    if (!runUntil([&] { return !db.busy() && db.totalRows() > 0; }))
        return 1;
    db.setSort(QStringLiteral("ts"), 1);
    waitIdle(db);
    if (db.totalRows() != 100000) {
        std::fprintf(stderr, "journal has %lld rows, 100000 expected\n", static_cast<long long>(db.totalRows()));
        return 1;
    }

    sqlite3 *direct = nullptr;
    const QString logsPath = sim.room(QStringLiteral("1234"))->data().database()->filePath(QStringLiteral("logs"));
    if (sqlite3_open_v2(logsPath.toUtf8().constData(), &direct, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(logsPath));
        return 1;
    }

    RemoteDbModel *model = db.tableModel();
    QElapsedTimer timer;

    // The first page: reload, until the page is in the model (the count travels in parallel).
    QList<double> firstE2e;
    QList<double> firstDirect;
    for (int run = 0; run < Runs; ++run) {
        bool arrived = false;
        const auto connection = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { arrived = true; });
        timer.start();
        db.reload();
        if (!runUntil([&] { return arrived; }))
            return 1;
        firstE2e.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
        waitIdle(db);
        firstDirect.append(directPageMs(direct, 0));
    }

    // Paging to the end, several times: the last loadMore asks for offset 99 800.
    SimDatabase *terminal = sim.room(QStringLiteral("1234"))->data().database();
    QList<double> lastTerminal;
    QList<double> lastE2e;
    QList<double> receiverShare; // end to end less the terminal's own query, pass by pass
    QList<double> lastDirect;
    int resets = 0;
    int pages = 0;
    double passMs = 0;
    for (int pass = 0; pass < passes; ++pass) {
        db.reload();
        waitIdle(db);
        const auto counter = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        QElapsedTimer whole;
        whole.start();
        while (db.hasMore()) {
            const int before = model->rowCount();
            if (before == 99800) {
                // The terminal's own share, with its page cache as warm as for the request
                // that follows at once: the simulator answering the same query in process.
                timer.start();
                terminal->query(QStringLiteral("logs"), QStringLiteral("SELECT * FROM \"events\" ORDER BY \"ts\""),
                    QJsonArray(), 200, 99800);
                lastTerminal.append(timer.nsecsElapsed() / 1e6);
            }
            timer.start();
            db.loadMore();
            if (!runUntil([&] { return model->rowCount() > before || !db.loadingPage(); }))
                return 1;
            const double ms = timer.nsecsElapsed() / 1e6;
            ++pages;
            if (before == 99800) {
                lastE2e.append(ms);
                receiverShare.append(ms - lastTerminal.last());
            }
            waitIdle(db);
        }
        passMs += whole.nsecsElapsed() / 1e6;
        QObject::disconnect(counter);
        if (model->rowCount() != 100000) {
            std::fprintf(stderr, "paging stopped at %d rows\n", model->rowCount());
            return 1;
        }
    }
    for (int run = 0; run < Runs; ++run)
        lastDirect.append(directPageMs(direct, 99800));
    sqlite3_close(direct);

    const double first = median(firstE2e);
    const double firstRef = median(firstDirect);
    const double last = median(lastE2e);
    const double lastRef = median(lastDirect);
    std::printf(
        "200-row page of 100000 journal rows sorted by ts (indexed), end to end over loopback into the model\n");
    std::printf("  offset     0: median %7.2f ms over %d runs; direct SQLite %6.2f ms; ratio to direct %6.1f; "
                "goal %.0f ms: %.2f of the goal\n",
        first, Runs, firstRef, firstRef > 0 ? first / firstRef : 0.0, GoalMs, first / GoalMs);
    std::printf("  offset 99800: median %7.2f ms over %d passes; direct SQLite %6.2f ms; ratio to direct %6.1f; "
                "goal %.0f ms: %.2f of the goal\n",
        last, int(lastE2e.size()), lastRef, lastRef > 0 ? last / lastRef : 0.0, GoalMs, last / GoalMs);
    const double terminalShare = median(lastTerminal);
    const double receiver = median(receiverShare);
    std::printf("  offset 99800: of which the simulator's own query %6.2f ms;"
                " the receiver and loopback %6.2f ms: %.2f of the goal\n",
        terminalShare, receiver, receiver / GoalMs);
    std::printf("loadMore to 100000 rows: %d pages in %d passes, %.0f ms a pass, model resets during paging: %d\n",
        pages, passes, passMs / passes, resets);
    return resets == 0 ? 0 : 2;
}
