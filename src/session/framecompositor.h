#pragma once

#include "jpegdecoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVarLengthArray>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class FrameCompositor;
class FrameCompositorProbe;

/// The compositor's worker thread. It waits for work on the compositor's own condition
/// variable rather than on posted events, so that every hand-over between the threads
/// goes through the compositor's mutex, which ThreadSanitizer can follow.
class FrameCompositorThread : public QThread
{
public:
    explicit FrameCompositorThread(FrameCompositor *owner)
        : m_owner(owner)
    {
    }

protected:
    void run() override;

private:
    FrameCompositor *m_owner;
};

/// Paints the JPEG rectangles of frame messages into one picture per session code on
/// its own worker thread; late rectangles never overwrite newer content of a cell.
class FrameCompositor : public QObject
{
    Q_OBJECT

public:
    /// Bytes of queued messages at most; a backlog beyond it is refused.
    static constexpr qint64 DefaultMaxQueuedBytes = qint64(64) * 1024 * 1024;
    /// The largest screen any terminal has (8K UHD); larger headers are refused.
    static constexpr int MaxPictureWidth = 7680;
    static constexpr int MaxPictureHeight = 4320;
    /// Pictures the worker keeps: the one being painted, the one just emitted, and the
    /// one before it, which the view may still be showing.
    static constexpr int RingSize = 3;

    /// Work counters since construction, for benchmarks and tests.
    struct Counters
    {
        quint64 rectsFed = 0; // records taken from messages
        quint64 rectsDecoded = 0; // decodes started
        quint64 rectsJoined = 0; // records of messages taken into a batch already in hand
        quint64 wholeCopies = 0; // pictures detached by copying every pixel
        quint64 pictureAllocations = 0; // pictures allocated at set-up
    };

    /// Worker time on frame messages, for the operator's statistics.
    struct PaintTimes
    {
        quint64 messages = 0; // frame messages of the batches worked through
        quint64 nanos = 0; // worker time spent on those batches
        quint64 worstNanos = 0; // the longest time per message of one batch
    };

    explicit FrameCompositor(QObject *parent = nullptr);
    ~FrameCompositor() override;

    /// Main thread: queue a message; returns at once. False when the queue's bytes would
    /// pass the bound: the message is not queued.
    bool enqueue(const QString &code, const QByteArray &message);
    /// Main thread: drop the code's queued messages and stop work on them at once.
    void dropQueued(const QString &code);
    /// Main thread: as dropQueued; the code's picture keeps its pixels, but its cell
    /// stamps start afresh, so a sender that numbers from the start again is shown.
    void detach(const QString &code);

    void setMaxQueuedBytes(qint64 bytes);
    qint64 queuedBytes() const;
    Counters counters() const;
    /// The paint times since the last call, which starts them afresh.
    PaintTimes takePaintTimes();

signals:
    /// Emitted on the worker thread once per batch that changed the picture.
    void composed(const QString &code, const QImage &frame);

private:
    // Tests and fuzz targets drive the worker synchronously through this.
    friend class FrameCompositorProbe;
    friend class FrameCompositorThread;

    struct Entry
    {
        QString code;
        QByteArray message;
        bool resetStamps = false;
        std::function<void()> task; // run on the worker in queue order; ends its batch
    };

    /// One rectangle record of a batch as read before decoding.
    struct Rect
    {
        const char *data = nullptr;
        quint32 length = 0;
        quint32 frameId = 0;
        QPoint at;
        QSize declared; // empty when the JPEG's header could not be read
        QRect clipped; // declared target cut to the picture
        bool oversized = false; // larger than the picture: never decoded
        int next = -1; // the one later rectangle that touches every cell of this one, or -1
        qint64 span = 0; // largest frame distance from this one down its covered rectangles
        QVarLengthArray<int, 2> covered; // rectangles left undecoded because this one hides them
    };

    /// How a message's geometry is judged; used alike by the plan and by painting.
    struct Geometry
    {
        int width = 0;
        int height = 0;
        int cellSize = 0;
        bool operator==(const Geometry &o) const
        {
            return width == o.width && height == o.height && cellSize == o.cellSize;
        }
        bool operator!=(const Geometry &o) const { return !(*this == o); }
    };

    void workerLoop();
    void post(Entry entry);
    void process();
    bool cancelled(const QString &code);
    QList<QPair<qsizetype, qsizetype>> plan(const QList<Entry> &batch);
    void appendRects(const QByteArray &message, const Geometry &geometry, quint32 frameId, int count);
    void linkCovers(qsizetype from, qsizetype to, const Geometry &geometry);
    void countPlannedDecodes();
    bool applyMessage(const QList<Entry> &batch, qsizetype entry, qsizetype firstRect, qsizetype rectCount);
    bool mayTakeNewer(const QList<Entry> &batch, qsizetype entry) const;
    bool takeNewer(qsizetype nextRect);
    bool acceptGeometry(const QByteArray &message, Geometry *geometry, quint32 *frameId, int *rectCount) const;
    bool materialize();
    void setUp(const Geometry &geometry);
    void dropPicture();
    void resetStamps();

