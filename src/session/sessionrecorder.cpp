/*
 * Records a session's video and pointer events into a file while they arrive. start() claims a
 * free file name, writes the header and connects to the provider and the receiver; from then on
 * the slots encode what arrives and pass it to write(), which ends the recording when the disk
 * fails or is slow. Frame messages also go through track(), which remembers the rectangles still
 * visible, so that trackedFullScreen() can now and then join their JPEG data into a whole picture
 * without decoding it. Once started, a recording ends through finish(), except on destruction.
 */
#include "sessionrecorder.h"

#include "framewire.h"
#include "recordingformat.h"
#include "safefilename.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QStorageInfo>

#include <algorithm>
#include <queue>
#include <vector>

namespace {

constexpr int DiskCheckIntervalMs = 1000;
constexpr int MaxNameAttempts = 100;
// As the compositor's bound, for a screen it would still paint.
constexpr qint64 MaxTrackedCells = qint64(1) << 22;
// Rectangles that each cover only part of a cell pile up in it until one covers it whole;
// past this many the whole picture is no longer written for that screen.
constexpr int MaxLayersPerCell = 32;

QString NoSessionText()
{
    return QCoreApplication::translate("SessionRecorder", "Нет сеанса для записи");
}
QString NoFolderText()
{
    return QCoreApplication::translate("SessionRecorder", "Папка для записей не выбрана");
}
QString StartFailedText()
{
    return QCoreApplication::translate("SessionRecorder", "Не удалось начать запись: %1");
}
QString RecordingText()
{
    return QCoreApplication::translate("SessionRecorder", "Идёт запись: %1");
}
QString SavedText()
{
    return QCoreApplication::translate("SessionRecorder", "Запись сохранена: %1");
}
QString LowSpaceText()
{
    return QCoreApplication::translate(
        "SessionRecorder", "Запись остановлена: на диске осталось меньше 200 МБ. Сохранено: %1");
}
QString SlowDiskText()
{
    return QCoreApplication::translate(
        "SessionRecorder", "Запись остановлена: диск не успевает записывать. Сохранено: %1");
}
QString WriteFailedText()
{
    return QCoreApplication::translate("SessionRecorder", "Запись остановлена: ошибка записи (%1). Сохранено: %2");
}

} // namespace

SessionRecorder::SessionRecorder(QObject *parent)
    : QObject(parent)
{
    m_diskTimer.setInterval(DiskCheckIntervalMs);
    connect(&m_diskTimer, &QTimer::timeout, this, &SessionRecorder::checkDisk);
}

// Closes the file without finish(), so no signal leaves an object that is being destroyed. The
// file is unbuffered, so no record is waiting to be written.
SessionRecorder::~SessionRecorder()
{
    if (m_file.isOpen())
        m_file.close();
}

void SessionRecorder::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    // The open file belongs to the old receiver's session, so it is finished before the pointer
    // changes.
    stop();
    m_videoReceiver = receiver;
    emit videoReceiverChanged();
}

