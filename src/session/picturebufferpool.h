#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

#include <atomic>
#include <memory>

/// The picture being painted and the buffers of the pictures handed out before it.
/// Instead of copying the whole picture each time the one handed out is painted on
/// again, a buffer that nobody holds any more is brought up to date cell by cell.
/// Emitted pictures are read-only views of a buffer's memory; the last of them to go
/// tells the buffer, through our own atomic counter, that the memory is free again. That
/// hand-back is what makes reuse safe, and ThreadSanitizer can follow it.
///
/// Used by one thread; cells may be synced and marked from several at once as long as no
/// two touch the same cell and makeWritable() came first.
class PictureBufferPool
{
public:
    /// Pictures kept: the one being painted, the one just emitted, and the one before
    /// it, which the view may still be showing.
    static constexpr int RingSize = 3;

    PictureBufferPool() = default;
    PictureBufferPool(const PictureBufferPool &) = delete;
    PictureBufferPool &operator=(const PictureBufferPool &) = delete;

    /// A black picture of size over a grid of cellSize cells, in a buffer nobody holds
    /// (reused where one is large enough). False when there is no memory for it.
    bool setUp(const QSize &size, int cellSize);
    /// Lets go of the picture; its buffers are kept for reuse.
    void drop();

    /// Before painting: a picture just emitted and still held moves to another buffer.
    /// False when no memory is left for one; nothing may be painted then.
    bool makeWritable();
    /// Brings a cell that lags behind the picture last emitted up to date.
    void syncCell(int index);
    bool isStale(int index) const { return m_stale.constData()[index]; }
    /// The cell was painted since the last emission.
    void markPainted(int index)
    {
        const_cast<bool *>(m_stale.constData())[index] = false;
        const_cast<quint32 *>(m_paintedEpoch.constData())[index] = m_epoch + 1;
    }
    /// Before an emission: every cell up to date, and the buffer handed out last goes to
    /// the ring.
    void finish();
    /// A read-only view of the picture, which never changes once handed out.
    QImage emitPicture();

    const QImage &image() const { return m_image; }
    uchar *bits() const { return m_block->memory.get(); }
    qsizetype pitch() const { return m_block->pitch; }

    quint64 wholeCopies() const { return m_wholeCopies.load(); }
    quint64 pictureAllocations() const { return m_pictureAllocations.load(); }

private:
    struct PictureBlock
    {
        std::unique_ptr<uchar[]> memory;
        qsizetype capacity = 0; // bytes of memory
        QSize size;
        qsizetype pitch = 0;
        std::atomic<int> out { 0 }; // emitted pictures of this memory still alive
        bool isFree() const { return out.load(std::memory_order_acquire) == 0; }
    };
    struct Buffer
    {
        std::shared_ptr<PictureBlock> block;
        quint32 epoch = 0; // the emission whose content it holds
    };
    static void releasePicture(void *holder);
    std::shared_ptr<PictureBlock> takeBlock(const QSize &size);
    void usePicture(std::shared_ptr<PictureBlock> block);
    void keepSpare(std::shared_ptr<PictureBlock> block);
    QRect cellRect(int column, int row) const;

    QImage m_image; // writable view of m_block's memory
    std::shared_ptr<PictureBlock> m_block;
    std::shared_ptr<PictureBlock> m_source; // the picture last emitted once painting moved to another block
    bool m_justEmitted = false;
    QList<Buffer> m_ring; // earlier emissions, newest first, for reuse once nobody holds them
    QList<std::shared_ptr<PictureBlock>> m_spares; // buffers of an earlier screen size, reused where they fit
    QList<quint32> m_paintedEpoch; // per cell: number of the emission that first showed its content
    QList<bool> m_stale; // per cell: m_image lags behind m_source there
    quint32 m_epoch = 0; // emissions so far
    int m_cellSize = 0;
    int m_columns = 0;

    std::atomic<quint64> m_wholeCopies { 0 };
    std::atomic<quint64> m_pictureAllocations { 0 };
};
