// Feeds the capture item with mouse motion at 1000 Hz on the real clock, in bursts, and
// reports what leaves it: objects per second against the one-motion-per-33-ms ceiling,
// the main-thread cost of each Qt event, and whether each burst's last motion got out.

#include "eventmanager.h"
#include "remoteview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int BurstCount = 4;
constexpr int BurstMs = 1500;
constexpr int QuietMs = 150; // longer than the throttle and the pacing interval
constexpr double CeilingPerSecond = 1000.0 / EventManager::MoveInterval;
constexpr double CostTargetUs = 20.0;

const QRectF pictureRect(0, 218.75, 1000, 562.5);

struct Emitted
{
    qint64 atNs;
    QJsonObject object;
};

struct Result
{
    qint64 fed = 0;
    qint64 feedNs = 0; // time spent inside event delivery
    std::vector<qint64> costNs;
    qint64 burstNs = 0;
    qint64 fedInBursts = 0;
    // Per burst: motions that left while it lasted, less one, over the time from the
    // first of them to the last, so the rate is gaps per second and not off by one.
    qint64 motionGaps = 0;
    qint64 motionSpanNs = 0;
    // Gaps under 1 ms: after a press, the motion the pacing held back and the next
    // throttled one can leave back to back.
    qint64 pairs = 0;
    // Motions beyond what the rules allow in a burst: one per started 33 ms of the
    // burst's span from the throttle, plus, in a drag, the one the pacing after the
    // press held back, which may leave at any distance from the throttle's next one.
    qint64 excessMotions = 0;
    qint64 objects = 0;
    double minGapMs = 1e9;
    int lastDelivered = 0;
};

/// A point that keeps moving inside the picture, different for every step.
QPointF pathPoint(qint64 step)
{
    const auto t = double(step);
    return { 100.0 + std::fmod(t * 0.73, 800.0), 300.0 + std::fmod(t * 0.41, 400.0) };
}

void pumpUntil(const QElapsedTimer &clock, qint64 untilNs)
{
    while (clock.nsecsElapsed() < untilNs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    }
}

Result run(QQuickWindow &window, RemoteView &view, bool drag)
{
    Result result;
    std::vector<Emitted> emitted;
    QElapsedTimer clock;
    clock.start();
    const QMetaObject::Connection counting
        = QObject::connect(&view, &RemoteView::inputEvent, &view, [&](const QJsonObject &object) {
              emitted.push_back({ clock.nsecsElapsed(), object });
          });

    const auto deliver
        = [&](QEvent::Type type, const QPointF &position, Qt::MouseButton button, Qt::MouseButtons buttons) {
              QMouseEvent event(type, position, window.mapToGlobal(position), button, buttons, Qt::NoModifier);
              const qint64 before = clock.nsecsElapsed();
              QCoreApplication::sendEvent(&window, &event);
              const qint64 cost = clock.nsecsElapsed() - before;
              result.feedNs += cost;
              result.costNs.push_back(cost);
              ++result.fed;
          };

    qint64 step = 0;
    // Enter the view first, so that the bursts are plain hover moves.
    deliver(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton);
    pumpUntil(clock, clock.nsecsElapsed() + qint64(QuietMs) * 1000000);

    for (int burst = 0; burst < BurstCount; ++burst) {
        const Qt::MouseButtons held = drag ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(Qt::NoButton);
        if (drag)
            deliver(QEvent::MouseButtonPress, pathPoint(step), Qt::LeftButton, held);

        const size_t firstOfBurst = emitted.size();
        const qint64 start = clock.nsecsElapsed();
        qint64 fedInBurst = 0;
        QPointF last;
        while (true) {
            const qint64 now = clock.nsecsElapsed();
            if (now - start >= qint64(BurstMs) * 1000000)
                break;
            // Catch up if the loop fell behind: a 1000 Hz mouse does not wait.
            while (fedInBurst <= (now - start) / 1000000) {
                last = pathPoint(++step);
                deliver(QEvent::MouseMove, last, Qt::NoButton, held);
                ++fedInBurst;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::usleep(50);
        }
        const qint64 end = clock.nsecsElapsed();
        result.burstNs += end - start;
        result.fedInBursts += fedInBurst;
        qint64 first = -1;
        qint64 lastAt = -1;
        qint64 motions = 0;
        for (size_t i = firstOfBurst; i < emitted.size(); ++i) {
            if (emitted[i].object.value("type").toInt() != 5)
                continue;
            ++motions;
            if (first < 0) {
                first = emitted[i].atNs;
            } else if (emitted[i].atNs - lastAt < 1000000) {
                ++result.pairs;
            } else {
                ++result.motionGaps;
            }
            lastAt = emitted[i].atNs;
        }
        result.motionSpanNs += lastAt - first;
        const qint64 allowed = (lastAt - first) / (qint64(EventManager::MoveInterval) * 1000000) + 1 + (drag ? 1 : 0);
        result.excessMotions += std::max<qint64>(0, motions - allowed);

        pumpUntil(clock, end + qint64(QuietMs) * 1000000);

        // The last motion that left must be the last one fed.
        const QJsonObject expected {
            { "x", EventManager::normalizeCoordinate(last.x(), pictureRect.x(), pictureRect.width()) },
            { "y", EventManager::normalizeCoordinate(last.y(), pictureRect.y(), pictureRect.height()) }
        };
        for (auto it = emitted.rbegin(); it != emitted.rend(); ++it) {
            if (it->object.value("type").toInt() != 5)
                continue;
            if (it->object.value("x") == expected.value("x") && it->object.value("y") == expected.value("y"))
                ++result.lastDelivered;
            break;
        }

        if (drag) {
            deliver(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
            pumpUntil(clock, clock.nsecsElapsed() + qint64(QuietMs) * 1000000);
        }
    }

    qint64 previousMotion = -1;
    for (const Emitted &e : emitted) {
        if (e.object.value("type").toInt() != 5)
            continue;
        if (previousMotion >= 0 && e.atNs - previousMotion >= 1000000)
            result.minGapMs = std::min(result.minGapMs, (e.atNs - previousMotion) / 1e6);
        previousMotion = e.atNs;
    }
    result.objects = qint64(emitted.size());
    QObject::disconnect(counting);
    return result;
}

double percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[size_t(p * double(values.size() - 1))]);
}

