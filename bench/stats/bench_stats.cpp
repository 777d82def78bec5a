// The live statistics read their counters once a second and note each swapped picture;
// together that must stay under 1 % of the main thread. A real session with the
// simulator (1280 × 800, 30 frames a second, over WebSocket and over UDP) feeds the
// counters, and every reading and every swap note is timed where it runs.
#include "receiverfixture.h"
#include "sessionstats.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double BudgetFraction = 0.01;
constexpr int RunMs = 6000;

struct Result
{
    double sampleUs = 0; // mean per reading
    double swapUs = 0; // mean per swap note
    double picturesPerSecond = 0;
    double fraction = 0; // of one second of the main thread
};

Result run(const QString &transport)
{
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    config.screenSize = QSize(1280, 800);
    config.fps = 30;
    ReceiverFixture fx(config);
    Result result;
    if (!fx.started)
        return result;
    VideoReceiver receiver(fx.settings.get());
    SessionStats stats;
    stats.setVideoReceiver(&receiver);
    if (!ReceiverFixture::startSession(receiver))
        return result;
    stats.setRunning(true);

    // The swap that would show each picture, timed as the window's frameSwapped would run it.
    qint64 swapNanos = 0;
    qint64 swaps = 0;
    QObject::connect(receiver.imageProvider(), &RemoteImageProvider::changeImage, &stats, [&] {
        QElapsedTimer timer;
        timer.start();
        stats.onFrameSwapped();
        swapNanos += timer.nsecsElapsed();
        ++swaps;
    });
    qint64 sampleNanos = 0;
    qint64 samples = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < RunMs) {
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        stats.sample();
        sampleNanos += timer.nsecsElapsed();
        ++samples;
    }
    result.sampleUs = samples ? double(sampleNanos) / double(samples) / 1000.0 : 0;
    result.swapUs = swaps ? double(swapNanos) / double(swaps) / 1000.0 : 0;
    result.picturesPerSecond = double(swaps) * 1000.0 / double(wall.elapsed());
    // One reading a second and a note per picture shown, at no fewer than a 60 Hz
    // display's pictures: the simulator's screen changes less often than a busy one.
    result.fraction = (result.sampleUs + std::max(result.picturesPerSecond, 60.0) * result.swapUs) / 1e6;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    bool ok = true;
    for (const QString transport : { QStringLiteral("websocket"), QStringLiteral("udp") }) {
        const Result r = run(transport);
        if (r.picturesPerSecond <= 0) {
            std::printf("statistics over %s: no pictures\n", qPrintable(transport));
            ok = false;
            continue;
        }
        std::printf("statistics over %s: reading %.2f us, swap note %.3f us at %.1f pictures/s; "
                    "at 60 pictures/s main thread %.5f %% of a second, ratio to %.0f %% %.4f\n",
            qPrintable(transport), r.sampleUs, r.swapUs, r.picturesPerSecond, r.fraction * 100, BudgetFraction * 100,
            r.fraction / BudgetFraction);
        ok = ok && r.fraction <= BudgetFraction;
    }
    std::printf("%s\n", ok ? "OK" : "BUDGET BREACHED");
    return ok ? 0 : 1;
}
