// A terminal's table with one cell of hundreds of kilobytes to tens of megabytes holding no
// break opportunity, as a hostile or broken terminal may send (up to the data channel's
// 32 MiB message cap). For each size the cell is shown in the grid, clicked, shown in the
// record card, opened in the value window, paged there and copied; each step prints the
// longest stall of the event loop against 100 ms, the longest an operator should wait for
// the window to answer.
#include "databasewindow.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remotedbmodel.h"
#include "secretstore.h"
#include "simserver.h"
#include "threadedsim.h"
#include "videoreceiver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

constexpr double GoalMs = 100;

/// The longest interval between two turns of the event loop while it runs.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_max = 0;
        m_timer.start();
    }
    double stop()
    {
        tick();
        m_timer.stop();
        return m_max;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_max = std::max(m_max, double(now - m_last) / 1e6);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_max = 0;
};

/// Runs the loop until done() or the timeout, then a little longer for the frames that follow.
bool spin(const std::function<bool()> &done, int timeoutMs = 600000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

/// Starts action from inside the running loop, so that its cost shows as a gap.
double measure(GapMeter &meter, const std::function<void()> &action, const std::function<bool()> &done)
{
    meter.start();
    QTimer::singleShot(0, action);
    const bool ok = spin(done);
    const double gap = meter.stop();
    return ok ? gap : -1;
}

void print(qsizetype bytes, const char *step, double gapMs)
{
    if (gapMs < 0)
        std::printf("%9lld  %-28s  did not finish\n", (long long)bytes, step);
    else
        std::printf("%9lld  %-28s  %9.1f ms  %7.2f\n", (long long)bytes, step, gapMs, gapMs / GoalMs);
    std::fflush(stdout);
}

QString tableName(qsizetype bytes)
{
    return QStringLiteral("cell_%1k").arg(bytes / 1024);
}

QQuickItem *findItem(QQuickItem *under, const QString &name)
{
    if (under->objectName() == name)
        return under;
    for (QQuickItem *child : under->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

/// One table per size, each of one row whose "value" holds that many letters.
bool writeDatabase(const QString &folder, const QList<qsizetype> &sizes)
{
    QDir().mkpath(folder);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QDir(folder).filePath(QStringLiteral("point.db")).toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    bool ok = true;
    for (const qsizetype bytes : sizes) {
        const QByteArray create = QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, value TEXT, note TEXT)")
                                      .arg(tableName(bytes))
                                      .toUtf8();
        ok = ok && sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        // Letters only: no space, no hyphen, nothing a line may break at.
        QByteArray value(bytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes; ++i)
            value[i] = char('a' + i % 26);
        sqlite3_stmt *insert = nullptr;
        const QByteArray sql = QStringLiteral("INSERT INTO %1 VALUES (1, ?, 'short')").arg(tableName(bytes)).toUtf8();
        ok = ok && sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr) == SQLITE_OK
            && sqlite3_bind_text(insert, 1, value.constData(), int(value.size()), SQLITE_TRANSIENT) == SQLITE_OK
            && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QList<qsizetype> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toLongLong() * 1024;
    if (sizes.isEmpty())
        sizes = { 300 * 1024, 1024 * 1024, 4 * 1024 * 1024, 16 * 1024 * 1024, 30 * 1024 * 1024 };

    QTemporaryDir dir;
    if (!writeDatabase(dir.filePath(QStringLiteral("db/1234")), sizes)) {
        std::fprintf(stderr, "the sample database could not be written\n");
        return 1;
    }
    SimConfig config = ThreadedSim::terminalConfig();
    config.logsRows = 500;
    config.dbDir = dir.filePath(QStringLiteral("db"));
    ThreadedSim sim(config);
    if (!sim.started()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }

    ReceiverSettings settings(dir.filePath(QStringLiteral("bench.ini")), nullptr);
    settings.setServerUrl(sim.serverUrl());
    settings.setToken(config.token);
    VideoReceiver receiver(&settings);
    RemoteDb remoteDb(&settings);
    QQmlApplicationEngine engine;
    auto *window = loadDatabaseWindow(engine, &settings, &receiver, &remoteDb);
    if (!window || !QTest::qWaitForWindowExposed(window))
        return 1;
    QQuickItem *view = window->findChild<QQuickItem *>(QStringLiteral("view"));
    QQuickItem *grid = window->findChild<QQuickItem *>(QStringLiteral("grid"));
    QQuickItem *cardButton = window->findChild<QQuickItem *>(QStringLiteral("cardButton"));
    QObject *valueWindow = window->findChild<QObject *>(QStringLiteral("valueWindow"));
    if (!view || !grid || !cardButton || !valueWindow)
        return 1;
    RemoteDbModel *model = remoteDb.tableModel();
    GapMeter meter;
    receiver.connectVideo(QStringLiteral("1234"));
    if (!spin([&] { return remoteDb.ready() && remoteDb.tables().size() >= sizes.size(); }, 30000)) {
        std::fprintf(stderr, "the terminal did not attach\n");
        return 1;
    }

    std::printf("cell bytes  step                            longest gap  gap ms / 100\n");
    for (const qsizetype bytes : sizes) {
        cardButton->setProperty("checked", false);
        // From the request to the row in the grid: the reply's text and JSON are read on
        // the receiver's main thread too.
        print(bytes, "page received and shown",
            measure(
                meter, [&] { remoteDb.openTable(tableName(bytes)); },
                [&] { return remoteDb.table() == tableName(bytes) && model->rows() == 1 && !remoteDb.busy(); }));

        QQuickItem *cell = nullptr;
        spin([&] {
            for (QQuickItem *child : grid->property("contentItem").value<QQuickItem *>()->childItems()) {
                if (child->property("row").toInt() == 0 && child->property("column").toInt() == 1 && child->isVisible())
                    cell = child;
            }
            return cell != nullptr;
        });
        const QPoint at = cell->mapToScene(QPointF(20, cell->height() / 2)).toPoint();
        print(bytes, "cell clicked",
            measure(
                meter, [&] { QTest::mouseClick(window, Qt::LeftButton, {}, at); },
                [&] { return grid->property("currentColumn").toInt() == 1; }));

        print(bytes, "record card shown",
            measure(
                meter, [&] { cardButton->setProperty("checked", true); },
                [&] { return window->findChild<QQuickItem *>(QStringLiteral("recordPanel"))->isVisible(); }));

        print(bytes, "value window opened",
            measure(
                meter, [&] { QMetaObject::invokeMethod(view, "openValue", Q_ARG(QVariant, 0), Q_ARG(QVariant, 1)); },
                [&] { return valueWindow->property("visible").toBool(); }));

        auto *valueQuick = qobject_cast<QQuickWindow *>(valueWindow);
        QQuickItem *next
            = valueQuick ? findItem(valueQuick->contentItem(), QStringLiteral("nextPieceButton")) : nullptr;
        if (next && next->isVisible()) {
            print(bytes, "value window next piece",
                measure(
                    meter, [&] { QMetaObject::invokeMethod(next, "clicked"); }, [] { return true; }));
        }
        QQuickItem *wrap = valueQuick ? findItem(valueQuick->contentItem(), QStringLiteral("wrapBox")) : nullptr;
        if (wrap) {
            print(bytes, "value window wrap off",
                measure(
                    meter, [&] { wrap->setProperty("checked", false); }, [] { return true; }));
            wrap->setProperty("checked", true);
        }
        valueWindow->setProperty("visible", false);

        print(bytes, "cell copied",
            measure(
                meter, [&] { QMetaObject::invokeMethod(view, "copySelection"); }, [] { return true; }));
    }
    return 0;
}
