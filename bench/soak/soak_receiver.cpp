// Fault soak of the whole receiver against the simulator and a real mosquitto, on loopback
// only, for a bounded time (10 minutes unless --seconds says otherwise):
//  - screen session A over UDP with 10 % of the fragments lost and 10 % held back behind
//    the next one;
//  - screen session B over WebSocket whose video socket the server drops every 20 s;
//  - session A's data channel: its sender leaves and comes back, and a snapshot download
//    is cancelled as soon as its first chunk is in, then started again and completed;
//  - the point broker watching the simulator's devices while mosquitto is restarted.
// At the end it checks a live picture on both sessions, the table list, the device list,
// that no file is left half-written, and that resident memory after warm-up grew by less
// than 5 %. Exit code 0 when every check passed.
#include "memorysecretstore.h"
#include "mosquittobroker.h"
#include "pointbroker.h"
#include "processmemory.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remoteimageprovider.h"
#include "simpointdevices.h"
#include "simserver.h"
#include "videoreceiver.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>

namespace {

const QString UdpCode = QStringLiteral("5001");
const QString WsCode = QStringLiteral("5002");
const QString Connected = QStringLiteral("Подключено");
constexpr int Devices = 3;

bool intact(const QString &path)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    sqlite3_stmt *statement = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW
        && qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)), "ok") == 0;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

