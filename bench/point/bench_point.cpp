// 500 devices of one point announce themselves at once through a real mosquitto on
// loopback: how late a 1 ms timer on the main thread gets while the receiver lists them
// (goal: never more than 50 ms), and how long building the 500-entry device list takes
// (goal: under 5 ms). A listener reads the list on every change, as a caller of the
// devices property may; a third round shows the real point view, offscreen, bound to the
// broker's list model (goal: no stall over 25 ms). A last round lists the 500 retained
// presences with a fresh receiver and, side by side, has mosquitto_sub receive the same
// 500 messages (goal: the receiver within 1.5 times mosquitto_sub's time, median).

#include "mosquittobroker.h"
#include "pointbench.h"
#include "pointbroker.h"
#include "pollwait.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

constexpr int Devices = 500;
constexpr double StallGoalMs = 50.0;
constexpr double BuildGoalMs = 5.0;
constexpr double ShownStallGoalMs = 25.0;
constexpr double SubRatioGoal = 1.5;
constexpr int SideBySideRuns = 7;
constexpr int WaitMs = 30000;

QByteArray presence(int i)
{
    // Names in no particular order against their node ids, some Cyrillic, some Latin.
    const QString name = i % 2 ? QStringLiteral("Касса %1").arg((i * 7919) % Devices)
                               : QStringLiteral("Kiosk %1").arg((i * 104729) % Devices);
    return QStringLiteral(R"({"uuid":"pos-%1","name":"%2","type":"pos","version_code":"4.12.%1","is_master":%3})")
        .arg(i)
        .arg(name, i == 0 ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

/// Worst lateness of a 1 ms timer while it runs, in milliseconds.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worstNs = std::max(m_worstNs, now - m_last - 1000000);
            m_last = now;
        });
    }
    void start()
    {
        m_worstNs = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return double(m_worstNs) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
};

bool waitFor(const std::function<bool()> &condition)
{
    return pollUntil(condition, WaitMs);
}

struct Listing
{
    double stallMs = 0;
    double elapsedMs = 0;
    int reads = 0;
    double slowestReadMs = 0;
};

/// Watches the point and waits until every device is listed, reading the list on every
/// change the way a bound view does.
bool listAll(PointBroker &broker, const std::function<void()> &announce, Listing *result, bool readList = true)
{
    QMetaObject::Connection reader;
    if (readList)
        reader = QObject::connect(&broker, &PointBroker::devicesChanged, [&] {
            QElapsedTimer read;
            read.start();
            const int size = int(broker.devices().size());
            Q_UNUSED(size);
            result->slowestReadMs = std::max(result->slowestReadMs, double(read.nsecsElapsed()) / 1e6);
            ++result->reads;
        });
    StallProbe probe;
    QElapsedTimer elapsed;
    probe.start();
    elapsed.start();
    announce();
    const bool listed = waitFor([&] { return broker.deviceModel()->count() == Devices; });
    result->elapsedMs = double(elapsed.nsecsElapsed()) / 1e6;
    // A little longer, for anything the last message set off.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    result->stallMs = probe.stop();
    QObject::disconnect(reader);
    return listed;
}

