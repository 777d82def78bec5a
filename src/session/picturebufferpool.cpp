#include "picturebufferpool.h"

#include "pictureraster.h"

#include <algorithm>
#include <new>
#include <utility>

bool PictureBufferPool::setUp(const QSize &size, int cellSize)
{
    // The buffers of the old picture hold nothing the new one needs; those nobody holds
    // are reused where they are large enough.
    m_source.reset();
    m_justEmitted = false;
    for (Buffer &buffer : m_ring)
        keepSpare(std::move(buffer.block));
    m_ring.clear();
    keepSpare(std::move(m_block));
    std::shared_ptr<PictureBlock> block = takeBlock(size);
    if (!block) {
        m_image = QImage();
        m_block.reset();
        return false;
    }
    usePicture(std::move(block));
    const quint32 black = 0xFF000000u;
    auto *first = reinterpret_cast<quint32 *>(m_block->memory.get());
    std::fill(first, first + m_block->pitch / 4 * size.height(), black);
    m_cellSize = cellSize;
    m_columns = (size.width() + cellSize - 1) / cellSize;
    const qsizetype cells = qsizetype(m_columns) * ((size.height() + cellSize - 1) / cellSize);
    m_paintedEpoch = QList<quint32>(cells, m_epoch);
    m_stale = QList<bool>(cells, false);
    return true;
}

void PictureBufferPool::drop()
{
    m_image = QImage();
    keepSpare(std::move(m_block));
    m_source.reset();
    m_justEmitted = false;
    for (Buffer &buffer : m_ring)
        keepSpare(std::move(buffer.block));
    m_ring.clear();
}

void PictureBufferPool::releasePicture(void *holder)
{
    // Runs in whichever thread lets go of the last copy of an emitted picture, after its
    // last read of the pixels: the release pairs with isFree().
    auto *block = static_cast<std::shared_ptr<PictureBlock> *>(holder);
    (*block)->out.fetch_sub(1, std::memory_order_release);
    delete block;
}

void PictureBufferPool::keepSpare(std::shared_ptr<PictureBlock> block)
{
    if (!block)
        return;
    m_spares.prepend(std::move(block));
    // Spares and the ring together stay within the ring's size.
    while (!m_spares.isEmpty() && m_spares.size() + m_ring.size() > RingSize)
        m_spares.removeLast();
}

std::shared_ptr<PictureBufferPool::PictureBlock> PictureBufferPool::takeBlock(const QSize &size)
{
    const qsizetype pitch = qsizetype(size.width()) * 4;
    const qsizetype bytes = pitch * size.height();
    // A free earlier picture of that size first, then a free buffer of another size that
    // is large enough: no allocation.
    for (qsizetype i = 0; i < m_ring.size(); ++i) {
        if (m_ring[i].block->size == size && m_ring[i].block->isFree()) {
            std::shared_ptr<PictureBlock> block = std::move(m_ring[i].block);
            m_ring.removeAt(i);
            return block;
        }
    }
    for (qsizetype i = 0; i < m_spares.size(); ++i) {
        if (m_spares[i]->capacity >= bytes && m_spares[i]->isFree()) {
            std::shared_ptr<PictureBlock> block = std::move(m_spares[i]);
            m_spares.removeAt(i);
            block->size = size;
            block->pitch = pitch;
            return block;
        }
    }
    auto block = std::make_shared<PictureBlock>();
    block->size = size;
    block->pitch = pitch;
    block->memory.reset(new (std::nothrow) uchar[size_t(bytes)]);
    if (!block->memory)
        return {};
    block->capacity = bytes;
    ++m_pictureAllocations;
    return block;
}

void PictureBufferPool::usePicture(std::shared_ptr<PictureBlock> block)
{
    m_block = std::move(block);
    m_image = QImage(
        m_block->memory.get(), m_block->size.width(), m_block->size.height(), m_block->pitch, QImage::Format_RGB32);
}

QImage PictureBufferPool::emitPicture()
{
    // A read-only view: whoever holds it and writes gets a copy of their own, so the
    // emitted picture never changes.
    m_block->out.fetch_add(1, std::memory_order_relaxed);
    m_justEmitted = true;
    return QImage(static_cast<const uchar *>(m_block->memory.get()), m_block->size.width(), m_block->size.height(),
        m_block->pitch, QImage::Format_RGB32, &PictureBufferPool::releasePicture,
        new std::shared_ptr<PictureBlock>(m_block));
}

bool PictureBufferPool::makeWritable()
{
    if (!std::exchange(m_justEmitted, false))
        return true; // painting on since the last emission
    if (m_block->isFree())
        return true; // nobody kept the last picture: paint it in place
    // The picture just emitted is still held. An earlier one differs from it only in the
    // cells painted since it was emitted; if nobody holds that one any more, bring those
    // cells over instead of copying the whole picture.
    m_source = m_block;
    for (qsizetype i = 0; i < m_ring.size(); ++i) {
        if (m_ring[i].block->isFree()) {
            const quint32 epoch = m_ring[i].epoch;
            usePicture(std::move(m_ring[i].block));
            m_ring.removeAt(i);
            for (qsizetype c = 0; c < m_stale.size(); ++c)
                m_stale[c] = m_paintedEpoch[c] > epoch;
            return true;
        }
    }
    std::shared_ptr<PictureBlock> block = takeBlock(m_source->size);
    if (!block) {
        // No memory for another picture; the one just emitted must stay as it is, so
        // nothing is painted until one is free again.
        m_block = std::move(m_source);
        m_justEmitted = true;
        return false;
    }
    ++m_wholeCopies;
    usePicture(std::move(block));
    copyRows(m_block->memory.get(), m_block->pitch, m_source->memory.get(), m_source->pitch, m_source->pitch,
        m_source->size.height());
    m_stale.fill(false);
    return true;
}

QRect PictureBufferPool::cellRect(int column, int row) const
{
    return QRect(column * m_cellSize, row * m_cellSize, m_cellSize, m_cellSize) & m_image.rect();
}

void PictureBufferPool::syncCell(int index)
{
    if (!m_stale.constData()[index])
        return;
    const_cast<bool *>(m_stale.constData())[index] = false;
    const QRect cell = cellRect(index % m_columns, index / m_columns);
    const qsizetype stride = m_block->pitch;
    const qsizetype offset = qsizetype(cell.top()) * stride + qsizetype(cell.left()) * 4;
    copyRows(m_block->memory.get() + offset, stride, m_source->memory.get() + offset, stride,
        qsizetype(cell.width()) * 4, cell.height());
}

void PictureBufferPool::finish()
{
    for (qsizetype i = 0; i < m_stale.size(); ++i)
        syncCell(int(i));
    if (m_source) {
        m_ring.prepend({ std::move(m_source), m_epoch });
        m_source.reset();
        while (m_ring.size() > RingSize - 1)
            m_ring.removeLast(); // freed once its holders let go
        while (!m_spares.isEmpty() && m_spares.size() + m_ring.size() > RingSize - 1)
            m_spares.removeLast();
    }
    ++m_epoch;
}
