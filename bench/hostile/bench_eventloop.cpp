// How long a lying terminal can stop the receiver's event loop, and what it leaves in
// memory. The database facade, shown by the real database view in a window (offscreen
// unless a platform is set), talks over loopback to a hand-written terminal that runs on
// a thread of its own (so its own sending is not counted), which floods it with attaching
// and leaving, lists a million tables and answers the console with four million rows; then
// one keystroke in the table search. A 1 ms timer on the main thread records the longest
// gap between its ticks in each case; the figure is printed as a ratio to 100 ms, with the
// growth of resident memory.
#include "memorysecretstore.h"
#include "processmemory.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remotedbmodel.h"
#include "videoreceiver.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

constexpr double GoalMs = 100.0;
constexpr int WaitMs = 60000;

/// The longest time between two ticks of a 1 ms timer on this thread, beyond the interval.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last);
        return m_worst / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

/// The terminal behind the data channel, on its own thread: attaches at once, answers
/// "db.tables" and "db.query" with the texts set (with "%1" for the request id) and
/// sends floods of frames on request.
class LyingTerminal : public QObject
{
public:
    void start()
    {
        m_server = std::make_unique<QWebSocketServer>(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode);
        m_server->listen(QHostAddress::LocalHost, 0);
        port = m_server->serverPort();
        connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
            m_client.reset(m_server->nextPendingConnection());
            connect(m_client.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString op = request.value(QStringLiteral("op")).toString();
                const QString id = QString::number(request.value(QStringLiteral("id")).toInteger());
                if (op == QLatin1String("db.tables")) {
                    ++tableRequests;
                    m_client->sendTextMessage(QStringLiteral(R"({"id":)") + id + tables);
                } else if (op == QLatin1String("db.query")) {
                    m_client->sendTextMessage(QStringLiteral(R"({"id":)") + id + query);
                }
            });
            m_client->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
        });
    }
    void flood(int pairs)
    {
        for (int i = 0; i < pairs; ++i) {
            m_client->sendTextMessage(QStringLiteral(R"({"event":"sender_disconnected"})"));
            m_client->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
        }
        m_client->flush();
        floodSent = true;
    }
    void stop()
    {
        m_client.reset();
        m_server.reset();
    }

    std::atomic<quint16> port { 0 };
    std::atomic<int> tableRequests { 0 };
    std::atomic<bool> floodSent { false };
    // Set before the request that reads them is made; read on this thread only afterwards.
    QString tables = QStringLiteral(R"(,"ok":true,"tables":[{"name":"goods","rows":1}]})");
    QString query;

private:
    std::unique_ptr<QWebSocketServer> m_server;
    std::unique_ptr<QWebSocket> m_client;
};

struct Figures
{
    double worstMs = 0;
    qint64 residentKiB = 0;
    qint64 peakKiB = 0;
};

void print(const char *name, const Figures &f, const QString &extra = QString())
{
    std::printf("%-44s worst gap %8.1f ms, ratio to %.0f ms %6.2f; resident +%7.1f MiB, peak +%7.1f MiB%s\n", name,
        f.worstMs, GoalMs, f.worstMs / GoalMs, f.residentKiB / 1024.0, f.peakKiB / 1024.0,
        extra.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + extra));
}

template <typename Run, typename Done> Figures measure(Run run, Done done)
{
    GapMeter meter;
    const qint64 resident = ProcessMemory::residentKiB();
    const qint64 peak = ProcessMemory::peakRssKiB();
    meter.start();
    run();
    const bool finished = QTest::qWaitFor(done, WaitMs);
    Figures f;
    f.worstMs = meter.stopMs();
    f.residentKiB = ProcessMemory::residentKiB() - resident;
    f.peakKiB = ProcessMemory::peakRssKiB() - peak;
    if (!finished)
        std::fprintf(stderr, "case did not finish within %d ms\n", WaitMs);
    return f;
}

QString tableList(int count)
{
    QString text = QStringLiteral(R"(,"ok":true,"tables":[)");
    text.reserve(count * 32);
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(R"(%1{"name":"t%2","rows":%2})").arg(i ? QStringLiteral(",") : QString()).arg(i);
    return text + QStringLiteral("]}");
}

