// Measures the frame pipeline on one synthetic point-of-sale screen and streams of
// partial updates, the way the operator's window receives them: one provider shown in a
// real Quick view and one that nobody watches, side by side in one run, each figure
// paired round by round with the limit it is measured against.
#include "framewire.h"
#include "jpegdecoder.h"
#include "remoteimageprovider.h"
#include "salesscreen.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#if defined(Q_OS_LINUX)
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif
#if defined(KORDEX_HAVE_TURBOJPEG)
#include <turbojpeg.h>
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
    FrameHeader header = screenHeader(frameId, Width, Height, CellSize);
    header.rectCount = quint16(cells.size());
    // Sized exactly, as a message read off a socket is: the queue's bound counts sizes, and
    // the slack of a grown buffer would count as memory the bound lets through.
    qsizetype length = FrameHeaderSize;
    for (const Cell &cell : cells)
        length += RectHeaderSize + cell.jpeg.size();
    QByteArray message;
    message.reserve(length);
    message += buildFrameHeader(header);
    for (const Cell &cell : cells)
        message += buildRectRecord(quint16(cell.at.x()), quint16(cell.at.y()), cell.jpeg);
    return message;
}

} // namespace

namespace {

#if defined(Q_OS_LINUX)
// Every thread measured runs on this one core, so that no figure gains from a quieter or
// faster core than the one it is compared with.
int benchCore = -1;

void pinToBenchCore()
{
    if (benchCore < 0)
        benchCore = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(benchCore, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

/// The timed phases need the worker and the main thread on cores of their own again.
void unpin(pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE && cpu < 1024; ++cpu)
        CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof(set), &set);
}

qint64 threadCpuNs()
{
    return cpuNs(CLOCK_THREAD_CPUTIME_ID);
}

/// Resident memory of the process now, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

/// Bytes the allocator has handed out and not got back: unlike resident memory, this
/// falls again when freed blocks stay cached in the process.
qint64 heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}
#else
qint64 heapInUse()
{
    return 0;
}
qint64 threadCpuNs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
}
qint64 residentBytes()
{
    return 0;
}
#endif

#if defined(KORDEX_HAVE_TURBOJPEG)
/// The physical limit: every cell decoded by TurboJPEG straight into one screen buffer.
class TurboLimit
{
public:
    TurboLimit()
        : m_handle(tjInitDecompress())
        , m_screen(Width, Height, QImage::Format_RGB32)
    {
    }
    ~TurboLimit() { tjDestroy(m_handle); }

    /// Thread CPU seconds for decoding the cells.
    double seconds(const QList<Cell> &cells)
    {
        const qint64 start = threadCpuNs();
        uchar *bits = m_screen.bits();
        const qsizetype pitch = m_screen.bytesPerLine();
        for (const Cell &cell : cells) {
            int width = 0;
            int height = 0;
            int subsampling = 0;
            int colorspace = 0;
            const auto *data = reinterpret_cast<const unsigned char *>(cell.jpeg.constData());
            const auto length = (unsigned long)cell.jpeg.size();
            if (tjDecompressHeader3(m_handle, data, length, &width, &height, &subsampling, &colorspace) != 0
                || tjDecompress2(m_handle, data, length, bits + cell.at.y() * pitch + cell.at.x() * 4, width,
                       int(pitch), height, TJPF_BGRX, TJFLAG_ACCURATEDCT)
                    != 0) {
                std::printf("TurboJPEG failed on a cell\n");
                std::exit(1);
            }
        }
        return (threadCpuNs() - start) / 1e9;
    }

private:
    tjhandle m_handle;
    QImage m_screen;
};
#endif

/// Qt's reader on the same cells, thread CPU seconds.
double fromDataSeconds(const QList<Cell> &cells)
{
    const qint64 start = threadCpuNs();
    qint64 pixels = 0;
    for (const Cell &cell : cells)
        pixels += QImage::fromData(cell.jpeg, "JPEG").width();
    if (pixels == 0) {
        std::printf("decoding failed\n");
        std::exit(1);
    }
    return (threadCpuNs() - start) / 1e9;
}

/// Hands one message at a time to a provider's compositor, as a video channel would, and
/// waits for the picture to come back through the provider; keeps the thread clocks.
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
                    pinToBenchCore();
                    m_workerThread = pthread_self();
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

    void unpinWorker()
    {
#if defined(Q_OS_LINUX)
        if (m_haveWorkerClock.load())
            unpin(m_workerThread);
#endif
    }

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
        m_stuck.stop();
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
    pthread_t m_workerThread {};
    std::atomic<bool> m_haveWorkerClock { false };