    bool handleRect(int index);
    bool canDefer(const Rect &rect, const Rect &cover) const;
    bool resolve(int index);
    bool paintRect(const Rect &rect, bool *decoded);
    bool decodeJpeg(const Rect &rect, uchar *dest, qsizetype pitch);
    bool decodeInto(const Rect &rect, uchar *dest, qsizetype pitch, bool keepOnFailure);
    template <typename Visit> static void forEachCell(const QRect &target, int cell, int columns, Visit visit);
    template <typename Visit> void forEachCell(const QRect &target, Visit visit) const;
    bool cellAccepts(int index, quint32 frameId) const;
    QRect cellRect(int column, int row) const;
    bool makeWritable();
    void syncCell(int index);
    void finishPicture();
    void markPainted(int index, quint32 frameId);

    FrameCompositorThread m_thread;
    // A standard mutex rather than QMutex: ThreadSanitizer sees its hand-overs.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // work was queued, or the compositor is going
    QList<Entry> m_queue; // guarded by m_mutex
    std::atomic<quint64> m_appended { 0 }; // messages ever queued; a hint read without the lock
    qint64 m_queuedBytes = 0; // guarded by m_mutex
    qint64 m_maxQueuedBytes = DefaultMaxQueuedBytes; // guarded by m_mutex
    bool m_scheduled = false; // guarded by m_mutex
    QSet<QString> m_cancelledCodes; // guarded by m_mutex: dropped since the worker took its batch
    std::atomic<quint64> m_cancelEpoch { 0 }; // rises with every drop, read without the lock
    std::atomic<bool> m_stopping { false };

    // Worker thread only.
    quint64 m_seenCancelEpoch = 0;
    QSet<QString> m_batchCancelled;
    QString m_currentCode;
    Geometry m_geometry; // of m_image once materialized
    Geometry m_pending; // the geometry the picture has; set up when first painted
    bool m_setUpPending = false;
    int m_gridColumns = 0;
    QList<qint64> m_cellStamps;
    QList<Rect> m_rects; // the rectangles of the batch in hand, in order
    // Newer messages join the batch in hand while little of it is decoded: what they
    // cover is then never decoded, and the picture they show comes out a frame sooner.
    static constexpr int MaxJoins = 4; // per batch, so that a stream cannot starve the emission
    QList<Entry> m_joined; // messages taken into the batch in hand after it began
    qint64 m_batchBytes = 0; // of the batch in hand, joined messages included
    quint64 m_seenAppended = 0;
    quint64 m_batchStartDecodes = 0;
    qsizetype m_plannedDecodes = 0; // rectangles of the plan that no later one covers
    qsizetype m_freshFrom = 0; // rectangles before it were counted as fed already
    int m_joins = 0;
    bool m_batchJoined = false; // the rest of the batch went into the joined plan
    bool m_alwaysJoin = false; // tests: join whenever anything newer is queued
    std::function<void()> m_afterRect; // tests: runs on the worker after each rectangle
    QList<int> m_lastToucher; // per cell, during planning
    QList<quint32> m_lastToucherMark;
    quint32 m_mark = 0;
    QImage m_scratch; // decodes that cannot go straight into the picture

    // Worker thread only: reuse of picture buffers instead of copying the whole picture
    // each time the one handed out is painted on again. Emitted pictures are read-only
    // views of a block's memory; the last of them to go tells the block, through our own
    // atomic counter, that the memory is free again. That hand-back is what makes reuse
    // safe, and ThreadSanitizer can follow it.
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
    QImage emitPicture();

    QImage m_image; // writable view of m_block's memory
    std::shared_ptr<PictureBlock> m_block;
    std::shared_ptr<PictureBlock> m_source; // the picture last emitted once painting moved to another block
    bool m_justEmitted = false;
    QList<Buffer> m_ring; // earlier emissions, newest first, for reuse once nobody holds them
    QList<std::shared_ptr<PictureBlock>> m_spares; // buffers of an earlier screen size, reused where they fit
    void keepSpare(std::shared_ptr<PictureBlock> block);
    QList<quint32> m_paintedEpoch; // per cell: number of the emission that first showed its content
    QList<bool> m_stale; // per cell: m_image lags behind m_source there
    quint32 m_epoch = 0; // emissions so far
    QByteArray m_backup; // pixels under an in-place decode, until it has succeeded
    JpegDecoder m_decoder; // worker thread only; one decompressor for every rectangle

    std::atomic<quint64> m_rectsFed { 0 };
    std::atomic<quint64> m_rectsDecoded { 0 };
    // Its own lock, taken once per batch, so that the three figures always agree.
    std::mutex m_timesMutex;
    PaintTimes m_paintTimes; // guarded by m_timesMutex
    std::atomic<quint64> m_rectsJoined { 0 };
    std::atomic<quint64> m_wholeCopies { 0 };
    std::atomic<quint64> m_pictureAllocations { 0 };
};