bool SessionRecorder::start(const QUrl &folder)
{
    if (m_file.isOpen())
        return false;
    RemoteImageProvider *provider = m_videoReceiver ? m_videoReceiver->imageProvider() : nullptr;
    if (!provider || m_videoReceiver->code().isEmpty()) {
        setMessage(NoSessionText(), true);
        return false;
    }
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty()) {
        setMessage(NoFolderText(), true);
        return false;
    }
    const QDir dir(path);
    if (!dir.exists()) {
        setMessage(StartFailedText().arg(QCoreApplication::translate("SessionRecorder", "папка %1 не найдена")
                                             .arg(QDir::toNativeSeparators(path))),
            true);
        return false;
    }
    if (QStorageInfo(path).bytesAvailable() < m_minFreeBytes) {
        setMessage(
            StartFailedText().arg(QCoreApplication::translate("SessionRecorder", "на диске меньше 200 МБ")), true);
        return false;
    }

    m_code = m_videoReceiver->code();
    const QDateTime now = QDateTime::currentDateTime();
    const QString stem = SafeFileName::cleanedPart(m_code) + u'-' + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QStringList taken = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Ends with an open file or after the last attempt. NewOnly makes the open fail when the name
    // was taken since the listing; the name then joins the list and firstFree() moves on to
    // another.
    for (int attempt = 0; attempt < MaxNameAttempts && !m_file.isOpen(); ++attempt) {
        const QString name = SafeFileName::firstFree(stem, QStringLiteral(".kdxrec"), taken);
        m_file.setFileName(dir.filePath(name));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // No file of that name exists, so the failure is not a collision and another name
            // would not help.
            if (!QFile::exists(m_file.fileName())) {
                setMessage(StartFailedText().arg(m_file.errorString()), true);
                return false;
            }
            taken << name;
        }
    }
    if (!m_file.isOpen()) {
        setMessage(
            StartFailedText().arg(QCoreApplication::translate("SessionRecorder", "нет свободного имени файла")), true);
        return false;
    }
    const QByteArray header = RecordingFormat::encodeHeader(m_code, now.toMSecsSinceEpoch());
    // The header is null when the code exceeds 256 bytes in UTF-8. The error text is read before
    // close() and remove(), which can reset it, and no file without a whole header is left behind.
    if (header.isNull() || m_file.write(header) != header.size()) {
        const QString error = m_file.errorString();
        m_file.close();
        m_file.remove();
        setMessage(StartFailedText().arg(error), true);
        return false;
    }
    // Record times count from here on a monotonic clock, while the header holds the wall-clock
    // start.
    m_since.start();
    // The opening picture waits for the first message, because its frame number and geometry come
    // from that message's header.
    m_started = false;
    resetTracking();
    // No accepted message has a zero geometry, so the first one counts as a new geometry in
    // track(), the only place where tracking is switched on.
    m_width = m_height = m_cellSize = 0;
    m_changed = false;
    m_lastFullScreenMs = 0;
    // Connected only after the header is written, so no record can precede it. The handles are
    // kept for finish() to disconnect.
    m_messageConnection = connect(provider, &RemoteImageProvider::messageReceived, this, &SessionRecorder::onMessage);
    m_pointerConnection = connect(m_videoReceiver, &VideoReceiver::pointerChanged, this, &SessionRecorder::onPointer);
    // The recording belongs to one session: another code, or none, ends it.
    m_codeConnection = connect(m_videoReceiver, &VideoReceiver::codeChanged, this, &SessionRecorder::stop);
    m_diskTimer.start();
    setMessage(RecordingText().arg(QDir::toNativeSeparators(m_file.fileName())), false);
    emit recordingChanged();
    return true;
}

void SessionRecorder::stop()
{
    if (m_file.isOpen())
        finish(SavedText().arg(QDir::toNativeSeparators(m_file.fileName())), false);
}

void SessionRecorder::onMessage(const QString &code, const QByteArray &message)
{
    if (code != m_code)
        return;
    if (!m_started) {
        m_started = true;
        writeFullScreen(message);
    }
    // Read after the opening picture has been written, so that record times do not run backwards
    // in the file.
    const qint64 now = m_since.elapsed();
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::FrameMessage, quint32(now), message));
    track(message);
    // Right after the message it includes, so that everything after it in the file is newer.
    if (m_changed && m_tracking && now - m_lastFullScreenMs >= m_fullScreenIntervalMs) {
        m_lastFullScreenMs = now;
        // A picture that cannot be made exactly is left out rather than written empty or
        // wrong: a replay would start from it. The next interval tries again.
        const QByteArray whole = trackedFullScreen();
        if (!whole.isEmpty()) {
            m_changed = false;
            write(RecordingFormat::encodeRecord(RecordingFormat::Kind::FullScreen, quint32(now), whole));
        }
    }
}

void SessionRecorder::resetTracking()
{
    m_rects.clear();
    m_cellRects.clear();
    m_cellStamps.clear();
    m_tracking = false;
}