#endif
};

/// What the screen view does: an Image in a window whose source names the provider and
/// a frame number that rises with each changeImage, so that the view holds the picture
/// emitted last, as the operator's window does.
class RealView
{
public:
    RealView(RemoteImageProvider *provider, const QString &code)
        : m_code(code)
    {
        m_view.engine()->addImageProvider(QStringLiteral("remoteimage"), provider); // the engine owns it
        m_view.resize(1280, 720);
        m_view.setColor(QColor(0x20, 0x20, 0x20));
        QQmlComponent component(m_view.engine());
        component.setData("import QtQuick\n"
                          "Image { fillMode: Image.PreserveAspectFit; cache: false }\n",
            QUrl());
        m_image.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!m_image) {
            std::printf("the view's QML did not load: %s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        m_image->setParentItem(m_view.contentItem());
        m_image->setSize(QSizeF(1280, 720));
        QObject::connect(provider, &RemoteImageProvider::changeImage, m_image.get(), [this] {
            ++m_frameNo;
            m_image->setProperty(
                "source", QUrl(QStringLiteral("image://remoteimage/%1/%2").arg(m_code).arg(m_frameNo)));
            m_bumped = true;
        });
        QObject::connect(&m_view, &QQuickWindow::frameSwapped, &m_swapLoop, &QEventLoop::quit, Qt::QueuedConnection);
        m_swapTimeout.setSingleShot(true);
        m_swapTimeout.setInterval(2000);
        QObject::connect(&m_swapTimeout, &QTimer::timeout, &m_swapLoop, &QEventLoop::quit);
        m_view.show();
    }

    QQuickWindow &window() { return m_view; }
    QObject *image() { return m_image.get(); }
    bool ready() const { return m_image->property("status").toInt() == 1; }

    /// After a bump: lets the window render the new picture (bounded wait).
    void waitForSwap()
    {
        if (!m_bumped)
            return;
        m_bumped = false;
        m_swapTimeout.start();
        m_swapLoop.exec();
        m_swapTimeout.stop();
    }

private:
    QString m_code;
    QQuickView m_view;
    std::unique_ptr<QQuickItem> m_image;
    QEventLoop m_swapLoop;
    QTimer m_swapTimeout;
    int m_frameNo = 0;
    bool m_bumped = false;
};

/// Sleeps in short steps until due (or for a moment when it is already due), so that a
/// timed feed neither spins on the core the worker needs nor oversleeps its next message.
void idleUntil(const QElapsedTimer &clock, qint64 due)
{
    const qint64 left = due - clock.nsecsElapsed();
    QThread::usleep(ulong(std::clamp<qint64>(left / 1000, 0, 500)));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

/// A message as a socket delivers it: bytes of its own, not shared with the next one.
QByteArray delivered(const QByteArray &message)
{
    return QByteArray(message.constData(), message.size());
}

/// A solid cell whose colour carries a number, so that a composed picture tells which
/// message it shows; JPEG keeps solid colours within a few steps of 16.
QByteArray markerCell(int id)
{
    QImage image(CellSize, CellSize, QImage::Format_RGB32);
    image.fill(qRgb((id & 15) * 16 + 8, ((id >> 4) & 15) * 16 + 8, ((id >> 8) & 15) * 16 + 8));
    return encodeJpeg(image);
}

int markerOf(const QImage &picture)
{
    const QRgb pixel = picture.pixel(CellSize / 2, CellSize / 2);
    return (qRed(pixel) / 16) | (qGreen(pixel) / 16) << 4 | (qBlue(pixel) / 16) << 8;
}
constexpr int MarkerCount = 4096;

void verdict(const char *what, double value, const char *target, bool met)
{
    std::printf("  %-52s %8.3f   target %s   %s\n", what, value, target, met ? "met" : "MISSED");
}

/// Fragments through the intake's reassembly and hand-over to the compositor's queue, on
/// this thread, in bursts as a socket's readyRead brings them. The messages carry no
/// rectangles, so the worker has nothing to decode and the figure is the intake's.
double reassemblySeconds(RemoteImageProvider &provider, const QList<QList<QByteArray>> &bursts, int repeats)
{
    const QString code = QStringLiteral("UDP1");
    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < repeats; ++r) {
        for (const QList<QByteArray> &burst : bursts)
            provider.handleFragments(code, burst);
    }
    return clock.nsecsElapsed() / 1e9;
}

/// The anchor of reassembly: memcpy of the same payloads, in the same order, each to its
/// place in a message buffer of its own, measured in the same run.
struct PayloadCopy
{
    struct Piece
    {
        char *to;
        const char *from;
        size_t length;
    };
    std::vector<QByteArray> messages;
    std::vector<Piece> pieces;

