// The broker restarted 20 times while the receiver watches a point whose simulated
// devices reconnect by themselves. Each round: the connection is lost, the reconnect
// delay passes on a clock driven by hand, and the receiver must be ready again with the
// devices listed. At the end no connection, thread or timer may be left over and the status
// must read "no devices" or be empty with the list shown.

#include "manualmonotonicclock.h"
#include "mosquittobroker.h"
#include "pointbroker.h"
#include "receiversettings.h"
#include "secretstore.h"
#include "simpointdevices.h"
#include "simserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Runs the broker, the simulated devices and the watching PointBroker from one main(), which never
// calls exec(): Qt events are handled while waitFor waits, so every expected change is awaited
// through it. Mosquitto starts first because its port goes into both the simulator's config and
// the receiver's settings. Failed checks add to one counter and the run goes on, while a failed
// start ends it at once. The exit code is 0 for a pass, 1 when something did not start or become
// ready, and 2 for failed checks.
constexpr int Rounds = 20;
constexpr int DeviceCount = 3;
constexpr int WaitMs = 20000;

// Keeps the event loop turning until the condition holds; false means it still did not after
// WaitMs.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, WaitMs);
}

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files in /proc report size 0, so the text is read whole rather than by size. "Threads:" is 8
    // characters, so "Threads:\t7" gives 7.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must precede QGuiApplication, which loads the platform plugin in its constructor; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MosquittoBroker mosquitto;
    if (!mosquitto.start())
        return 1;

    SimConfig config;
    config.httpPort = 0;
    config.udpEnabled = false;
    config.mqttPort = mosquitto.port();
    config.pointDomain = QStringLiteral("soak");
    config.pointId = 1;
    config.pointDevices = DeviceCount;
    SimServer server(config);
    if (!server.start())
        return 1;
    SimPointDevices devices(&server, config);
    devices.start();

    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("soak.ini")), nullptr);
    settings.setMqttHost(QStringLiteral("127.0.0.1"));
    // Set once, like the simulator's copy, so reconnecting relies on mosquitto coming back on the
    // same port.
    settings.setMqttPort(mosquitto.port());
    ManualMonotonicClock clock;
    int failures = 0;
    {
        // The inner block destroys this broker before the final count of connections, and before
        // the clock and settings it was given.
        PointBroker broker(&settings, clock);
        broker.watch(QStringLiteral("soak"), 1);
        if (!waitFor([&] { return broker.ready() && broker.devices().size() == DeviceCount; })) {
            std::fprintf(stderr, "not ready at the start: %s\n", qPrintable(broker.status()));
            return 1;
        }
        // Taken once everything is connected, so threads serving the live connections belong to
        // the baseline.
        const int threadsAtStart = threadCount();
        std::printf("ready with %d devices; %d open connections, %d process threads\n", DeviceCount,
            MqttClient::activeConnections(), threadsAtStart);

        QElapsedTimer total;
        total.start();
        for (int round = 1; round <= Rounds; ++round) {
            mosquitto.stop();
            const bool lost = waitFor(
                [&] { return !broker.ready() && broker.status().endsWith(QStringLiteral("переподключение…")); });
            // Read without waiting: the list must already be empty when the loss shows in the
            // status.
            const bool cleared = broker.devices().isEmpty();
            if (!mosquitto.start())
                return 1;
            // Mosquitto is up again by now, so the attempt this releases has something to connect
            // to. No real time is spent on the delay.
            clock.advance(PointBroker::ReconnectDelayMs);
            const bool back = waitFor([&] { return broker.ready(); });
            // Waited for apart from ready(), since the devices return on their own and may be
            // listed later.
            const bool listed = waitFor([&] { return broker.devices().size() == DeviceCount; });
            const bool ok = lost && cleared && back && listed && broker.status().isEmpty();
            failures += ok ? 0 : 1;
            std::printf("round %2d: %s (lost %d, cleared %d, ready %d, listed %d, status \"%s\"), open connections %d, "
                        "process threads %d, broker timers running %d\n",
                round, ok ? "ok" : "FAILED", lost, cleared, back, listed, qPrintable(broker.status()),
                MqttClient::activeConnections(), threadCount(), clock.activeTimers());
        }
        // Finished connections are let go from the event loop shortly after; give them that time.
        const bool settled = waitFor([&] { return MqttClient::activeConnections() == 1 + DeviceCount; });
        const int threadsAtEnd = threadCount();
        const bool endState = broker.status() == QStringLiteral("Нет устройств точки на связи")
            || (broker.status().isEmpty() && broker.devices().size() == DeviceCount);
        std::printf(
            "after %d restarts in %.1f s: open connections %d (expected %d), process threads %d (at the start %d), "
            "broker timers %d of %d running, status \"%s\"\n",
            Rounds, double(total.elapsed()) / 1000.0, MqttClient::activeConnections(), 1 + DeviceCount, threadsAtEnd,
            threadsAtStart, clock.activeTimers(), clock.timers(), qPrintable(broker.status()));
        // Settled means 1 + 3 = 4 connections. Threads may drop below the baseline but not exceed
        // it, and after 20 reconnects there must still be exactly two timers, both idle.
        if (!settled || threadsAtEnd > threadsAtStart || clock.activeTimers() != 0 || clock.timers() != 2 || !endState)
            ++failures;
        broker.stop();
    }
    devices.stop();
    // Closing finishes through the event loop, so zero is awaited, not read once.
    const bool drained = waitFor([] { return MqttClient::activeConnections() == 0; });
    std::printf("after stopping everything: open connections %d\n", MqttClient::activeConnections());
    if (!drained)
        ++failures;
    std::printf("soak %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 2;
}
