// Measures the frame pipeline on one synthetic point-of-sale screen and a stream of
// partial updates, and prints each figure next to the rate it is measured against.
#include "framewire.h"
#include "remoteimageprovider.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <time.h>
#endif

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int CellSize = 64;
constexpr int Quality = 80;

#if defined(Q_OS_LINUX)
qint64 cpuNs(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
#endif

QByteArray encodeJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", Quality);
    return bytes;
}

void drawReceiptLine(QPainter &painter, int line, int item)
{
    static const char *const names[] = { "Молоко 3,2% 1 л", "Хлеб бородинский", "Сыр российский 200 г",
        "Кофе молотый 250 г", "Яблоки голден, кг", "Вода минеральная 0,5 л", "Шоколад горький", "Пакет-майка" };
    const QRect row(1216, 112 + line * 36, 688, 36);
    painter.fillRect(row, line % 2 ? QColor(246, 247, 250) : Qt::white);
    painter.setPen(QColor(30, 30, 40));
    painter.setFont(QFont(QStringLiteral("Sans"), 14));
    painter.drawText(
        row.adjusted(12, 0, -160, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(names[item % 8]));
    painter.drawText(row.adjusted(0, 0, -12, 0), Qt::AlignVCenter | Qt::AlignRight,
        QStringLiteral("%1,%2 ₽").arg(49 + item * 37 % 400).arg(item * 13 % 100, 2, 10, QLatin1Char('0')));
}

void drawTotal(QPainter &painter, int items)
{
    const QRect box(1216, 880, 688, 84);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, QColor(255, 244, 214));
    gradient.setColorAt(1, QColor(250, 222, 160));
    painter.fillRect(box, gradient);
    painter.setPen(QColor(60, 40, 0));
    painter.setFont(QFont(QStringLiteral("Sans"), 30, QFont::Bold));
    painter.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("ИТОГО"));
    painter.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignRight,
        QStringLiteral("%1,00 ₽").arg(items * 187 + 49));
}

QImage drawScreen()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient background(0, 0, 0, Height);
    background.setColorAt(0, QColor(228, 233, 240));
    background.setColorAt(1, QColor(196, 205, 220));
    painter.fillRect(image.rect(), background);

    QLinearGradient bar(0, 0, 0, 80);
    bar.setColorAt(0, QColor(20, 60, 120));
    bar.setColorAt(1, QColor(10, 35, 80));
    painter.fillRect(0, 0, Width, 80, bar);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), 20, QFont::Bold));
    painter.drawText(
        QRect(24, 0, 1200, 80), Qt::AlignVCenter, QStringLiteral("Касса №3    Смена 128    Кассир: Иванова А. П."));
    painter.drawText(QRect(0, 0, Width - 24, 80), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("14:32"));

    // Product buttons.
    painter.setFont(QFont(QStringLiteral("Sans"), 15));
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 5; ++column) {
            const QRectF button(24 + column * 234, 104 + row * 142, 218, 126);
            QLinearGradient face(button.topLeft(), button.bottomLeft());
            const QColor base = QColor::fromHsv((row * 5 + column) * 23 % 360, 90, 235);
            face.setColorAt(0, base.lighter(115));
            face.setColorAt(1, base.darker(112));
            painter.setPen(QPen(base.darker(150), 2));
            painter.setBrush(face);
            painter.drawRoundedRect(button, 10, 10);
            painter.setPen(QColor(20, 20, 30));
            painter.drawText(button.adjusted(10, 8, -10, -40), Qt::AlignLeft | Qt::TextWordWrap,
                QStringLiteral("Товар %1 — позиция каталога").arg(row * 5 + column + 1));
            painter.setFont(QFont(QStringLiteral("Sans"), 18, QFont::Bold));
            painter.drawText(button.adjusted(10, 0, -10, -8), Qt::AlignRight | Qt::AlignBottom,
                QStringLiteral("%1 ₽").arg(39 + (row * 7 + column * 11) * 13));
            painter.setFont(QFont(QStringLiteral("Sans"), 15));
        }
    }

    // Receipt.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRect(1200, 96, 720 - 16, 880), 8, 8);
    for (int line = 0; line < 12; ++line)
        drawReceiptLine(painter, line, line);
    drawTotal(painter, 12);

    // Bottom buttons.
    const char *const labels[] = { "Оплата картой", "Наличные", "Скидка", "Отложить", "Отмена чека" };
    painter.setFont(QFont(QStringLiteral("Sans"), 18, QFont::Bold));
    for (int i = 0; i < 5; ++i) {
        const QRectF button(24 + i * 234, 980, 218, 84);
        QLinearGradient face(button.topLeft(), button.bottomLeft());
        face.setColorAt(0, i == 4 ? QColor(220, 80, 70) : QColor(60, 160, 90));
        face.setColorAt(1, i == 4 ? QColor(170, 40, 40) : QColor(30, 110, 60));
        painter.setPen(Qt::NoPen);
        painter.setBrush(face);
        painter.drawRoundedRect(button, 12, 12);
        painter.setPen(Qt::white);
        painter.drawText(button, Qt::AlignCenter, QString::fromUtf8(labels[i]));
    }
    return image;
}