/// A picture that is still coming: the frame number moved during the last two seconds
/// and the provider holds a picture of the screen's size.
bool livePicture(VideoReceiver &receiver, const QSize &screen)
{
    const int before = receiver.frameNo();
    const bool moved = QTest::qWaitFor([&] { return receiver.frameNo() != before; }, 2000);
    QSize size;
    const QImage image = receiver.imageProvider()->requestImage(receiver.code(), &size, QSize());
    return moved && receiver.status() == Connected && image.size() == screen;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("How long the faults go on (default 600)."), QStringLiteral("n"), QStringLiteral("600"));
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = std::max(60, parser.value(secondsOption).toInt());
    // Memory is compared from the end of the warm-up: caches, pools and the first
    // download's buffers have been made by then.
    const int warmUpSeconds = std::max(30, seconds / 10);

    MosquittoBroker mosquitto;
    if (!mosquitto.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    QTemporaryDir work;
    SimConfig config;
    config.httpPort = 0;
    config.udpPort = 0;
    config.token = QStringLiteral("soak-token");
    config.screenSize = QSize(320, 200);
    config.fps = 10;
    config.loss = 0.10;
    config.reorder = 0.10;
    config.seed = 7;
    config.logsRows = 20000;
    config.dbDir = work.filePath(QStringLiteral("terminal"));
    config.senderAttachDelayMs = 100;
    config.senderReattachAfterMs = 3000;
    config.mqttPort = mosquitto.port();
    config.pointDomain = QStringLiteral("soak");
    config.pointId = 1;
    config.pointDevices = Devices;
    SimServer sim(config);
    if (!sim.start() || !sim.addRoom(UdpCode, QStringLiteral("udp"))
        || !sim.addRoom(WsCode, QStringLiteral("websocket"))) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    SimPointDevices devices(&sim, config);
    devices.start();

    QHash<QString, QString> secrets;
    ReceiverSettings settings(work.filePath(QStringLiteral("soak.ini")), std::make_unique<MemorySecretStore>(&secrets));
    settings.setServerUrl(sim.serverUrl());
    settings.setToken(config.token);
    settings.setUdpPort(sim.udpPort());
    settings.setMqttHost(QStringLiteral("127.0.0.1"));
    settings.setMqttPort(mosquitto.port());

    VideoReceiver udpSession(&settings);
    VideoReceiver wsSession(&settings);
    RemoteDb remoteDb(&settings);
    PointBroker pointBroker(&settings);
    QObject::connect(&udpSession, &VideoReceiver::dataUrlChanged, &remoteDb,
        [&] { remoteDb.open(udpSession.dataUrl(), udpSession.code()); });
    udpSession.connectVideo(UdpCode);
    wsSession.connectVideo(WsCode);
    pointBroker.watch(QStringLiteral("soak"), 1);

    const QString folder = work.filePath(QStringLiteral("downloads"));
    QDir().mkpath(folder);
    QSet<QString> saved; // paths of verified downloads
    int downloadsDone = 0, downloadsCancelled = 0, downloadsFailed = 0;
    bool cancelNext = true;
    QObject::connect(remoteDb.downloader(), &DbDownloader::progressChanged, &remoteDb, [&] {
        const double progress = remoteDb.downloader()->progress();
        if (cancelNext && remoteDb.downloader()->active() && progress > 0 && progress < 1) {
            cancelNext = false;
            remoteDb.cancelDownload();
        }
    });
    QObject::connect(remoteDb.downloader(), &DbDownloader::finished, &remoteDb, [&](bool ok, const QString &message) {
        if (ok) {
            ++downloadsDone;
            for (const QString &line : message.split(u'\n').mid(1))
                saved.insert(QDir::fromNativeSeparators(line));
        } else if (message == QStringLiteral("Загрузка отменена")) {
            ++downloadsCancelled;
        } else {
            ++downloadsFailed;
            std::printf("  download ended: %s\n", qPrintable(message));
        }
    });

    int videoDrops = 0, senderDetaches = 0, brokerRestarts = 0;
    // The faults: every 20 s the WebSocket video drops; in every minute the sender leaves at
    // 10 s, a download starts at 25 s (cancelled at its first chunk) and again at 30 s, and
    // the broker goes down at 45 s for 2 s. They stop 30 s before the end.
    QElapsedTimer clock;
    clock.start();
    const qint64 faultsEndMs = qint64(seconds - 30) * 1000;
    qint64 residentAfterWarmUp = -1, residentPeak = 0;
    int lastSecond = -1;
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const int second = int(clock.elapsed() / 1000);
        if (second == lastSecond)
            return;
        lastSecond = second;
        const qint64 resident = ProcessMemory::residentKiB();
        residentPeak = std::max(residentPeak, resident);
        if (second == warmUpSeconds)
            residentAfterWarmUp = resident;
        if (second % 60 == 0)
            std::printf("%4d s: resident %lld KiB; frames A %d, B %d; downloads %d done, %d cancelled, %d failed; "
                        "devices %lld; tables %lld\n",
                second, resident, udpSession.frameNo(), wsSession.frameNo(), downloadsDone, downloadsCancelled,
                downloadsFailed, qlonglong(pointBroker.devices().size()), qlonglong(remoteDb.tables().size()));
        std::fflush(stdout);
        if (clock.elapsed() >= faultsEndMs)
            return;
        if (second % 20 == 0 && second > 0 && sim.dropVideo(WsCode))
            ++videoDrops;
        const int inMinute = second % 60;
        if (inMinute == 10 && sim.room(UdpCode) && sim.room(UdpCode)->data().detachSender())
            ++senderDetaches;
        if (inMinute == 25 || inMinute == 30) {
            cancelNext = inMinute == 25;
            remoteDb.download(QUrl::fromLocalFile(folder));
        }
        if (inMinute == 45) {
            mosquitto.stop();
            ++brokerRestarts;
            QTimer::singleShot(2000, &app, [&] { mosquitto.start(); });
        }
    });
    tick.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    tick.stop();

    // The checks, each given time to settle: the last fault was 30 s ago.
    const bool pictureA = livePicture(udpSession, config.screenSize);
    const bool pictureB = livePicture(wsSession, config.screenSize);
    const bool tables = QTest::qWaitFor([&] { return remoteDb.ready() && !remoteDb.tables().isEmpty(); }, 10000);
    const bool deviceList
        = QTest::qWaitFor([&] { return pointBroker.ready() && pointBroker.devices().size() == Devices; }, 10000);
    const bool idle = QTest::qWaitFor([&] { return !remoteDb.downloader()->active(); }, 10000);
    QSet<QString> onDisk;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        onDisk.insert(QDir(folder).filePath(name));
    int damaged = 0;
    for (const QString &path : std::as_const(onDisk))
        damaged += intact(path) ? 0 : 1;
    const bool files = idle && onDisk == saved && damaged == 0 && downloadsDone > 0;
    const qint64 residentEnd = ProcessMemory::residentKiB();
    const double growth = residentAfterWarmUp > 0 ? double(residentEnd - residentAfterWarmUp) / residentAfterWarmUp : 1;
    const bool memory = growth < 0.05;

    std::printf("\nafter %d s: %d video drops, %d sender departures, %d broker restarts, %d downloads done, "
                "%d cancelled, %d failed otherwise\n",
        seconds, videoDrops, senderDetaches, brokerRestarts, downloadsDone, downloadsCancelled, downloadsFailed);
    std::printf("  live picture over UDP (10 %% loss, 10 %% reordering): %s (frame %d, status \"%s\")\n",
        pictureA ? "yes" : "NO", udpSession.frameNo(), qPrintable(udpSession.status()));
    std::printf("  live picture over WebSocket (drops every 20 s): %s (frame %d, status \"%s\")\n",
        pictureB ? "yes" : "NO", wsSession.frameNo(), qPrintable(wsSession.status()));
    std::printf("  table list: %s (%lld tables, channel \"%s\")\n", tables ? "yes" : "NO",
        qlonglong(remoteDb.tables().size()), qPrintable(remoteDb.channelStatus()));
    std::printf("  device list: %s (%lld devices, status \"%s\")\n", deviceList ? "yes" : "NO",
        qlonglong(pointBroker.devices().size()), qPrintable(pointBroker.status()));
    std::printf("  downloaded files: %lld on disk, %lld verified by their downloads, %d failing the integrity "
                "check: %s\n",
        qlonglong(onDisk.size()), qlonglong(saved.size()), damaged,
        files ? "none half-written" : "HALF-WRITTEN OR MISSING");
    std::printf("  resident memory: %lld KiB after %d s of warm-up, %lld KiB at the end, peak %lld KiB; growth "
                "%.2f %% (%.2f of the 5 %% limit): %s\n",
        residentAfterWarmUp, warmUpSeconds, residentEnd, residentPeak, growth * 100, growth / 0.05,
        memory ? "ok" : "TOO MUCH");
    const bool passed = pictureA && pictureB && tables && deviceList && files && memory;
    std::printf("soak %s\n", passed ? "passed" : "FAILED");
    remoteDb.close();
    pointBroker.stop();
    devices.stop();
    return passed ? 0 : 2;
}
