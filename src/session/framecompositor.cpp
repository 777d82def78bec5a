#include "framecompositor.h"

#include "framewire.h"

#include <QMutexLocker>
#include <QPainter>
#include <QtEndian>

#include <cstring>
#include <memory>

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
    // Only the main thread enqueues, so posting after unlocking cannot post twice.
    if (post)
        QMetaObject::invokeMethod(&m_worker, [this] { process(); }, Qt::QueuedConnection);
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
            m_image = QImage();
            // Changes to the previous code's picture went with it; announcing the new
            // code's still empty picture would count as a shown frame.
            changed = false;
        }
        if (applyMessage(message))
            changed = true;
    }
    if (changed)
        emit composed(m_currentCode, m_image);
}

void FrameCompositor::setUp(int width, int height, int cellSize)
{
    m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(Qt::black);
    m_cellSize = cellSize;
    m_gridColumns = (width + cellSize - 1) / cellSize;
    const int rows = (height + cellSize - 1) / cellSize;
    m_cellStamps = QList<qint64>(qsizetype(m_gridColumns) * rows, -1);
}

bool FrameCompositor::applyMessage(const QByteArray &message)
{
    FrameHeader header;
    if (!parseFrameHeader(message, &header))
        return false;
    if (header.screenWidth == 0 || header.screenHeight == 0 || header.cellSize == 0)
        return false;
    if (m_image.width() != header.screenWidth || m_image.height() != header.screenHeight
        || m_cellSize != header.cellSize)
        setUp(header.screenWidth, header.screenHeight, header.cellSize);
    if (header.rectCount == 0)
        return false;

    // The picture is detached from the copy last handed out only when something is painted.
    uchar *bits = nullptr;
    bool changed = false;
    const char *data = message.constData();
    const qsizetype end = message.size();
    qsizetype pos = FrameHeaderSize;
    for (int i = 0; i < header.rectCount; ++i) {
        if (end - pos < RectHeaderSize)
            break;
        const int x = qFromBigEndian<quint16>(data + pos);
        const int y = qFromBigEndian<quint16>(data + pos + 2);
        const quint32 length = qFromBigEndian<quint32>(data + pos + 4);
        pos += RectHeaderSize;
        if (length > quint64(end - pos))
            break;
        const QImage tile =
            QImage::fromData(reinterpret_cast<const uchar *>(data + pos), int(length), "JPEG");
        pos += length;
        if (tile.isNull())
            continue;
        if (paintTile(tile, x, y, header.frameId, &bits))
            changed = true;
    }
    return changed;
}

bool FrameCompositor::paintTile(const QImage &tile, int x, int y, quint32 frameId, uchar **bits)
{
    const QRect target = QRect(x, y, tile.width(), tile.height()) & m_image.rect();
    if (target.isEmpty())
        return false;

    // Opaque RGB32 over RGB32 is a plain copy, which is what the painter would do too;
    // anything else goes through the painter.
    const bool direct = tile.format() == QImage::Format_RGB32;
    std::unique_ptr<QPainter> painter;
    bool changed = false;
    const int cell = m_cellSize;
    for (int row = target.top() / cell; row <= target.bottom() / cell; ++row) {
        for (int column = target.left() / cell; column <= target.right() / cell; ++column) {
            qint64 &stamp = m_cellStamps[column + qsizetype(row) * m_gridColumns];
            if (stamp >= 0 && serialDiff(frameId, quint32(stamp)) < 0)
                continue; // the cell already shows a newer frame
            const QRect part = QRect(column * cell, row * cell, cell, cell) & target;
            const QRect source = part.translated(-x, -y);
            if (direct) {
                if (!*bits)
                    *bits = m_image.bits();
                const qsizetype stride = m_image.bytesPerLine();
                const qsizetype bytes = qsizetype(part.width()) * 4;
                uchar *to = *bits + qsizetype(part.top()) * stride + qsizetype(part.left()) * 4;
                for (int line = 0; line < part.height(); ++line) {
                    const uchar *from = tile.constScanLine(source.top() + line) + qsizetype(source.left()) * 4;
                    std::memcpy(to + line * stride, from, bytes);
                }
            } else {
                if (!painter)
                    painter = std::make_unique<QPainter>(&m_image);
                painter->drawImage(part.topLeft(), tile, source);
                *bits = nullptr; // the painter may have detached; fetch again
            }
            stamp = frameId;
            changed = true;
        }
    }
    return changed;
}
