// A full-screen change of a 1920 x 1080 sales screen, 510 cells of 64 px, composed by one
// compositor that decodes on the worker alone and one that decodes on its pool, side by
// side in one run: wall time from the hand-over to the composed picture, as one message
// and as a batch of ten messages, and the median of the per-round ratios pool / one.
// Run it under `taskset -c 0,1` for the two-core figure.
#include "decodepool.h"
#include "framecompositor.h"
#include "framecompositorprobe.h"
#include "framewire.h"
#include "salesscreen.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int CellSize = 64;
constexpr int Rounds = 30;

struct Cell
{
    QPoint at;
    QByteArray jpeg;
};

/// A busy sales screen, cut into its cells.
QList<Cell> screenCells(int variant)
{
    const QImage image = salesScreen(Width, Height, variant);
    QList<Cell> cells;
    for (int y = 0; y < Height; y += CellSize) {
        for (int x = 0; x < Width; x += CellSize) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.copy(QRect(x, y, CellSize, CellSize) & image.rect()).save(&buffer, "JPEG", 80);
            cells.append({ QPoint(x, y), bytes });
        }
    }
    return cells;
}

/// The cells as messages of at most perMessage rectangles each.
QList<QByteArray> messagesOf(quint32 frameId, const QList<Cell> &cells, qsizetype perMessage)
{
    QList<QByteArray> messages;
    for (qsizetype from = 0; from < cells.size(); from += perMessage) {
        const QList<Cell> part = cells.mid(from, perMessage);
        FrameHeader header = screenHeader(frameId, Width, Height, CellSize);
        header.rectCount = quint16(part.size());
        QByteArray message = buildFrameHeader(header);
        for (const Cell &cell : part)
            message += buildRectRecord(quint16(cell.at.x()), quint16(cell.at.y()), cell.jpeg);
        messages.append(message);
    }
    return messages;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// One compositor with its decoding threads; compose() hands a batch over at once and
/// returns the wall time until its picture came out.
class Subject
{
public:
    explicit Subject(int threads)
        : m_probe(m_compositor)
    {
        m_compositor.setDecodeThreads(threads);
        QObject::connect(
            &m_compositor, &FrameCompositor::composed, &m_compositor,
            [this](const QString &, const QImage &frame) {
                m_composedAt.store(m_clock.nsecsElapsed());
                m_last = frame;
            },
            Qt::DirectConnection);
        m_clock.start();
        m_probe.barrier();
    }

    double compose(const QList<QByteArray> &messages)
    {
        m_probe.hold();
        for (const QByteArray &message : messages)
            m_compositor.enqueue(QStringLiteral("BENCH"), message);
        m_composedAt.store(-1);
        const qint64 start = m_clock.nsecsElapsed();
        m_probe.release();
        m_probe.barrier();
        const qint64 end = m_composedAt.load();
        if (end < 0) {
            std::printf("no picture came out\n");
            std::exit(1);
        }
        return double(end - start) / 1e9;
    }

    QImage last() const { return m_last; } // read after compose() only

private:
    FrameCompositor m_compositor;
    FrameCompositorProbe m_probe;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_composedAt { -1 };
    QImage m_last;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const int threads = DecodePool::defaultThreads();
    const QList<QList<Cell>> variants { screenCells(0), screenCells(1), screenCells(2), screenCells(3) };
    std::printf("Full screen %dx%d, %d cells of %d px; %d cores usable, pool of %d decoding threads.\n", Width, Height,
        int(variants[0].size()), CellSize, QThread::idealThreadCount(), threads);

    Subject one(1);
    Subject pool(threads);
    bool same = true;
    quint32 frameId = 1;
    for (const qsizetype perMessage : { qsizetype(variants[0].size()), qsizetype(51) }) {
        // Warm-up: buffers set up, decoders and caches warm.
        for (int i = 0; i < 3; ++i) {
            const QList<QByteArray> messages = messagesOf(frameId++, variants[i % 4], perMessage);
            one.compose(messages);
            pool.compose(messages);
        }
        std::vector<double> oneTimes;
        std::vector<double> poolTimes;
        std::vector<double> ratios;
        for (int round = 0; round < Rounds; ++round) {
            // Every round a new picture over the last, so that every cell is painted.
            const QList<QByteArray> messages = messagesOf(frameId++, variants[round % 4], perMessage);
            double first = 0;
            double second = 0;
            if (round % 2) {
                second = pool.compose(messages);
                first = one.compose(messages);
            } else {
                first = one.compose(messages);
                second = pool.compose(messages);
            }
            same = same && one.last() == pool.last();
            oneTimes.push_back(first);
            poolTimes.push_back(second);
            ratios.push_back(second / first);
        }
        const char *what = perMessage == variants[0].size() ? "one message" : "ten messages";
        std::printf("  %-13s one thread %7.2f ms, pool %7.2f ms (medians of %d paired rounds)\n", what,
            median(oneTimes) * 1000, median(poolTimes) * 1000, Rounds);
        // On a shared machine the fastest round is the one that found its cores free.
        const double bestOne = *std::min_element(oneTimes.begin(), oneTimes.end());
        const double bestPool = *std::min_element(poolTimes.begin(), poolTimes.end());
        std::printf("  %-13s fastest rounds: one thread %7.2f ms, pool %7.2f ms, ratio %.3f\n", what, bestOne * 1000,
            bestPool * 1000, bestPool / bestOne);
        const double ratio = median(ratios);
        if (threads >= 4)
            std::printf("  pool / one thread, %-13s %6.3f   goal <= 0.35 on 4 free cores   %s\n", what, ratio,
                ratio <= 0.35 ? "met" : "MISSED");
        else
            std::printf("  pool / one thread, %-13s %6.3f   goal no slower (<= 1.05, noise) with %d threads   %s\n",
                what, ratio, threads, ratio <= 1.05 ? "met" : "MISSED");
    }
    if (!same) {
        std::printf("the pool's picture differs from one thread's\n");
        return 1;
    }
    return 0;
}