// Keeps for each cell the indices into m_rects of the rectangles that show there, in order of
// arrival, and the frame that painted it last. A rectangle covering the cell whole replaces the
// list, so if such a one is present it is the first entry, with only partial ones after it.
// trackedFullScreen() relies on this.
void SessionRecorder::track(const QByteArray &message)
{
    // The compositor's rules: a header it refuses keeps the picture, another geometry
    // starts a new one, and a rectangle shows in each cell whose frame is not newer.
    FrameHeader header;
    if (!parseFrameHeader(message, &header) || header.screenWidth == 0 || header.screenHeight == 0
        || header.cellSize == 0)
        return;
    // Rounded up, so that a partial cell at the edge counts: a width of 100 with cells of 32 gives
    // 131 / 32 = 4 columns.
    const int columns = (header.screenWidth + header.cellSize - 1) / header.cellSize;
    const int rows = (header.screenHeight + header.cellSize - 1) / header.cellSize;
    // Checked before the per-cell lists are allocated, since their size comes from the message.
    if (header.screenWidth > FrameCompositor::MaxPictureWidth || header.screenHeight > FrameCompositor::MaxPictureHeight
        || qint64(columns) * rows > MaxTrackedCells)
        return;
    if (header.screenWidth != m_width || header.screenHeight != m_height || header.cellSize != m_cellSize) {
        resetTracking();
        m_width = header.screenWidth;
        m_height = header.screenHeight;
        m_cellSize = header.cellSize;
        m_columns = columns;
        m_cellRects = QList<QList<int>>(qsizetype(columns) * rows);
        // -1 marks a cell not painted yet; 64 bits leave room for it beside every 32-bit frame
        // number.
        m_cellStamps = QList<qint64>(qsizetype(columns) * rows, -1);
        m_tracking = true;
        m_newestFrame = header.frameId;
    }
    if (!m_tracking)
        return;
    if (serialDiff(header.frameId, m_newestFrame) > 0)
        m_newestFrame = header.frameId;
    const QRect screen(0, 0, m_width, m_height);
    qsizetype pos = FrameHeaderSize;
    RectRecord record;
    for (int i = 0; i < header.rectCount && parseRectRecord(message, pos, &record); ++i) {
        // Advanced before the checks below, because a rectangle that is skipped still takes up its
        // bytes in the message.
        pos += RectHeaderSize + qsizetype(record.length);
        int width = 0;
        int height = 0;
        if (!readJpegSize(record.data, record.length, &width, &height) || width > m_width || height > m_height)
            continue; // never decoded
        const QRect target = QRect(record.x, record.y, width, height) & screen;
        if (target.isEmpty())
            continue;
        // The index the rectangle will have if it is appended below. Cells take it first; should
        // the layer limit be hit midway, the reset clears those entries too.
        const int index = int(m_rects.size());
        bool shows = false;
        // QRect's right() and bottom() are the last pixels inside. With cells of 16, a rectangle
        // 16 wide at x = 0 has right() 15 and touches column 0 alone.
        const int left = target.left() / m_cellSize;
        const int right = target.right() / m_cellSize;
        const int top = target.top() / m_cellSize;
        const int bottom = target.bottom() / m_cellSize;
        for (int row = top; row <= bottom && m_tracking; ++row) {
            for (int column = left; column <= right; ++column) {
                const qsizetype cell = qsizetype(row) * m_columns + column;
                const qint64 stamp = m_cellStamps.at(cell);
                // Only an older frame is refused. Rectangles of the same frame pass, so its parts
                // and overlapping rectangles paint in the order they come.
                if (stamp >= 0 && serialDiff(header.frameId, quint32(stamp)) < 0)
                    continue;
                m_cellStamps[cell] = header.frameId;
                // Clipped to the screen, or no rectangle could cover an edge cell: with width 100
                // and cells of 32, the last column is only 4 pixels wide.
                const QRect whole = QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & screen;
                QList<int> &layers = m_cellRects[cell];
                if (target.contains(whole))
                    layers = { index };
                else if (layers.size() < MaxLayersPerCell)
                    layers.append(index);
                else
                    m_tracking = false;
                shows = true;
            }
        }
        // A cell with 32 layers got one more partial rectangle. Tracking now stays off until the
        // geometry changes or a new recording starts; the messages themselves are still recorded.
        if (!m_tracking) {
            resetTracking();
            return;
        }
        if (shows) {
            // The JPEG data is kept as an offset and length within the message, which is held
            // along with them.
            m_rects.append({ message, qsizetype(record.data - message.constData()), record.length,
                QPoint(record.x, record.y), target, header.frameId });
            m_changed = true;
        }
    }
    // Hidden rectangles are swept out in bulk: with 1000 cells, once the list holds 2257 entries.
    if (m_rects.size() > 2 * m_cellRects.size() + 256)
        compactTracking();
}

void SessionRecorder::compactTracking()
{
    // Rectangles hidden everywhere by later ones go, with the messages only they held.
    QList<int> moved(m_rects.size(), -1);
    for (const QList<int> &layers : std::as_const(m_cellRects)) {
        for (const int index : layers)
            moved[index] = 0;
    }
    QList<TrackedRect> kept;
    // Here 0 means in use and -1 hidden; each mark in use is then replaced by the new index. If
    // only rectangle 1 of four is hidden, the marks become 0, -1, 1, 2. Order is kept, so the
    // lists in the cells stay in order of arrival.
    for (qsizetype i = 0; i < m_rects.size(); ++i) {
        if (moved.at(i) == 0) {
            moved[i] = int(kept.size());
            kept.append(m_rects.at(i));
        }
    }
    for (QList<int> &layers : m_cellRects) {
        for (int &index : layers)
            index = moved.at(index);
    }
    m_rects = std::move(kept);
}