QString consoleRows(int count)
{
    QString text = QStringLiteral(R"(,"ok":true,"columns":["v"],"hasMore":false,"rows":[)");
    text.reserve(count * 4 + 64);
    for (int i = 0; i < count; ++i)
        text += i ? QStringLiteral(",[0]") : QStringLiteral("[0]");
    return text + QStringLiteral("]}");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QThread peerThread;
    LyingTerminal terminal;
    terminal.moveToThread(&peerThread);
    peerThread.start();
    QMetaObject::invokeMethod(
        &terminal, [&] { terminal.start(); }, Qt::BlockingQueuedConnection);

    QTemporaryDir dir;
    QHash<QString, QString> secrets;
    ReceiverSettings settings(dir.filePath(QStringLiteral("r.ini")), std::make_unique<MemorySecretStore>(&secrets));
    VideoReceiver receiver(&settings);
    RemoteDb db(&settings);

    // The database view as the operator has it; it is not told to follow the screen
    // session, so the channel stays as opened here.
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("settings"), &settings);
    engine.rootContext()->setContextProperty(QStringLiteral("receiver"), &receiver);
    engine.rootContext()->setContextProperty(QStringLiteral("remoteDb"), &db);
    engine.loadData(R"QML(
        import QtQuick
        import KordexReceiver
        Window {
            width: 1280
            height: 800
            visible: true
            DatabaseView { anchors.fill: parent }
        }
    )QML");
    auto *window
        = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto *search = window ? window->findChild<QQuickItem *>(QStringLiteral("tableSearch")) : nullptr;
    if (!search || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "the database view did not load\n");
        return 1;
    }

    QSignalSpy tablesChanged(&db, &RemoteDb::tablesChanged);
    db.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/receiver").arg(terminal.port.load())), QStringLiteral("1234"));
    if (!QTest::qWaitFor([&] { return db.ready() && !tablesChanged.isEmpty(); }, WaitMs)) {
        std::fprintf(stderr, "terminal never attached: %s\n", qPrintable(db.channelStatus()));
        return 1;
    }
    std::printf("event-loop gaps against a lying terminal (goal: no gap over %.0f ms)%s\n", GoalMs,
        ProcessMemory::Measurable ? "" : " - memory not measurable under the address sanitizer");

    {
        // 5,000 pairs of leaving and attaching, about 300 KB in all.
        QSignalSpy readyChanges(&db, &RemoteDb::readyChanged);
        const int before = terminal.tableRequests;
        int quiet = -1;
        const Figures f = measure([&] { QMetaObject::invokeMethod(&terminal, [&] { terminal.flood(5000); }); },
            [&] {
                // Done once the flood is out, the terminal is attached and nothing moves for 200 ms.
                if (!terminal.floodSent || !db.ready() || db.busy())
                    return false;
                const int now = int(readyChanges.count()) + terminal.tableRequests;
                if (now != quiet) {
                    quiet = now;
                    QTest::qWait(200);
                    return false;
                }
                return true;
            });
        print("presence flood, 5,000 pairs", f,
            QStringLiteral("%1 notices, %2 table-list requests")
                .arg(readyChanges.count())
                .arg(terminal.tableRequests - before));
    }

    {
        terminal.tables = tableList(1000000);
        std::printf("  (table list reply: %.1f MB)\n", terminal.tables.size() / 1e6);
        tablesChanged.clear();
        const Figures f = measure([&] { db.refreshTables(); }, [&] { return !tablesChanged.isEmpty() && !db.busy(); });
        print("table list of 1,000,000 tables", f,
            QStringLiteral("%1 listed; message \"%2\"").arg(db.tables().size()).arg(db.message()));
        // One keystroke in the table search over what is listed.
        const Figures k = measure(
            [&] { search->setProperty("text", QStringLiteral("t999")); }, [] { return QTest::qWait(100), true; });
        print("  then one search keystroke", k);
        search->setProperty("text", QString());
        terminal.tables = QStringLiteral(R"(,"ok":true,"tables":[]})");
    }

    {
        terminal.query = consoleRows(4000000);
        std::printf("  (console reply: %.1f MB)\n", terminal.query.size() / 1e6);
        QSignalSpy console(&db, &RemoteDb::consoleChanged);
        const Figures f = measure(
            [&] { db.runSql(QStringLiteral("SELECT v FROM big")); }, [&] { return !console.isEmpty() && !db.busy(); });
        print("console result of 4,000,000 rows", f,
            QStringLiteral("%1 rows kept; message \"%2\"").arg(db.consoleModel()->rowCount()).arg(db.message()));
        terminal.query.clear();
    }

    db.close();
    QMetaObject::invokeMethod(
        &terminal, [&] { terminal.stop(); }, Qt::BlockingQueuedConnection);
    peerThread.quit();
    peerThread.wait();
    return 0;
}