void report(const char *what, const Listing &listing, double goalMs = StallGoalMs)
{
    std::printf("%-40s worst timer lateness %6.2f ms (%.2f of the %.0f ms goal), listed in %7.1f ms, "
                "%d list reads, slowest %.2f ms\n",
        what, listing.stallMs, listing.stallMs / goalMs, goalMs, listing.elapsedMs, listing.reads,
        listing.slowestReadMs);
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MosquittoBroker mosquitto;
    if (!mosquitto.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("bench.ini")), nullptr);
    settings.setMqttHost(QStringLiteral("127.0.0.1"));
    settings.setMqttPort(mosquitto.port());

    MqttClient devices;
    devices.setHostname(QStringLiteral("127.0.0.1"));
    devices.setPort(mosquitto.port());
    devices.setClientId(QStringLiteral("bench-devices"));
    devices.connectToHost();
    if (!waitFor([&] { return devices.state() == MqttClient::Connected; }))
        return 1;
    auto announceAll = [&](const char *point) {
        for (int i = 0; i < Devices; ++i)
            devices.publish(
                QStringLiteral("%1/presence/pos-%2").arg(QLatin1String(point)).arg(i), presence(i), 1, true);
    };

    // 1. Retained presence of 500 devices, all delivered the moment the receiver subscribes.
    announceAll("bench/point/1");
    int acked = 0;
    QObject::connect(&devices, &MqttClient::messageSent, [&] { ++acked; });
    if (!waitFor([&] { return acked >= Devices; }))
        return 1;
    PointBroker broker(&settings);
    Listing retained;
    if (!listAll(
            broker, [&] { broker.watch(QStringLiteral("bench"), 1); }, &retained)) {
        std::fprintf(stderr, "retained presence not listed: %s\n", qPrintable(broker.status()));
        return 1;
    }
    report("500 retained presences on subscribing", retained);

    // 2. 500 devices announcing while the receiver watches (the publishing runs on the
    //    same thread here, so its cost counts against the receiver too).
    broker.stop();
    Listing live;
    broker.watch(QStringLiteral("bench"), 2);
    if (!waitFor([&] { return broker.ready(); }))
        return 1;
    if (!listAll(
            broker, [&] { announceAll("bench/point/2"); }, &live)) {
        std::fprintf(stderr, "live presence not listed: %s\n", qPrintable(broker.status()));
        return 1;
    }
    report("500 live presences while watching", live);

    // 3. The same with the point view on screen, its list rebuilt on every change.
    broker.stop();
    QQuickView view;
    if (!showPointView(view, &settings, &broker))
        return 1;
    broker.watch(QStringLiteral("bench"), 3);
    if (!waitFor([&] { return broker.ready(); }))
        return 1;
    Listing shown;
    // The view reads the list model, not the devices property. The devices publish from a
    // thread of their own here, so that only the receiver's work is on this thread.
    QList<QPair<QString, QByteArray>> third;
    for (int i = 0; i < Devices; ++i)
        third.append({ QStringLiteral("bench/point/3/presence/pos-%1").arg(i), presence(i) });
    std::thread publisher;
    if (!listAll(
            broker,
            [&] { publisher = std::thread([&] { MosquittoBroker::publishRaw(mosquitto.port(), third, true); }); },
            &shown, false)) {
        std::fprintf(stderr, "presence not listed in the view: %s\n", qPrintable(broker.status()));
        return 1;
    }
    publisher.join();
    report("500 live presences, point view shown", shown, ShownStallGoalMs);

    // 4. Building the list of 500 entries, sorted by name, with busy texts.
    std::vector<double> builds;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer build;
        build.start();
        const QVariantList list = broker.devices();
        builds.push_back(double(build.nsecsElapsed()) / 1e6);
        if (list.size() != Devices)
            return 1;
    }
    std::sort(builds.begin(), builds.end());
    const double median = builds[builds.size() / 2];
    const double worst = builds.back();
    std::printf("%-40s median %.3f ms (%.2f of the 5 ms goal), worst %.3f ms (%.2f)\n", "devices with 500 entries",
        median, median / BuildGoalMs, worst, worst / BuildGoalMs);

    // 5. Side by side with mosquitto_sub: the 500 retained presences of round 1, from a fresh
    //    connection each time, runs alternating so both see the same machine.
    std::vector<double> receiverMs;
    std::vector<double> subMs;
    for (int run = 0; run < SideBySideRuns; ++run) {
        QProcess sub;
        QElapsedTimer subClock;
        subClock.start();
        sub.start(QStringLiteral("mosquitto_sub"),
            { QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                QString::number(mosquitto.port()), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                QStringLiteral("bench/point/1/presence/+"), QStringLiteral("-C"), QString::number(Devices) });
        if (!sub.waitForFinished(WaitMs) || sub.exitCode() != 0) {
            std::fprintf(stderr, "mosquitto_sub failed (package mosquitto-clients): %s\n",
                sub.readAllStandardError().constData());
            return 1;
        }
        subMs.push_back(double(subClock.nsecsElapsed()) / 1e6);
        if (sub.readAllStandardOutput().count('\n') != Devices)
            return 1;

        PointBroker fresh(&settings);
        QElapsedTimer receiverClock;
        receiverClock.start();
        fresh.watch(QStringLiteral("bench"), 1);
        if (!waitFor([&] { return fresh.deviceModel()->count() == Devices; }))
            return 1;
        receiverMs.push_back(double(receiverClock.nsecsElapsed()) / 1e6);
    }
    const double subRatio = medianOf(receiverMs) / medianOf(subMs);
    std::printf("%-40s receiver %.1f ms, mosquitto_sub %.1f ms (median of %d): %.2f times (%.2f of the %.1f goal)\n",
        "500 retained presences, side by side", medianOf(receiverMs), medianOf(subMs), SideBySideRuns, subRatio,
        subRatio / SubRatioGoal, SubRatioGoal);

    const bool met = retained.stallMs <= StallGoalMs && live.stallMs <= StallGoalMs && shown.stallMs <= ShownStallGoalMs
        && worst <= BuildGoalMs && subRatio <= SubRatioGoal;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return met ? 0 : 2;
}
