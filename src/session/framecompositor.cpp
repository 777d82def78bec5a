#include "framecompositor.h"

#include "framewire.h"

#include <QMutexLocker>
#include <QPainter>

#include <cstring>
#include <memory>

namespace {

// 256 MiB of RGB32, the size Qt's image reader refuses to allocate beyond by default.
constexpr qint64 MaxPicturePixels = qint64(8192) * 8192;
// 128 MiB of stamps; even a 4K screen with one-pixel cells stays below.
constexpr qint64 MaxCells = qint64(1) << 24;

void copyRows(uchar *to, qsizetype toStride, const uchar *from, qsizetype fromStride, qsizetype rowBytes, int rows)
{
    for (int line = 0; line < rows; ++line)
        std::memcpy(to + line * toStride, from + line * fromStride, rowBytes);
}

} // namespace

FrameCompositor::FrameCompositor(QObject *parent)
    : QObject(parent)
{
    m_worker.moveToThread(&m_thread);
    m_thread.start();
}

FrameCompositor::~FrameCompositor()
{
    m_thread.quit();
    m_thread.wait();
}

void FrameCompositor::enqueue(const QString &code, const QByteArray &message)
{
    bool post = false;
    {
        QMutexLocker locker(&m_mutex);
        m_queue.append(qMakePair(code, message));
        post = !m_scheduled;
        m_scheduled = true;
    }
    // m_scheduled stays set until process() runs, and that needs this post: posting after
    // unlocking cannot post twice.
    if (post)
        QMetaObject::invokeMethod(
            &m_worker, [this] { process(); }, Qt::QueuedConnection);
}

void FrameCompositor::process()
{
    QList<QPair<QString, QByteArray>> batch;
    {
        QMutexLocker locker(&m_mutex);
        batch.swap(m_queue);
        m_scheduled = false;
    }

    bool changed = false;
    for (const auto &[code, message] : std::as_const(batch)) {
        if (code != m_currentCode) {
            m_currentCode = code;
            dropPicture();
            // Changes to the previous code's picture went with it; announcing the new
            // code's still empty picture would count as a shown frame.
            changed = false;
        }
        if (applyMessage(message))
            changed = true;
    }
    if (changed) {
        finishPicture();
        emit composed(m_currentCode, m_image);
    }
}

void FrameCompositor::dropPicture()
{
    m_image = QImage();
    m_handedOut = QImage();
    m_spare = QImage();
}

bool FrameCompositor::setUp(int width, int height, int cellSize)
{
    dropPicture();
    m_image = QImage(width, height, QImage::Format_RGB32);
    if (m_image.isNull()) {
        m_cellSize = 0;
        return false;
    }
    m_image.fill(Qt::black);
    m_cellSize = cellSize;
    m_gridColumns = (width + cellSize - 1) / cellSize;
    const int rows = (height + cellSize - 1) / cellSize;
    const qsizetype cells = qsizetype(m_gridColumns) * rows;
    m_cellStamps = QList<qint64>(cells, -1);
    m_paintedEpoch = QList<quint32>(cells, m_epoch);
    m_stale = QList<bool>(cells, false);
    return true;
}

bool FrameCompositor::applyMessage(const QByteArray &message)
{
    FrameHeader header;
    if (!parseFrameHeader(message, &header))
        return false;
    if (header.screenWidth == 0 || header.screenHeight == 0 || header.cellSize == 0)
        return false;
    if (m_image.width() != header.screenWidth || m_image.height() != header.screenHeight
        || m_cellSize != header.cellSize) {
        // No screen is that large: refuse it rather than allocate gigabytes for the picture
        // or its cell stamps, and keep the current picture.
        const qint64 columns = (header.screenWidth + header.cellSize - 1) / header.cellSize;
        const qint64 rows = (header.screenHeight + header.cellSize - 1) / header.cellSize;
        if (qint64(header.screenWidth) * header.screenHeight > MaxPicturePixels || columns * rows > MaxCells)
            return false;
        if (!setUp(header.screenWidth, header.screenHeight, header.cellSize))
            return false;
    }
    if (header.rectCount == 0)
        return false;

    // A truncated record ends the walk; what was painted before it stays.
    bool changed = false;
    qsizetype pos = FrameHeaderSize;
    RectRecord record;
    for (int i = 0; i < header.rectCount && parseRectRecord(message, pos, &record); ++i) {
        if (paintRecord(record, header.frameId))
            changed = true;
        pos += RectHeaderSize + qsizetype(record.length);
    }
    return changed;
}

template <typename Visit> void FrameCompositor::forEachCell(const QRect &target, Visit visit) const
{
    const int cell = m_cellSize;
    for (int row = target.top() / cell; row <= target.bottom() / cell; ++row) {
        for (int column = target.left() / cell; column <= target.right() / cell; ++column)
            visit(column + row * m_gridColumns, column, row);
    }
}

QRect FrameCompositor::cellRect(int column, int row) const
{
    return QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & m_image.rect();
}

bool FrameCompositor::cellAccepts(int index, quint32 frameId) const
{
    // -1 marks a cell not painted since set-up; otherwise only a newer frame is refused.
    const qint64 stamp = m_cellStamps[index];
    return stamp < 0 || serialDiff(frameId, quint32(stamp)) >= 0;
}

bool FrameCompositor::cellsAccept(const QRect &target, quint32 frameId) const
{
    bool accept = true;
    forEachCell(target, [&](int index, int, int) { accept = accept && cellAccepts(index, frameId); });
    return accept;
}