struct Cell
{
    QPoint at;
    QByteArray jpeg;
};

QList<Cell> cutCells(const QImage &screen, const QRect &area)
{
    QList<Cell> cells;
    for (int y = area.top() / CellSize * CellSize; y <= area.bottom(); y += CellSize) {
        for (int x = area.left() / CellSize * CellSize; x <= area.right(); x += CellSize) {
            const QRect cell = QRect(x, y, CellSize, CellSize) & screen.rect();
            cells.append({ cell.topLeft(), encodeJpeg(screen.copy(cell)) });
        }
    }
    return cells;
}

QByteArray frameMessage(quint32 frameId, const QList<Cell> &cells)
{
    FrameHeader header;
    header.frameId = frameId;
    header.partCount = 1;
    header.screenWidth = Width;
    header.screenHeight = Height;
    header.cellSize = CellSize;
    header.rectCount = quint16(cells.size());
    QByteArray message = buildFrameHeader(header);
    for (const Cell &cell : cells)
        message += buildRectRecord(quint16(cell.at.x()), quint16(cell.at.y()), cell.jpeg);
    return message;
}

/// Decodes every cell, nothing else: the limit the compositor is held to.
double decodeOnly(const QList<Cell> &cells)
{
    QElapsedTimer clock;
    clock.start();
    qint64 pixels = 0;
    for (const Cell &cell : cells)
        pixels += QImage::fromData(cell.jpeg, "JPEG").width();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (pixels == 0) {
        std::printf("decoding failed\n");
        std::exit(1);
    }
    return seconds;
}

/// Decodes every record of a message, nothing else (the same work as decodeOnly, read
/// from the message bytes as the compositor reads them).
double decodeMessage(const QByteArray &message)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype pos = FrameHeaderSize;
    RectRecord record;
    while (parseRectRecord(message, pos, &record)) {
        QImage::fromData(reinterpret_cast<const uchar *>(record.data), int(record.length), "JPEG");
        pos += RectHeaderSize + qsizetype(record.length);
    }
    return clock.nsecsElapsed() / 1e9;
}

/// Hands one message at a time to the compositor, as a video channel would, and waits
/// for the picture to come back through the provider; keeps the thread clocks per message.
class Pipeline
{
public:
    Pipeline(RemoteImageProvider &provider, const QString &code)
        : m_provider(provider)
        , m_code(code)
    {
        QObject::connect(&provider, &RemoteImageProvider::changeImage, &m_loop, &QEventLoop::quit);
        // A message that paints nothing would never come back; do not wait for ever.
        m_stuck.setSingleShot(true);
        m_stuck.setInterval(5000);
        QObject::connect(&m_stuck, &QTimer::timeout, &m_loop, [this] {
            std::fprintf(stderr, "no picture came back within 5 s\n");
            m_loop.exit(1);
        });
#if defined(Q_OS_LINUX)
        pthread_getcpuclockid(pthread_self(), &m_mainClock);
        QObject::connect(
            &provider.compositor(), &FrameCompositor::composed, &provider.compositor(),
            [this](const QString &, const QImage &) {
                if (!m_haveWorkerClock.load()) {
                    clockid_t clock;
                    pthread_getcpuclockid(pthread_self(), &clock);
                    m_workerClock = clock;
                    m_haveWorkerClock.store(true);
                }
            },
            Qt::DirectConnection);
#endif
    }

    struct Figures
    {
        double wall = 0; // enqueue to the stored picture
        double enqueue = 0; // inside enqueue alone
        double mainCpu = 0; // main thread's CPU time over the same span
        double workerCpu = 0; // worker's CPU time over the same span
    };

    Figures compose(const QByteArray &message)
    {
        Figures figures;
#if defined(Q_OS_LINUX)
        const bool clocks = m_haveWorkerClock.load();
        const qint64 main0 = cpuNs(m_mainClock);
        const qint64 worker0 = clocks ? cpuNs(m_workerClock) : 0;
#endif
        QElapsedTimer clock;
        clock.start();
        m_provider.compositor().enqueue(m_code, message);
        figures.enqueue = clock.nsecsElapsed() / 1e9;
        m_stuck.start();
        if (m_loop.exec() != 0)
            std::exit(1);
        figures.wall = clock.nsecsElapsed() / 1e9;
#if defined(Q_OS_LINUX)
        figures.mainCpu = (cpuNs(m_mainClock) - main0) / 1e9;
        figures.workerCpu = clocks ? (cpuNs(m_workerClock) - worker0) / 1e9 : figures.wall;
#else
        figures.mainCpu = figures.enqueue;
        figures.workerCpu = figures.wall;
#endif
        return figures;
    }

private:
    RemoteImageProvider &m_provider;
    QString m_code;
    QEventLoop m_loop;
    QTimer m_stuck;
#if defined(Q_OS_LINUX)
    clockid_t m_mainClock {};
    clockid_t m_workerClock {};
    std::atomic<bool> m_haveWorkerClock { false };
#endif
};

