// Feeds the compositor full-screen frames at twice the rate at which they decode, and
// reports the delay from enqueue to the first picture that shows each message (in frame
// times: one frame time is the median decode-only time of one full frame, measured in
// the same run), the rectangles decoded against those fed, and resident memory. Then
// measures what hostile inputs cost per byte received: a small JPEG that declares a huge
// size, a header declaring a screen beyond the largest, and headers flipping the size.
#include "framecompositor.h"
#include "framewire.h"
#include "jpegdecoder.h"
#include "processmemory.h"
#include "salesscreen.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int CellSize = 64;
constexpr int RunSeconds = 10;

QByteArray encodeJpeg(const QImage &image, int quality = 80)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

/// A busy sales screen, drawn anew per variant.
QImage screen(int variant)
{
    return salesScreen(Width, Height, variant);
}

QByteArray fullFrame(quint32 frameId, const QImage &image, int *cells)
{
    FrameHeader header = screenHeader(frameId, Width, Height, CellSize);
    QByteArray records;
    int count = 0;
    for (int y = 0; y < Height; y += CellSize) {
        for (int x = 0; x < Width; x += CellSize) {
            records += buildRectRecord(
                quint16(x), quint16(y), encodeJpeg(image.copy(QRect(x, y, CellSize, CellSize) & image.rect())));
            ++count;
        }
    }
    header.rectCount = quint16(count);
    *cells = count;
    return buildFrameHeader(header) + records;
}