bool report(const char *name, const Result &r)
{
    const double seconds = r.burstNs / 1e9;
    const double rate = r.motionGaps / (r.motionSpanNs / 1e9);
    const double meanUs = r.feedNs / 1e3 / double(r.fed);
    const double p99Us = percentile(r.costNs, 0.99) / 1e3;
    std::printf("%s\n", name);
    std::printf("  fed %lld Qt events (%.0f/s during %.2f s of bursts), %lld objects left in all\n", (long long)r.fed,
        r.fedInBursts / seconds, seconds, (long long)r.objects);
    std::printf("  motion objects during bursts: %.2f/s, ratio to the %.2f/s ceiling %.3f\n", rate, CeilingPerSecond,
        rate / CeilingPerSecond);
    std::printf("  shortest gap between motion objects: %.2f ms (throttle %d ms); back-to-back pairs: %lld\n",
        r.minGapMs, EventManager::MoveInterval, (long long)r.pairs);
    std::printf("  cost per Qt event: mean %.2f us, p99 %.2f us; ratio of the mean to %.0f us %.3f\n", meanUs, p99Us,
        CostTargetUs, meanUs / CostTargetUs);
    std::printf("  motions beyond one per %d ms (and the one the pacing held): %lld\n", EventManager::MoveInterval,
        (long long)r.excessMotions);
    std::printf("  last motion of the burst delivered: %d of %d\n", r.lastDelivered, BurstCount);
    // What the rules promise: the throttle queues at most one motion per interval, and
    // the last motion of a burst gets out. Gaps between single motions are not
    // promised: the motion the pacing releases may leave a few milliseconds before or
    // after the throttle's next one, more so on a busy machine.
    return r.excessMotions == 0 && r.lastDelivered == BurstCount;
}

/// The encoder's own share of the per-event cost: build a motion object and submit it,
/// without Qt's event delivery around it.
void encoderOnly()
{
    EventManager manager;
    qint64 emittedCount = 0;
    QObject::connect(&manager, &EventManager::newEvent, &manager, [&emittedCount] { ++emittedCount; });
    constexpr int Calls = 200000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Calls; ++i)
        manager.mouseMove(manager.mouseEventToJson(
            QEvent::MouseMove, pathPoint(i), Qt::NoButton, Qt::NoButton, Qt::NoModifier, pictureRect));
    const double us = clock.nsecsElapsed() / 1e3 / Calls;
    std::printf("encoder alone (build + submit a motion): %.3f us per event, ratio to %.0f us %.3f\n", us, CostTargetUs,
        us / CostTargetUs);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);

    QQuickWindow window;
    window.resize(1000, 1000);
    RemoteView view(window.contentItem());
    view.setSize(QSizeF(1000, 1000));
    view.setImageRect(pictureRect);
    view.setActive(true);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 2;
    }

    const bool hoverOk = report("hover at 1000 Hz", run(window, view, false));
    const bool dragOk = report("drag at 1000 Hz", run(window, view, true));
    // Qt's share under the same feeding: the item ignores hover while control is off.
    view.setActive(false);
    const Result off = run(window, view, false);
    view.setActive(true);
    const double offUs = off.feedNs / 1e3 / double(off.fed);
    std::printf("hover at 1000 Hz with control off (Qt's delivery alone): mean %.2f us, p99 %.2f us per event, "
                "ratio to %.0f us %.3f\n",
        offUs, percentile(off.costNs, 0.99) / 1e3, CostTargetUs, offUs / CostTargetUs);
    encoderOnly();
    std::printf("%s\n", hoverOk && dragOk ? "OK" : "CEILING OR DELIVERY BREACHED");
    return hoverOk && dragOk ? 0 : 1;
}