// Collects the rectangles that show in some cell, turns the painting rules into "must come before"
// pairs, sorts by them and writes one message with the original JPEG data. Returns an empty array
// when no order would reproduce the picture.
QByteArray SessionRecorder::trackedFullScreen() const
{
    // The rectangles that still show, numbered as the newest frame, which every later
    // message matches or passes. So numbered, each paints every cell it touches, also
    // where it was refused or has been hidden: there it must come before the rectangle
    // that now covers the cell whole, and in each cell the rectangles that show must keep
    // the order they came in. Within those rules they go by frame and then as they came.
    QList<bool> shows(m_rects.size(), false);
    for (const QList<int> &layers : m_cellRects) {
        for (const int index : layers)
            shows[index] = true;
    }
    QList<int> shown;
    for (int i = 0; i < int(m_rects.size()); ++i) {
        if (shows.at(i))
            shown.append(i);
    }
    // The header counts rectangles in 16 bits.
    if (shown.isEmpty() || shown.size() > 0xFFFF)
        return {};

    QList<QList<int>> after(m_rects.size());
    QList<int> before(m_rects.size(), 0);
    // The same pair may be added for several cells. Each time it is counted once here and released
    // once in the sorting loop, so repeats do no harm.
    auto precede = [&](int first, int second) {
        after[first].append(second);
        ++before[second];
    };
    // Linking neighbours is enough to keep a cell's whole list in order.
    for (const QList<int> &layers : m_cellRects) {
        for (qsizetype i = 1; i < layers.size(); ++i)
            precede(layers.at(i - 1), layers.at(i));
    }
    const QRect screen(0, 0, m_width, m_height);
    for (const int index : std::as_const(shown)) {
        const QRect &target = m_rects.at(index).target;
        for (int row = target.top() / m_cellSize; row <= target.bottom() / m_cellSize; ++row) {
            for (int column = target.left() / m_cellSize; column <= target.right() / m_cellSize; ++column) {
                const QList<int> &layers = m_cellRects.at(qsizetype(row) * m_columns + column);
                if (layers.contains(index))
                    continue;
                // Nothing would paint over it where no rectangle covers the cell whole.
                const QRect whole = QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & screen;
                if (layers.isEmpty() || !m_rects.at(layers.constFirst()).target.contains(whole))
                    return {};
                // The first layer is enough as the successor: the others in this cell are already
                // chained behind it.
                precede(index, layers.constFirst());
            }
        }
    }
    // priority_queue keeps its greatest element on top, so the order is reversed to bring the
    // earliest frame out first, and the lower index among equals. Frames are compared by their
    // distance from the newest one, so that a wrapped frame number still sorts correctly.
    auto later = [this](int a, int b) {
        const qint32 da = serialDiff(m_rects.at(a).frameId, m_newestFrame);
        const qint32 db = serialDiff(m_rects.at(b).frameId, m_newestFrame);
        return da != db ? da > db : a > b;
    };
    std::priority_queue<int, std::vector<int>, decltype(later)> ready(later);
    for (const int index : std::as_const(shown)) {
        if (before.at(index) == 0)
            ready.push(index);
    }
    QList<int> order;
    order.reserve(shown.size());
    // Takes a rectangle whose predecessors are all placed, then releases those that waited for it.
    while (!ready.empty()) {
        const int index = ready.top();
        ready.pop();
        order.append(index);
        for (const int next : std::as_const(after[index])) {
            if (--before[next] == 0)
                ready.push(next);
        }
    }
    // Rectangles in a cycle never reach zero and are missing here. Say A covers two cells and a
    // newer C paints part of one. Then B, no older than A but older than C, arrives across both:
    // it shows over A in one cell and is refused in the other, so it would have to come both after
    // and before A.
    if (order.size() != shown.size())
        return {}; // the rules contradict each other

    FrameHeader header;
    header.frameId = m_newestFrame;
    header.partIndex = 0;
    header.partCount = 1;
    header.screenWidth = m_width;
    header.screenHeight = m_height;
    header.cellSize = m_cellSize;
    header.rectCount = quint16(order.size());
    QByteArray message = buildFrameHeader(header);
    // fromRawData() does not copy; the tracked rectangle keeps the message bytes alive while the
    // record is built.
    for (const int index : std::as_const(order)) {
        const TrackedRect &rect = m_rects.at(index);
        message += buildRectRecord(quint16(rect.at.x()), quint16(rect.at.y()),
            QByteArray::fromRawData(rect.message.constData() + rect.offset, rect.length));
    }
    return message;
}