double decodeOnlySeconds(const QByteArray &message)
{
    JpegDecoder decoder;
    std::vector<uchar> rows(size_t(CellSize) * CellSize * 4);
    QElapsedTimer clock;
    clock.start();
    FrameHeader header;
    parseFrameHeader(message, &header);
    qsizetype pos = FrameHeaderSize;
    RectRecord record;
    for (int i = 0; i < header.rectCount && parseRectRecord(message, pos, &record); ++i) {
        pos += RectHeaderSize + qsizetype(record.length);
        const QSize size = decoder.open(record.data, qsizetype(record.length));
        if (decoder.decodesInPlace())
            decoder.decodeInto(rows.data(), qsizetype(size.width()) * 4);
        else
            (void)decoder.decode();
    }
    return clock.nsecsElapsed() / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

/// Seconds the worker needs for one message, from enqueue to composed.
double composeSeconds(FrameCompositor &compositor, const QByteArray &message)
{
    std::mutex lock;
    bool done = false;
    const auto connection = QObject::connect(
        &compositor, &FrameCompositor::composed, &compositor,
        [&](const QString &, const QImage &) {
            std::lock_guard<std::mutex> locker(lock);
            done = true;
        },
        Qt::DirectConnection);
    QElapsedTimer clock;
    clock.start();
    compositor.enqueue(QStringLiteral("B1"), message);
    for (;;) {
        {
            std::lock_guard<std::mutex> locker(lock);
            if (done)
                break;
        }
        QThread::usleep(50);
    }
    QObject::disconnect(connection);
    return clock.nsecsElapsed() / 1e9;
}

void overload()
{
    std::vector<QByteArray> messages;
    int cells = 0;
    for (int variant = 0; variant < 8; ++variant)
        messages.push_back(fullFrame(quint32(variant + 1), screen(variant), &cells));
    std::vector<double> decodes;
    for (int round = 0; round < 7; ++round)
        decodes.push_back(decodeOnlySeconds(messages[size_t(round) % messages.size()]));
    const double frameTime = percentile(decodes, 0.5);

    FrameCompositor compositor;
    // Warm up: the picture and its ring are allocated once.
    for (int i = 0; i < 3; ++i)
        composeSeconds(compositor, messages[size_t(i)]);
    const qint64 startKiB = ProcessMemory::residentKiB();

    // Per message: when it was enqueued; per picture: how many messages it includes.
    std::vector<qint64> enqueuedAt;
    enqueuedAt.reserve(size_t(RunSeconds / frameTime * 2 + 16));
    std::atomic<qint64> enqueued { 0 };
    std::mutex lock;
    std::vector<double> delays;
    qint64 shown = 0;
    qint64 pictures = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 messageBytes = messages[0].size();
    QObject::connect(
        &compositor, &FrameCompositor::composed, &compositor,
        [&](const QString &, const QImage &) {
            // Everything enqueued and not still queued went into this picture.
            const qint64 now = clock.nsecsElapsed();
            const qint64 included = enqueued.load() - compositor.queuedBytes() / messageBytes;
            std::lock_guard<std::mutex> locker(lock);
            ++pictures;
            for (; shown < included; ++shown)
                delays.push_back((now - enqueuedAt[size_t(shown)]) / 1e9 / frameTime);
        },
        Qt::DirectConnection);

    const qint64 interval = qint64(frameTime / 2 * 1e9);
    qint64 peakKiB = startKiB;
    qint64 refused = 0;
    const quint64 fedBefore = compositor.counters().rectsFed;
    const quint64 decodedBefore = compositor.counters().rectsDecoded;
    const quint64 joinedBefore = compositor.counters().rectsJoined;
    quint32 frameId = 100;
    for (qint64 next = 0; next < qint64(RunSeconds) * 1000000000; next += interval) {
        while (clock.nsecsElapsed() < next)
            QThread::usleep(100);
        QByteArray message = messages[frameId % messages.size()];
        // Number each copy anew, as a sender would.
        const QByteArray id = buildFrameHeader({ ++frameId, 0, 1, Width, Height, CellSize, quint16(cells) });
        message.replace(0, FrameHeaderSize, id);
        {
            std::lock_guard<std::mutex> locker(lock);
            enqueuedAt.push_back(clock.nsecsElapsed());
        }
        if (compositor.enqueue(QStringLiteral("B1"), message))
            enqueued.fetch_add(1);
        else
            ++refused;
        peakKiB = std::max(peakKiB, ProcessMemory::residentKiB());
    }
    QThread::msleep(qint64(frameTime * 3000) + 100);
    const FrameCompositor::Counters counters = compositor.counters();
    // The machine is shared: a frame time measured again after the run shows how far the
    // decoder's speed moved while it ran.
    std::vector<double> after;
    for (int round = 0; round < 7; ++round)
        after.push_back(decodeOnlySeconds(messages[size_t(round) % messages.size()]));
    std::lock_guard<std::mutex> locker(lock);
    std::printf("Overload: full frames of %d cells at 2x the decode-only rate for %d s\n", cells, RunSeconds);
    std::printf("  frame time (decode only, median)   %8.2f ms\n", frameTime * 1000);
    std::printf("  enqueue -> composed, frame times   p50 %.2f  p99 %.2f  max %.2f  (goal p99 <= 2)\n",
        percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
    std::printf("  rectangles decoded / fed            %llu / %llu = %.3f\n",
        (unsigned long long)(counters.rectsDecoded - decodedBefore),
        (unsigned long long)(counters.rectsFed - fedBefore),
        double(counters.rectsDecoded - decodedBefore) / double(counters.rectsFed - fedBefore));
    std::printf(
        "  rectangles joined to a batch in hand %llu\n", (unsigned long long)(counters.rectsJoined - joinedBefore));
    std::printf("  pictures emitted                    %lld, one per %.3f frame times\n", (long long)pictures,
        RunSeconds / frameTime / double(std::max<qint64>(pictures, 1)));
    std::printf("  frame time again after the run      %8.2f ms\n", percentile(after, 0.5) * 1000);
    std::printf("  messages refused at the queue bound %lld\n", (long long)refused);
    std::printf("  resident memory: before %lld KiB, peak %lld KiB, after %lld KiB\n", (long long)startKiB,
        (long long)peakKiB, (long long)ProcessMemory::residentKiB());
}

/// Enqueues a message after a normal picture and reports wall time, bytes and the growth
/// of resident memory.
void bomb(const char *what, const QList<QByteArray> &sequence)
{
    FrameCompositor compositor;
    int cells = 0;
    static const QByteArray normal = fullFrame(1, screen(0), &cells);
    composeSeconds(compositor, normal);
    // A marker that paints one cell tells when the worker is through.
    static const QByteArray marker = buildFrameHeader({ 999999, 0, 1, Width, Height, CellSize, 1 })
        + buildRectRecord(0, 0, encodeJpeg(screen(3).copy(0, 0, CellSize, CellSize)));
    const qint64 before = ProcessMemory::residentKiB();
    qint64 bytes = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray &message : sequence) {
        compositor.enqueue(QStringLiteral("B1"), message);
        bytes += message.size();
    }
    composeSeconds(compositor, marker);
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("  %-46s %6lld bytes  %8.3f ms  %8.3f us/byte  memory +%lld KiB\n", what, (long long)bytes,
        seconds * 1000, seconds * 1e6 / double(bytes), (long long)(ProcessMemory::residentKiB() - before));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("JPEG decoder: %s\n", JpegDecoder::hasTurbo() ? "TurboJPEG" : "Qt's reader");
    overload();

    std::printf("Hostile input (each after a normal full picture; time includes a one-cell marker):\n");
    QByteArray huge = encodeJpeg(screen(1).copy(0, 0, 8, 8));
    const qsizetype sof = huge.indexOf(QByteArray("\xff\xc0", 2));
    huge[sof + 5] = char(0xFF);
    huge[sof + 6] = char(0xFF);
    huge[sof + 7] = char(0xFF);
    huge[sof + 8] = char(0xFF);
    bomb("JPEG declaring 65535 x 65535",
        { buildFrameHeader({ 2, 0, 1, Width, Height, CellSize, 1 }) + buildRectRecord(0, 0, huge) });
    bomb("header declaring 8192 x 8192, cell 64",
        { buildFrameHeader({ 3, 0, 1, 8192, 8192, CellSize, 1 }) + buildRectRecord(0, 0, huge) });
    QList<QByteArray> flips;
    for (int i = 0; i < 50; ++i)
        flips.append(buildFrameHeader(
            { quint32(4 + i), 0, 1, quint16(i % 2 ? 7680 : 1280), quint16(i % 2 ? 4320 : 720), CellSize, 0 }));
    bomb("50 headers flipping 7680x4320 / 1280x720", flips);
    QList<QByteArray> paintedFlips;
    const QByteArray tiny = encodeJpeg(screen(2).copy(0, 0, 8, 8));
    for (int i = 0; i < 10; ++i)
        paintedFlips.append(buildFrameHeader({ quint32(60 + i), 0, 1, quint16(i % 2 ? 7680 : 1280),
                                quint16(i % 2 ? 4320 : 720), CellSize, 1 })
            + buildRectRecord(0, 0, tiny));
    bomb("10 painted messages flipping 7680x4320 / 1280x720", paintedFlips);
    return 0;
}