    explicit PayloadCopy(const QList<QByteArray> &datagrams)
    {
        quint32 messageCount = 0;
        for (const QByteArray &datagram : datagrams) {
            FragmentHeader header;
            if (parseFragmentHeader(datagram, &header))
                messageCount = std::max(messageCount, header.messageId + 1);
        }
        messages.assign(messageCount, QByteArray(50 * FragmentPayloadSize, '\0'));
        for (const QByteArray &datagram : datagrams) {
            FragmentHeader header;
            if (!parseFragmentHeader(datagram, &header))
                continue;
            pieces.push_back(
                { messages[header.messageId].data() + qsizetype(header.fragmentIndex) * FragmentPayloadSize,
                    datagram.constData() + FragmentHeaderSize, size_t(datagram.size() - FragmentHeaderSize) });
        }
    }

    double seconds(int repeats)
    {
        QElapsedTimer clock;
        clock.start();
        for (int r = 0; r < repeats; ++r) {
            for (const Piece &piece : pieces)
                std::memcpy(piece.to, piece.from, piece.length);
        }
        const double elapsed = clock.nsecsElapsed() / 1e9;
        // Read back, so that the copies cannot be left out.
        volatile char sink = 0;
        for (const QByteArray &message : messages)
            sink = char(sink + message.at(message.size() - 1));
        return elapsed;
    }
};

/// Cuts datagrams into the bursts a socket delivers.
QList<QList<QByteArray>> burstsOf(const QList<QByteArray> &datagrams, qsizetype perBurst)
{
    QList<QList<QByteArray>> bursts;
    for (qsizetype i = 0; i < datagrams.size(); i += perBurst)
        bursts.append(datagrams.mid(i, perBurst));
    return bursts;
}

struct IntakeFigures
{
    double gbPerSecond = 0;
    double inOrderRatio = 0; // medians of per-round ratios to memcpy
    double inFlightRatio = 0;
};

IntakeFigures measureIntake(RemoteImageProvider &provider)
{
    // (e) UDP intake: 50-fragment messages through reassembly to the compositor's queue,
    // in order (64 messages, each whole before the next) and with 512 messages in flight
    // (fragment k of all of them before fragment k + 1), against memcpy of their payloads.
    auto udpMessage = [](quint32 id) {
        FrameHeader header;
        header.frameId = id;
        header.partCount = 1;
        header.screenWidth = Width;
        header.screenHeight = Height;
        header.cellSize = CellSize;
        QByteArray message = buildFrameHeader(header);
        message.append(QByteArray(50 * FragmentPayloadSize - message.size(), char(id)));
        return message;
    };
    QList<QByteArray> inOrder;
    for (quint32 id = 0; id < 64; ++id)
        inOrder.append(buildFragments(id, udpMessage(id)));
    QList<QList<QByteArray>> inFlightMessages;
    for (quint32 id = 0; id < 512; ++id)
        inFlightMessages.append(buildFragments(id, udpMessage(id)));
    QList<QByteArray> inFlight;
    for (int fragment = 0; fragment < 50; ++fragment) {
        for (const QList<QByteArray> &message : std::as_const(inFlightMessages))
            inFlight.append(message.at(fragment));
    }
    inFlightMessages.clear();
    qint64 payloadPerRound = 0;
    for (const QByteArray &datagram : std::as_const(inOrder))
        payloadPerRound += datagram.size() - FragmentHeaderSize;
    // About a quarter of the socket's 1 MiB buffer per readyRead.
    constexpr qsizetype DatagramsPerBurst = 256;
    const QList<QList<QByteArray>> inOrderBursts = burstsOf(inOrder, DatagramsPerBurst);
    const QList<QList<QByteArray>> inFlightBursts = burstsOf(inFlight, DatagramsPerBurst);
    PayloadCopy inOrderCopy(inOrder);
    PayloadCopy inFlightCopy(inFlight);
    const int udpRepeats = 40;
    const int inFlightRepeats = 5; // as many datagrams as udpRepeats in order
    std::vector<double> udpRounds, inOrderRatios, inFlightRatios, copyRounds, inFlightRounds;
    for (int round = 0; round < 9; ++round) {
        const double copy = inOrderCopy.seconds(udpRepeats);
        const double reassembly = reassemblySeconds(provider, inOrderBursts, udpRepeats);
        const double flightCopy = inFlightCopy.seconds(inFlightRepeats);
        const double flight = reassemblySeconds(provider, inFlightBursts, inFlightRepeats);
        copyRounds.push_back(copy);
        udpRounds.push_back(reassembly);
        inFlightRounds.push_back(flight);
        inOrderRatios.push_back(copy / reassembly);
        inFlightRatios.push_back(flightCopy / flight);
    }
    const double udpSeconds = median(udpRounds);
    const double gbPerSecond = double(payloadPerRound) * udpRepeats / udpSeconds / 1e9;
    std::printf("(e) UDP intake, fragments -> compositor's queue, bursts of %d datagrams: %.2f GB/s payload in "
                "order,\n      %.2f GB/s with 512 messages in flight; memcpy of the same payload %.2f GB/s\n",
        int(DatagramsPerBurst), gbPerSecond, double(payloadPerRound) * udpRepeats / median(inFlightRounds) / 1e9,
        double(payloadPerRound) * udpRepeats / median(copyRounds) / 1e9);

    IntakeFigures figures;
    figures.gbPerSecond = gbPerSecond;
    figures.inOrderRatio = median(inOrderRatios);
    figures.inFlightRatio = median(inFlightRatios);
    return figures;
}

void intakeVerdicts(const IntakeFigures &intake)
{
    verdict("(e) reassembly GB/s", intake.gbPerSecond, ">= 1.00", intake.gbPerSecond >= 1.0);
    verdict("(e) reassembly in order / memcpy", intake.inOrderRatio, ">= 0.50", intake.inOrderRatio >= 0.5);
    verdict("(e) reassembly, 512 in flight / memcpy", intake.inFlightRatio, ">= 0.50", intake.inFlightRatio >= 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // --intake-only: section (e) alone, for profiling the intake; unpinned, as the full run
    // has its threads by the time it gets there.
    if (app.arguments().contains(QStringLiteral("--intake-only"))) {
        RemoteImageProvider provider;
        provider.compositor().setDecodeThreads(1);
        const IntakeFigures intake = measureIntake(provider);
        std::printf("\nRatios (medians of per-round ratios):\n");
        intakeVerdicts(intake);
        return 0;
    }
#if defined(Q_OS_LINUX)
    pinToBenchCore();
#endif

    // Input: the full screen as cells, and a stream of receipt lines with a new total.
    const QImage first = drawScreen();
    const QList<Cell> fullCells = cutCells(first, first.rect());
    QList<QList<Cell>> oneCell;
    QList<QList<Cell>> fiftyCells;
    {
        QImage screen = first;
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (int k = 0; k < 40; ++k) {
            const int line = k % 12;
            drawReceiptLine(painter, line, 12 + k);
            drawTotal(painter, 13 + k);
            oneCell.append(cutCells(screen, QRect(1216 + (k % 10) * CellSize, 896, 1, 1)));
            QList<Cell> cells = cutCells(screen, QRect(1216, 112 + line * 36, 688, 36));
            cells += cutCells(screen, QRect(1216, 880, 688, 84));
            cells += cutCells(screen, QRect(1216, 512, 688, 200));
            fiftyCells.append(cells.mid(0, 50));
        }
    }
    qint64 fullBytes = 0;
    for (const Cell &cell : fullCells)
        fullBytes += cell.jpeg.size();
#if defined(Q_OS_LINUX)
    std::printf("Main thread and compositor workers on core %d.\n", benchCore);
#endif
    std::printf("Input: %dx%d screen, %d cells of %d px at JPEG quality %d, %.0f KiB per full frame;\n"
                "       updates of 1 and %d cells. Decoder: %s. View: %s Quick backend, %dx%d window.\n\n",
        Width, Height, int(fullCells.size()), CellSize, Quality, fullBytes / 1024.0, int(fiftyCells[0].size()),
        JpegDecoder::hasTurbo() ? "TurboJPEG" : "Qt's reader", qgetenv("QT_QUICK_BACKEND").constData(), 1280, 720);

    // Two providers side by side: one shown in a real view, one that nobody watches.
    const QString code = QStringLiteral("BENCH");
    auto *viewProvider = new RemoteImageProvider; // owned by the view's engine
    QWebSocket viewChannel; // only the key under which the picture is kept
    viewProvider->attachWebSocket(code, &viewChannel);
    RealView view(viewProvider, code);
    Pipeline viewed(*viewProvider, code);
    RemoteImageProvider plainProvider;
    QWebSocket plainChannel;
    plainProvider.attachWebSocket(code, &plainChannel);
    Pipeline unviewed(plainProvider, code);
    // Every figure here is one decoding thread's CPU against the one-thread limit; the
    // decoding pool's wall time is bench-decodepool's.
    viewProvider->compositor().setDecodeThreads(1);
    plainProvider.compositor().setDecodeThreads(1);
#if defined(KORDEX_HAVE_TURBOJPEG)
    TurboLimit limit;
#endif
    auto limitSeconds = [&](const QList<Cell> &cells) {
#if defined(KORDEX_HAVE_TURBOJPEG)
        return limit.seconds(cells);
#else
        return fromDataSeconds(cells);
#endif
    };

    // Frame numbers rise across everything sent, so that every message paints all its cells.
    quint32 frameId = 1;
    const QByteArray setUp = frameMessage(frameId++, fullCells);
    viewed.compose(setUp); // sets the pictures up and learns the workers' clocks
    view.waitForSwap();
    unviewed.compose(setUp);
    if (!view.ready()) {
        std::printf("the view did not show the picture\n");
        return 1;
    }

    // (a) Full frames: the physical limit, Qt's reader and the compositor, round by round.
    std::vector<double> limitFull;
    std::vector<double> readerFull;
    std::vector<double> viewedFull;
    std::vector<double> unviewedFull;
    std::vector<double> viewedFullWall;
    std::vector<double> ratioLimit;
    std::vector<double> ratioReader;
    std::vector<double> ratioLimitUnviewed;
    double mainCpu = 0;
    // Each round runs the four in another order, so that none always finds the caches
    // warmed (or emptied) by the one before it.
    for (int round = 0; round < 40; ++round) {
        const QByteArray message = frameMessage(frameId++, fullCells);
        double tj = 0;
        double reader = 0;
        Pipeline::Figures withView;
        Pipeline::Figures withoutView;
        const std::function<void()> steps[] = {
            [&] { tj = limitSeconds(fullCells); },
            [&] { reader = fromDataSeconds(fullCells); },
            [&] {
                withView = viewed.compose(delivered(message));
                view.waitForSwap();
            },
            [&] { withoutView = unviewed.compose(delivered(message)); },
        };
        for (int step = 0; step < 4; ++step)
            steps[(step + round) % 4]();
        limitFull.push_back(tj);
        readerFull.push_back(reader);
        viewedFull.push_back(withView.workerCpu);
        viewedFullWall.push_back(withView.wall);
        unviewedFull.push_back(withoutView.workerCpu);
        ratioLimit.push_back(tj / withView.workerCpu);
        ratioReader.push_back(reader / withView.workerCpu);
        ratioLimitUnviewed.push_back(tj / withoutView.workerCpu);
        mainCpu += withView.mainCpu;
    }
    const double frameTime = median(limitFull);
    // The figures count only if the picture is exactly what plain decoding and painting give.
    {
        QImage reference(Width, Height, QImage::Format_RGB32);
        QPainter painter(&reference);
        for (const Cell &cell : fullCells)
            painter.drawImage(cell.at, QImage::fromData(cell.jpeg, "JPEG"));
        painter.end();
        if (viewProvider->requestImage(code, nullptr, {}) != reference
            || plainProvider.requestImage(code, nullptr, {}) != reference) {
            std::printf("the composed picture differs from plain decoding\n");
            return 1;
        }
    }

    // (b) Small updates with and without the view holding the last picture.
    auto pairedUpdates = [&](const QList<QList<Cell>> &updates, int rounds, std::vector<double> &withView,
                             std::vector<double> &withoutView, std::vector<double> &ratios) {
        for (int round = 0; round < rounds; ++round) {
            const QByteArray message = frameMessage(frameId++, updates[round % updates.size()]);
            Pipeline::Figures viewedFigures;
            Pipeline::Figures unviewedFigures;
            if (round % 2)
                unviewedFigures = unviewed.compose(delivered(message));
            viewedFigures = viewed.compose(delivered(message));
            view.waitForSwap();
            if (round % 2 == 0)
                unviewedFigures = unviewed.compose(delivered(message));
            withView.push_back(viewedFigures.workerCpu);
            withoutView.push_back(unviewedFigures.workerCpu);
            ratios.push_back(viewedFigures.workerCpu / unviewedFigures.workerCpu);
        }
    };
    const quint64 viewedCopiesBefore = viewProvider->compositor().counters().wholeCopies;
    const quint64 unviewedCopiesBefore = plainProvider.compositor().counters().wholeCopies;
    std::vector<double> oneViewed, oneUnviewed, oneRatio;
    std::vector<double> fiftyViewed, fiftyUnviewed, fiftyRatio;
    pairedUpdates(oneCell, 200, oneViewed, oneUnviewed, oneRatio);
    pairedUpdates(fiftyCells, 100, fiftyViewed, fiftyUnviewed, fiftyRatio);
    const quint64 viewedCopies = viewProvider->compositor().counters().wholeCopies - viewedCopiesBefore;
    const quint64 unviewedCopies = plainProvider.compositor().counters().wholeCopies - unviewedCopiesBefore;

#if defined(Q_OS_LINUX)
    unpin(pthread_self());
#endif
    viewed.unpinWorker();
    unviewed.unpinWorker();

    // (c) Overload: full frames at twice the rate the decoder alone could keep up with, for
    // 10 s, each delivered as bytes of its own. A marker cell tells which message a
    // composed picture shows.
    QList<QByteArray> markers;
    for (int id = 0; id < MarkerCount; ++id)
        markers.append(markerCell(id));
    std::vector<qint64> enqueuedAt;
    std::vector<double> overloadDelays;
    QMutex overloadMutex;
    QElapsedTimer overloadClock;
    const qint64 period = qint64(frameTime / 2 * 1e9);
    auto overloadConnection = QObject::connect(
        &viewProvider->compositor(), &FrameCompositor::composed, &viewProvider->compositor(),
        [&](const QString &, const QImage &frame) {
            const qint64 now = overloadClock.nsecsElapsed();
            const int residue = markerOf(frame);
            QMutexLocker locker(&overloadMutex);
            // The newest message with that marker that was already sent.
            for (qsizetype i = qsizetype(enqueuedAt.size()) - 1; i >= 0; --i) {
                if (int(i % MarkerCount) == residue) {
                    overloadDelays.push_back(double(now - enqueuedAt[size_t(i)]) / 1e9);
                    break;
                }
            }
        },
        Qt::DirectConnection);
    const FrameCompositor::Counters countersBefore = viewProvider->compositor().counters();
    qint64 refused = 0;
    int lastAccepted = -1;
    const qint64 residentBefore = residentBytes();
    qint64 residentPeak = residentBefore;
    qint64 fed = 0;
    overloadClock.start();
    qint64 nextDue = 0;
    qint64 nextSample = 0;
    while (overloadClock.nsecsElapsed() < qint64(10e9)) {
        const qint64 now = overloadClock.nsecsElapsed();
        if (now >= nextDue) {
            QList<Cell> cells = fullCells;
            const int id = int(fed % MarkerCount);
            cells[0].jpeg = markers[id];
            const QByteArray message = frameMessage(frameId++, cells);
            {
                QMutexLocker locker(&overloadMutex);
                enqueuedAt.push_back(overloadClock.nsecsElapsed());
            }
            if (viewProvider->compositor().enqueue(code, message))
                lastAccepted = id;
            else
                ++refused;
            fed += 1;
            nextDue += period;
        }
        if (now >= nextSample) {
            residentPeak = std::max(residentPeak, residentBytes());
            nextSample += 100000000;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
        idleUntil(overloadClock, nextDue);
    }
    // The backlog still drains; the delay of its last message counts too.
    QElapsedTimer drain;
    drain.start();
    for (;;) {
        if (markerOf(viewProvider->requestImage(code, nullptr, {})) == lastAccepted || drain.elapsed() > 60000)
            break;
        residentPeak = std::max(residentPeak, residentBytes());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const qint64 drainMs = drain.elapsed();
    QObject::disconnect(overloadConnection);
    const FrameCompositor::Counters countersAfter = viewProvider->compositor().counters();
    const quint64 decodedInOverload = countersAfter.rectsDecoded - countersBefore.rectsDecoded;
    const quint64 fedInOverload = countersAfter.rectsFed - countersBefore.rectsFed;
    const qint64 residentAfter = residentBytes();
    view.waitForSwap();

    // A flood: messages handed over as fast as they can be made, for 2 s. The queue's
    // bound must hold memory; the run stops early rather than take the machine down.
    const qint64 floodBefore = residentBytes();
    qint64 floodPeak = floodBefore;
    const qint64 floodHeapBefore = heapInUse();
    qint64 floodHeapPeak = floodHeapBefore;
    qint64 floodSent = 0;
    qint64 floodRefused = 0;
    {
        QElapsedTimer flood;
        flood.start();
        int lastFlooded = -1;
        QList<Cell> cells = fullCells;
        while (flood.elapsed() < 2000) {
            const int id = int(floodSent % MarkerCount);
            cells[0].jpeg = markers[id];
            if (viewProvider->compositor().enqueue(code, frameMessage(frameId++, cells)))
                lastFlooded = id;
            else
                ++floodRefused;
            if (++floodSent % 32 == 0) {
                floodPeak = std::max(floodPeak, residentBytes());
                floodHeapPeak = std::max(floodHeapPeak, heapInUse());
                if (floodPeak - floodBefore > (qint64(1) << 30))
                    break;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
            }
        }
        QElapsedTimer drainFlood;
        drainFlood.start();
        // Until the worker has painted the last message it took, not only emptied the queue.
        while (markerOf(viewProvider->requestImage(code, nullptr, {})) != lastFlooded && drainFlood.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        view.waitForSwap();
    }

    // (d) 30 updates of 50 cells per second: from a message's arrival to the first
    // frameSwapped of the window after the view took its picture.
    std::vector<double> swapDelays;
    std::vector<double> updateDecode;
    {
        // The first cell of each update is a marker, so that the window's picture tells
        // which updates it shows; every update up to that one is then on the screen.
        constexpr int Updates = 150;
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> arrivals(Updates, 0);
        std::atomic<int> bumpedUpTo { -1 };
        int swappedUpTo = -1;
        const int markerBase = int(fed % MarkerCount); // not a marker the view shows now
        auto bump = QObject::connect(viewProvider, &RemoteImageProvider::changeImage, view.image(), [&] {
            const int shown
                = (markerOf(viewProvider->requestImage(code, nullptr, {})) - markerBase + MarkerCount) % MarkerCount;
            if (shown < Updates && shown > bumpedUpTo.load())
                bumpedUpTo.store(shown);
        });
        auto swap = QObject::connect(
            &view.window(), &QQuickWindow::frameSwapped, view.image(),
            [&] {
                const qint64 now = clock.nsecsElapsed();
                const int upTo = bumpedUpTo.load();
                for (int i = swappedUpTo + 1; i <= upTo; ++i)
                    swapDelays.push_back(double(now - arrivals[size_t(i)]) / 1e9);
                swappedUpTo = std::max(swappedUpTo, upTo);
            },
            Qt::DirectConnection);
        qint64 nextDue = 0;
        int sent = 0;
        while (sent < Updates || (swappedUpTo < Updates - 1 && clock.nsecsElapsed() < nextDue + qint64(2e9))) {
            if (sent < Updates && clock.nsecsElapsed() >= nextDue) {
                QList<Cell> cells = fiftyCells[sent % fiftyCells.size()];
                cells[0] = { QPoint(0, 0), markers[(markerBase + sent) % MarkerCount] };
                const QByteArray message = frameMessage(frameId++, cells);
                arrivals[size_t(sent)] = clock.nsecsElapsed();
                viewProvider->compositor().enqueue(code, delivered(message));
                ++sent;
                nextDue += qint64(1e9 / 30);
                updateDecode.push_back(limitSeconds(cells));
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
            idleUntil(clock, nextDue);
        }
        QObject::disconnect(bump);
        QObject::disconnect(swap);
    }

    std::printf("(a) Full-screen frames (%d cells), thread CPU per frame, medians of %d paired rounds:\n",
        int(fullCells.size()), int(limitFull.size()));
    std::printf("      TurboJPEG into one buffer (limit)    %8.2f ms\n", median(limitFull) * 1000);
    std::printf("      QImage::fromData                     %8.2f ms\n", median(readerFull) * 1000);
    std::printf("      compositor worker, view attached     %8.2f ms (wall enqueue->changeImage %.2f ms)\n",
        median(viewedFull) * 1000, median(viewedFullWall) * 1000);
    std::printf("      compositor worker, no view           %8.2f ms\n", median(unviewedFull) * 1000);
    std::printf("      main thread per frame                %8.3f ms CPU\n", mainCpu / double(limitFull.size()) * 1000);
    std::printf("(b) Updates, worker thread CPU, medians of paired rounds:\n");
    std::printf(
        "      1 cell:   view %7.1f us, no view %7.1f us\n", median(oneViewed) * 1e6, median(oneUnviewed) * 1e6);
    std::printf("      %d cells: view %7.1f us, no view %7.1f us\n", int(fiftyCells[0].size()),
        median(fiftyViewed) * 1e6, median(fiftyUnviewed) * 1e6);
    std::printf("      whole-picture copies during the updates: view %llu, no view %llu\n", qulonglong(viewedCopies),
        qulonglong(unviewedCopies));
    std::printf("(c) Overload at 2x the limit rate (one frame time = %.2f ms, a message every %.2f ms) for 10 s:\n",
        frameTime * 1000, period / 1e6);
    std::printf("      messages fed %lld, pictures composed %d, backlog drained %lld ms after the feed stopped\n",
        qlonglong(fed), int(overloadDelays.size()), qlonglong(drainMs));
    std::printf("      messages refused at the queue's bound %lld; rectangles decoded %llu of %llu taken from "
                "the queue (%lld sent)\n",
        qlonglong(refused), qulonglong(decodedInOverload), qulonglong(fedInOverload),
        qlonglong(fed * fullCells.size()));
    std::printf("      enqueue->composed delay p50 %.1f ms, p99 %.1f ms\n", percentile(overloadDelays, 0.5) * 1000,
        percentile(overloadDelays, 0.99) * 1000);
    std::printf("      resident memory: before %.0f MiB, peak %.0f MiB, after %.0f MiB\n", residentBefore / 1048576.0,
        residentPeak / 1048576.0, residentAfter / 1048576.0);
    std::printf("    Flood for 2 s: %lld messages, %lld refused at the bound; resident memory before %.0f MiB, peak "
                "%.0f MiB\n",
        qlonglong(floodSent), qlonglong(floodRefused), floodBefore / 1048576.0, floodPeak / 1048576.0);
    std::printf(
        "      heap in use: before %.0f MiB, peak %.0f MiB\n", floodHeapBefore / 1048576.0, floodHeapPeak / 1048576.0);
    const double updateBudget = median(updateDecode) + 0.0167;
    std::printf("(d) 30 updates/s of %d cells: arrival -> first frameSwapped p50 %.1f ms, p99 %.1f ms over %d;\n"
                "      decode time %.2f ms + 16.7 ms = %.1f ms\n",
        int(fiftyCells[0].size()), percentile(swapDelays, 0.5) * 1000, percentile(swapDelays, 0.99) * 1000,
        int(swapDelays.size()), median(updateDecode) * 1000, updateBudget * 1000);

    const IntakeFigures intake = measureIntake(plainProvider);

    std::printf("\nRatios (medians of per-round ratios):\n");
    const double limitRatio = median(ratioLimit);
    verdict("(a) compositor with view / TurboJPEG limit", limitRatio, ">= 0.90", limitRatio >= 0.9);
    std::printf("  %-52s %8.3f\n", "    compositor without view / TurboJPEG limit", median(ratioLimitUnviewed));
    const double readerRatio = median(ratioReader);
    verdict("(a) compositor with view / QImage::fromData", readerRatio, "~1.8+", readerRatio >= 1.8);
    const double oneRatioMedian = median(oneRatio);
    verdict("(b) 1-cell update, view / no view", oneRatioMedian, "<= 1.20", oneRatioMedian <= 1.2);
    const double fiftyRatioMedian = median(fiftyRatio);
    verdict("(b) 50-cell update, view / no view", fiftyRatioMedian, "<= 1.20", fiftyRatioMedian <= 1.2);
    const double p50Frames = percentile(overloadDelays, 0.5) / frameTime;
    const double p99Frames = percentile(overloadDelays, 0.99) / frameTime;
    std::printf("  %-52s %8.3f\n", "(c) overload delay p50, frame times", p50Frames);
    verdict("(c) overload delay p99, frame times", p99Frames, "<= 2.00", p99Frames <= 2.0);
    const double growth = (residentPeak - residentBefore) / 1048576.0;
    verdict("(c) overload memory growth, MiB", growth, "flat (< 64)", growth < 64);
    std::printf(
        "  %-52s %8.3f\n", "(c) rectangles decoded / sent", double(decodedInOverload) / double(fed * fullCells.size()));
    std::printf("  %-52s %8.3f\n", "(c) flood resident memory growth, MiB", (floodPeak - floodBefore) / 1048576.0);
    const double floodGrowth = (floodHeapPeak - floodHeapBefore) / 1048576.0;
    verdict("(c) flood heap growth, MiB", floodGrowth, "<= 144 (2 x 64 MiB bound + 16)", floodGrowth <= 144);
    const double swapRatio = percentile(swapDelays, 0.5) / updateBudget;
    verdict("(d) arrival->frameSwapped p50 / (decode + 16.7 ms)", swapRatio, "<= 1.00", swapRatio <= 1.0);
    std::printf("  %-52s %8.3f\n", "(d) arrival->frameSwapped p99 / (decode + 16.7 ms)",
        percentile(swapDelays, 0.99) / updateBudget);
    intakeVerdicts(intake);
#if !defined(Q_OS_LINUX)
    std::printf("(thread CPU clocks unavailable here: worker = wall time)\n");
#endif
    return 0;
}