void SessionRecorder::writeFullScreen(const QByteArray &firstMessage)
{
    // A recording begun during a session would start from a black picture with only the
    // changed cells on it. The picture shown before the first recorded message goes first,
    // as one rectangle numbered just below that message so that everything after it wins.
    RemoteImageProvider *provider = m_videoReceiver ? m_videoReceiver->imageProvider() : nullptr;
    FrameHeader first;
    if (!provider || !parseFrameHeader(firstMessage, &first))
        return;
    // This cannot contain the first message yet: the provider receives composed pictures through a
    // queued connection, and this runs while that message is still being handed over.
    const QImage picture = provider->image(m_code);
    // The header below takes its geometry from the first message, so a picture of another size
    // would not fit it.
    if (picture.isNull() || picture.size() != QSize(first.screenWidth, first.screenHeight))
        return;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 95))
        return;
    FrameHeader header = first;
    // For frame 0 the unsigned subtraction wraps to 4294967295, which is still one step behind in
    // serial order.
    header.frameId = first.frameId - 1;
    header.partIndex = 0;
    header.partCount = 1;
    header.rectCount = 1;
    const QByteArray whole = buildFrameHeader(header) + buildRectRecord(0, 0, jpeg);
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::FullScreen, quint32(m_since.elapsed()), whole));
    // Later whole pictures start from it, as a replay does.
    track(whole);
    // What is tracked has just been written whole; the next message that shows sets the flag
    // again.
    m_changed = false;
}

void SessionRecorder::onPointer()
{
    // The hide timer's change carries no event of the cashier.
    if (!m_videoReceiver || !m_videoReceiver->pointerVisible())
        return;
    const QPointF pointer = m_videoReceiver->pointer();
    // Turns fractions back into the integers of the events channel, the inverse of
    // PointerCoordinates::fromJson(): 0.5 becomes 32768.
    const QJsonObject event { { QLatin1String("type"), 5 }, { QLatin1String("x"), qRound(pointer.x() * 65535) },
        { QLatin1String("y"), qRound(pointer.y() * 65535) },
        { QLatin1String("buttons"), m_videoReceiver->pointerPressed() ? 1 : 0 } };
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::CashierPointer, quint32(m_since.elapsed()),
        QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

// Every record after the header passes through here. A null record, which the encoder returns for
// an over-long payload, is skipped. Either failure below closes the file, so further calls within
// the same slot do nothing.
void SessionRecorder::write(const QByteArray &record)
{
    if (!m_file.isOpen() || record.isNull())
        return;
    // Without a buffer in QFile the time measured is that of the system's write, which holds up
    // the thread that receives the messages.
    QElapsedTimer timer;
    timer.start();
    const qint64 written = m_file.write(record);
    if (written != record.size()) {
        // The error text is read before finish() closes the file. The two-argument arg() fills
        // both places in one pass, so a "%2" inside the error text is not replaced.
        finish(WriteFailedText().arg(m_file.errorString(), QDir::toNativeSeparators(m_file.fileName())), true);
        return;
    }
    if (timer.elapsed() > SlowWriteMs)
        finish(SlowDiskText().arg(QDir::toNativeSeparators(m_file.fileName())), true);
}

// Runs once a second while recording, with the same limit that start() demands.
void SessionRecorder::checkDisk()
{
    if (m_file.isOpen() && QStorageInfo(QFileInfo(m_file.fileName()).absolutePath()).bytesAvailable() < m_minFreeBytes)
        finish(LowSpaceText().arg(QDir::toNativeSeparators(m_file.fileName())), true);
}

// Disconnects and closes before any signal goes out, so a listener finds the recording over and
// may call start() at once. The text must be built by the caller.
void SessionRecorder::finish(const QString &text, bool isError)
{
    resetTracking();
    disconnect(m_messageConnection);
    disconnect(m_pointerConnection);
    disconnect(m_codeConnection);
    m_diskTimer.stop();
    m_file.close();
    setMessage(text, isError);
    emit recordingChanged();
}

// The fields are set first, so that a listener to the signal reads a text and an error flag that
// belong together.
void SessionRecorder::setMessage(const QString &text, bool isError)
{
    m_message = text;
    m_messageIsError = isError;
    emit messageChanged();
}