void FrameCompositor::makeWritable()
{
    if (m_image.isDetached()) {
        // Nobody kept the last picture, or it was never handed out: paint it in place.
        m_spare = QImage();
        return;
    }
    if (!m_handedOut.isNull()) {
        // Already painting on a copy of the last emission; its stale cells still come from
        // m_handedOut, so a plain detach keeps them right.
        (void)m_image.bits();
        return;
    }
    // m_image is the picture just emitted. The one emitted before it differs only in the
    // cells painted since; if nobody holds it any more, bring those cells over instead of
    // copying the whole picture. Exclusive ownership is the same test QImage's own
    // copy-on-write makes before writing in place.
    m_handedOut = m_image;
    if (!m_spare.isNull() && m_spare.isDetached()) {
        m_image = std::move(m_spare);
        for (qsizetype i = 0; i < m_stale.size(); ++i)
            m_stale[i] = m_paintedEpoch[i] == m_epoch;
    } else {
        (void)m_image.bits(); // detaches, copying the whole picture
    }
    m_spare = QImage();
}

void FrameCompositor::syncCell(int index)
{
    if (!m_stale[index])
        return;
    m_stale[index] = false;
    const QRect cell = cellRect(index % m_gridColumns, index / m_gridColumns);
    const qsizetype stride = m_image.bytesPerLine();
    const qsizetype offset = qsizetype(cell.top()) * stride + qsizetype(cell.left()) * 4;
    copyRows(m_image.bits() + offset, stride, m_handedOut.constBits() + offset, stride, qsizetype(cell.width()) * 4,
        cell.height());
}

void FrameCompositor::markPainted(int index, quint32 frameId)
{
    m_cellStamps[index] = frameId;
    m_stale[index] = false;
    m_paintedEpoch[index] = m_epoch + 1;
}

void FrameCompositor::finishPicture()
{
    for (qsizetype i = 0; i < m_stale.size(); ++i)
        syncCell(int(i));
    ++m_epoch;
    m_spare = std::move(m_handedOut);
    m_handedOut = QImage();
}

bool FrameCompositor::paintRecord(const RectRecord &record, quint32 frameId)
{
    // The usual rectangle lies inside the screen over cells that all take it: the decoder
    // then writes straight into the picture, which saves a pass over the picture's memory.
    const QSize size = m_decoder.open(record.data, qsizetype(record.length));
    const QRect target(QPoint(record.x, record.y), size);
    if (!size.isEmpty() && m_decoder.decodesInPlace() && m_image.rect().contains(target)
        && cellsAccept(target, frameId))
        return decodeInPlace(target, frameId);

    const QImage tile = m_decoder.decode();
    if (tile.isNull())
        return false;
    return paintTile(tile, record.x, record.y, frameId);
}

bool FrameCompositor::decodeInPlace(const QRect &target, quint32 frameId)
{
    makeWritable();
    // Cells the target covers only in part must be current before the decoder writes.
    bool keepsContent = false;
    forEachCell(target, [&](int index, int column, int row) {
        if (m_stale[index] && !target.contains(cellRect(column, row)))
            syncCell(index);
        keepsContent = keepsContent || !m_stale[index];
    });

    const qsizetype stride = m_image.bytesPerLine();
    uchar *origin = m_image.bits() + qsizetype(target.top()) * stride + qsizetype(target.left()) * 4;
    const qsizetype rowBytes = qsizetype(target.width()) * 4;
    // A decode that fails late may already have written rows, and an undecodable image
    // must leave the picture as it was. Stale cells are brought over later anyway.
    if (keepsContent) {
        m_backup.resize(rowBytes * target.height());
        copyRows(reinterpret_cast<uchar *>(m_backup.data()), rowBytes, origin, stride, rowBytes, target.height());
    }

    if (m_decoder.decodeInto(origin, stride)) {
        forEachCell(target, [&](int index, int, int) { markPainted(index, frameId); });
        return true;
    }

    if (keepsContent)
        copyRows(origin, stride, reinterpret_cast<const uchar *>(m_backup.constData()), rowBytes, rowBytes,
            target.height());
    return false;
}

bool FrameCompositor::paintTile(const QImage &tile, int x, int y, quint32 frameId)
{
    const QRect target = QRect(x, y, tile.width(), tile.height()) & m_image.rect();
    if (target.isEmpty())
        return false;

    // Opaque RGB32 over RGB32 is a plain copy, which is what the painter would do too;
    // anything else goes through the painter.
    const bool direct = tile.format() == QImage::Format_RGB32;
    std::unique_ptr<QPainter> painter;
    bool changed = false;
    forEachCell(target, [&](int index, int column, int row) {
        if (!cellAccepts(index, frameId))
            return; // the cell already shows a newer frame
        if (!changed)
            makeWritable();
        const QRect whole = cellRect(column, row);
        const QRect part = whole & target;
        if (part != whole)
            syncCell(index);
        const QRect source = part.translated(-x, -y);
        if (direct) {
            const qsizetype stride = m_image.bytesPerLine();
            copyRows(m_image.bits() + qsizetype(part.top()) * stride + qsizetype(part.left()) * 4, stride,
                tile.constScanLine(source.top()) + qsizetype(source.left()) * 4, tile.bytesPerLine(),
                qsizetype(part.width()) * 4, part.height());
        } else {
            if (!painter)
                painter = std::make_unique<QPainter>(&m_image);
            painter->drawImage(part.topLeft(), tile, source);
        }
        markPainted(index, frameId);
        changed = true;
    });
    return changed;
}