/// Fragments through handleFragment, reassembly and enqueue on this thread. The messages
/// carry no rectangles, so the worker has nothing to decode and the figure is the intake's.
double reassemblySeconds(RemoteImageProvider &provider, const QList<QByteArray> &datagrams, int repeats)
{
    const QString code = QStringLiteral("UDP1");
    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < repeats; ++r) {
        for (const QByteArray &datagram : datagrams)
            provider.handleFragment(code, datagram);
    }
    return clock.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Decode-only and compositor take turns message by message, so that both see the same
/// machine; medians keep out the moments when something else had the core.
struct Comparison
{
    double decode = 0;
    double decodeElsewhere = 0;
    double compose = 0;
    double mainCpu = 0;
    double workerCpu = 0;
    double enqueue = 0;
};

template <typename Next> Comparison compare(Pipeline &pipeline, QObject &elsewhere, int count, Next next)
{
    std::vector<double> decode;
    std::vector<double> decodeElsewhere;
    std::vector<double> compose;
    double mainCpu = 0;
    double workerCpu = 0;
    double enqueue = 0;
    for (int i = 0; i < count; ++i) {
        const auto [cells, message] = next();
        decode.push_back(decodeOnly(cells));
        double seconds = 0;
        QMetaObject::invokeMethod(
            &elsewhere, [&] { seconds = decodeMessage(message); }, Qt::BlockingQueuedConnection);
        decodeElsewhere.push_back(seconds);
        const Pipeline::Figures figures = pipeline.compose(message);
        compose.push_back(figures.wall);
        mainCpu += figures.mainCpu;
        workerCpu += figures.workerCpu;
        enqueue += figures.enqueue;
    }
    return { median(decode), median(decodeElsewhere), median(compose), mainCpu / count, workerCpu / count,
        enqueue / count };
}

