// A presence storm: 1000 listed devices, then 100,000 presence updates (a hundred of each
// device) through a real mosquitto on loopback, written by a hand-made publisher on a
// thread of its own while the point view is shown offscreen. Prints the event loop's
// longest gaps from the storm's start to the end of the watch (goal: none over 100 ms) and
// how long after the storm the list shows every device's last update (goal: 2 s).
// Argument: seconds to keep watching after the list is current (default 10).

#include "mosquittobroker.h"
#include "pointbench.h"
#include "pointbroker.h"
#include "pollwait.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

constexpr int Devices = 1000;
constexpr int Rounds = 100;
constexpr double GapGoalMs = 100.0;
constexpr double CurrentGoalMs = 2000.0;
constexpr int WaitMs = 60000;
const QString Base = QStringLiteral("storm/point/1");

QByteArray presence(int device, int round)
{
    return QStringLiteral(
        R"({"uuid":"pos-%1","name":"Касса %2","type":"pos","version_code":"4.12.%3","is_master":false})")
        .arg(device)
        .arg((device * 7919) % Devices)
        .arg(round)
        .toUtf8();
}

QList<QPair<QString, QByteArray>> round(int r)
{
    QList<QPair<QString, QByteArray>> messages;
    for (int d = 0; d < Devices; ++d)
        messages.append({ Base + QStringLiteral("/presence/pos-%1").arg(d), presence(d, r) });
    return messages;
}

/// The event loop's gaps, seen by a 1 ms timer.
class GapProbe
{
public:
    GapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) {
                const double gapMs = double(now - m_last) / 1e6;
                m_worstMs = std::max(m_worstMs, gapMs);
                if (gapMs > GapGoalMs)
                    ++m_overGoal;
            }
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const { return m_worstMs; }
    int overGoal() const { return m_overGoal; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_worstMs = 0;
    int m_overGoal = 0;
};

bool waitFor(const std::function<bool()> &condition, int timeoutMs = WaitMs)
{
    return pollUntil(condition, timeoutMs);
}

/// True when every device is listed with the version of the given round.
bool current(PointDeviceModel *model, int r)
{
    if (model->count() != Devices)
        return false;
    const QString version = QStringLiteral("4.12.%1").arg(r);
    for (int row = 0; row < Devices; ++row) {
        if (model->index(row).data(PointDeviceModel::VersionRole).toString() != version)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int watchSeconds = argc > 1 ? std::max(0, atoi(argv[1])) : 10;
    MosquittoBroker mosquitto;
    if (!mosquitto.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("bench.ini")), nullptr);
    settings.setMqttHost(QStringLiteral("127.0.0.1"));
    settings.setMqttPort(mosquitto.port());
    PointBroker broker(&settings);

    QQuickView view;
    if (!showPointView(view, &settings, &broker))
        return 1;

    // The thousand devices, retained, listed before the storm.
    if (!MosquittoBroker::publishRaw(mosquitto.port(), round(0), true))
        return 1;
    broker.watch(QStringLiteral("storm"), 1);
    PointDeviceModel *model = broker.deviceModel();
    if (!waitFor([&] { return current(model, 0); })) {
        std::fprintf(stderr, "devices not listed: %s\n", qPrintable(broker.status()));
        return 1;
    }

    QList<QPair<QString, QByteArray>> storm;
    storm.reserve(Devices * Rounds);
    for (int r = 1; r <= Rounds; ++r)
        storm += round(r);
    std::atomic<bool> published { false };
    std::atomic<bool> publishedOk { false };
    std::atomic<qint64> stormNs { 0 };

    GapProbe probe;
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::thread publisher([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        publishedOk = MosquittoBroker::publishRaw(mosquitto.port(), storm);
        stormNs = elapsed.nsecsElapsed();
        published = true;
    });
    QElapsedTimer afterStorm;
    bool listedCurrent = waitFor([&] {
        if (!published)
            return false;
        if (!afterStorm.isValid())
            afterStorm.start();
        return current(model, Rounds);
    });
    const double currentMs = afterStorm.isValid() ? double(afterStorm.nsecsElapsed()) / 1e6 : -1;
    publisher.join();
    // The next stretch of the watch: nothing may still be working off the storm.
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < watchSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    listedCurrent = listedCurrent && current(model, Rounds);

    std::printf("%d presence updates for %d devices published in %.0f ms (%s)\n", Devices * Rounds, Devices,
        double(stormNs) / 1e6, publishedOk ? "all taken by the broker" : "PUBLISHER FAILED");
    std::printf("%-52s %8.1f ms (%.2f of the %.0f ms goal)\n", "list current after the storm ended", currentMs,
        currentMs / CurrentGoalMs, CurrentGoalMs);
    std::printf("%-52s %8.1f ms (%.2f of the %.0f ms goal), %d gaps over it in %.0f s\n",
        "longest event-loop gap, storm and watch after it", probe.worstMs(), probe.worstMs() / GapGoalMs, GapGoalMs,
        probe.overGoal(), double(sinceStart.elapsed()) / 1000);
    const bool met = publishedOk && listedCurrent && currentMs <= CurrentGoalMs && probe.worstMs() <= GapGoalMs;
    std::printf("goals %s\n", met ? "met" : (listedCurrent ? "NOT met" : "NOT met: the list missed last updates"));
    return met ? 0 : 2;
}