void verdict(const char *what, double value, const char *target, bool met)
{
    std::printf("  %-44s %8.3f   target %s   %s\n", what, value, target, met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // Input: the full screen as cells, and a stream of receipt lines with a new total.
    const QImage first = drawScreen();
    const QList<Cell> fullCells = cutCells(first, first.rect());
    QList<QList<Cell>> updates;
    {
        QImage screen = first;
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (int k = 0; k < 60; ++k) {
            const int line = k % 20;
            drawReceiptLine(painter, line, 12 + k);
            drawTotal(painter, 13 + k);
            QList<Cell> cells = cutCells(screen, QRect(1216, 112 + line * 36, 688, 36));
            cells += cutCells(screen, QRect(1216, 880, 688, 84));
            updates.append(cells);
        }
    }
    qint64 fullBytes = 0;
    for (const Cell &cell : fullCells)
        fullBytes += cell.jpeg.size();
    int updateCells = 0;
    for (const QList<Cell> &cells : updates)
        updateCells += int(cells.size());
    std::printf("Input: %dx%d screen, %d cells of %d px at JPEG quality %d, %.0f KiB per full frame;\n"
                "       %d partial updates, %.1f cells each on average\n\n",
        Width, Height, int(fullCells.size()), CellSize, Quality, fullBytes / 1024.0, int(updates.size()),
        double(updateCells) / updates.size());

    RemoteImageProvider provider;
    QWebSocket channel; // only the key under which the picture is kept
    const QString code = QStringLiteral("BENCH");
    provider.attachWebSocket(code, &channel);
    Pipeline pipeline(provider, code);
    // Only to show what handing the data to another core costs by itself.
    QThread otherThread;
    QObject elsewhere;
    elsewhere.moveToThread(&otherThread);
    otherThread.start();

    // Frame numbers rise across everything sent, so that every message paints all its cells.
    quint32 frameId = 1;
    auto fullFrame = [&] { return std::make_pair(fullCells, frameMessage(frameId++, fullCells)); };
    int updateIndex = 0;
    auto update = [&] {
        const QList<Cell> &cells = updates[updateIndex++ % updates.size()];
        return std::make_pair(cells, frameMessage(frameId++, cells));
    };

    pipeline.compose(fullFrame().second); // sets the picture up and learns the worker's clock
    const Comparison full = compare(pipeline, elsewhere, 60, fullFrame);

    // The figures count only if the picture is exactly what plain decoding and painting give.
    {
        QImage reference(Width, Height, QImage::Format_RGB32);
        QPainter painter(&reference);
        for (const Cell &cell : fullCells)
            painter.drawImage(cell.at, QImage::fromData(cell.jpeg, "JPEG"));
        painter.end();
        if (provider.requestImage(code, nullptr, {}) != reference) {
            std::printf("the composed picture differs from plain decoding\n");
            return 1;
        }
    }

    const Comparison partial = compare(pipeline, elsewhere, 4 * int(updates.size()), update);

    std::printf("Full-screen frames (%d cells each), medians:\n", int(fullCells.size()));
    std::printf("  (a) decode only, one thread          %8.1f frames/s  (%.2f ms per frame)\n", 1 / full.decode,
        full.decode * 1000);
    std::printf("      the same on a second thread      %8.1f frames/s  (%.2f ms per frame)\n",
        1 / full.decodeElsewhere, full.decodeElsewhere * 1000);
    std::printf("  (b) enqueue -> composed              %8.1f frames/s  (%.2f ms per frame)\n", 1 / full.compose,
        full.compose * 1000);
    std::printf("  (c) main thread per frame            %8.3f ms CPU (in enqueue alone %.3f ms)\n", full.mainCpu * 1000,
        full.enqueue * 1000);
    std::printf("      worker per frame                 %8.3f ms CPU\n", full.workerCpu * 1000);
    std::printf("Partial updates, medians:\n");
    std::printf("  (a) decode only, one thread          %8.1f updates/s\n", 1 / partial.decode);
    std::printf("      the same on a second thread      %8.1f updates/s\n", 1 / partial.decodeElsewhere);
    std::printf("  (b) enqueue -> composed              %8.1f updates/s\n", 1 / partial.compose);
    std::printf("  (c) main thread per update           %8.3f ms CPU, worker %.3f ms CPU\n", partial.mainCpu * 1000,
        partial.workerCpu * 1000);

    // (d) UDP intake: 50-fragment messages through reassembly to the compositor's queue.
    QList<QByteArray> datagrams;
    qint64 payloadPerRound = 0;
    {
        FrameHeader header;
        header.partCount = 1;
        header.screenWidth = Width;
        header.screenHeight = Height;
        header.cellSize = CellSize;
        for (quint32 id = 0; id < 64; ++id) {
            header.frameId = id;
            QByteArray message = buildFrameHeader(header);
            message.append(QByteArray(50 * FragmentPayloadSize - message.size(), char(id)));
            for (const QByteArray &datagram : buildFragments(id, message)) {
                datagrams.append(datagram);
                payloadPerRound += datagram.size() - FragmentHeaderSize;
            }
        }
    }
    std::vector<double> udpRounds;
    const int udpRepeats = 40;
    for (int round = 0; round < 9; ++round)
        udpRounds.push_back(reassemblySeconds(provider, datagrams, udpRepeats));
    const double udpSeconds = median(udpRounds);
    const double gbPerSecond = double(payloadPerRound) * udpRepeats / udpSeconds / 1e9;
    std::printf("UDP intake (%d fragments of %d bytes per message), median of rounds:\n", 50, FragmentPayloadSize);
    std::printf("  (d) handleFragment -> enqueue        %8.2f GB/s payload, %.2f M fragments/s\n", gbPerSecond,
        datagrams.size() * double(udpRepeats) / udpSeconds / 1e6);

    std::printf("\nRatios:\n");
    const double fullRatio = full.decode / full.compose;
    const double partialRatio = partial.decode / partial.compose;
    verdict("compositor / decode-only, full frames", fullRatio, ">= 0.90", fullRatio >= 0.9);
    // The rate target is for full-screen frames; small updates are shown for reading only,
    // since the cross-thread hand-over weighs more against a few decoded cells.
    std::printf("  %-44s %8.3f   (no target)\n", "compositor / decode-only, partial updates", partialRatio);
    const double share = full.mainCpu / full.workerCpu;
    verdict("main thread / worker, full frames", share, "<  0.05", share < 0.05);
    const double shareUpdates = partial.mainCpu / partial.workerCpu;
    verdict("main thread / worker, partial updates", shareUpdates, "<  0.05", shareUpdates < 0.05);
    verdict("reassembly GB/s", gbPerSecond, ">= 1.00", gbPerSecond >= 1.0);
    std::printf("  (compositor / decode-only on a second thread: full %.3f, partial %.3f)\n",
        full.decodeElsewhere / full.compose, partial.decodeElsewhere / partial.compose);
    otherThread.quit();
    otherThread.wait();
#if !defined(Q_OS_LINUX)
    std::printf("(thread CPU clocks unavailable here: main = time in enqueue, worker = wall time)\n");
#endif
    return 0;
}
