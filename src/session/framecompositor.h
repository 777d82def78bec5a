#pragma once

#include "cellstamps.h"
#include "compositorqueue.h"
#include "coverplanner.h"
#include "jpegdecoder.h"
#include "picturebufferpool.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

class FrameCompositor;
class FrameCompositorProbe;

/// The compositor's worker thread. It waits for work on its queue's own condition
/// variable rather than on posted events, so that every hand-over between the threads
/// goes through the queue's mutex, which ThreadSanitizer can follow.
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
    static constexpr qint64 DefaultMaxQueuedBytes = CompositorQueue::DefaultMaxQueuedBytes;
    /// The largest screen any terminal has (8K UHD); larger headers are refused.
    static constexpr int MaxPictureWidth = CoverPlanner::MaxPictureWidth;
    static constexpr int MaxPictureHeight = CoverPlanner::MaxPictureHeight;
    /// Pictures the worker keeps: the one being painted, the one just emitted, and the
    /// one before it, which the view may still be showing.
    static constexpr int RingSize = PictureBufferPool::RingSize;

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

    using Entry = CompositorQueue::Entry;
    using Geometry = CoverPlanner::Geometry;
    using Rect = CoverPlanner::Rect;

    void workerLoop();
    void post(Entry entry) { m_queue.post(std::move(entry)); }
    void process();
    bool applyMessage(const QList<Entry> &batch, qsizetype entry, qsizetype firstRect, qsizetype rectCount);
    bool mayTakeNewer(const QList<Entry> &batch, qsizetype entry) const;
    bool takeNewer(qsizetype nextRect);
    bool materialize();
    void setUp(const Geometry &geometry);
    void dropPicture();

    bool handleRect(int index);
    bool resolve(int index);
    bool paintRect(const Rect &rect, bool *decoded);
    bool decodeJpeg(const Rect &rect, uchar *dest, qsizetype pitch);
    bool decodeInto(const Rect &rect, uchar *dest, qsizetype pitch, bool keepOnFailure);
    void markPainted(int index, quint32 frameId);

    FrameCompositorThread m_thread;
    CompositorQueue m_queue;

    // Worker thread only.
    QString m_currentCode;
    Geometry m_geometry; // of the picture once materialized
    Geometry m_pending; // the geometry the picture has; set up when first painted
    bool m_setUpPending = false;
    CellStamps m_stamps;
    CoverPlanner m_planner; // the rectangles of the batch in hand
    PictureBufferPool m_pictures;
    // Newer messages join the batch in hand while little of it is decoded: what they
    // cover is then never decoded, and the picture they show comes out a frame sooner.
    static constexpr int MaxJoins = 4; // per batch, so that a stream cannot starve the emission
    QList<Entry> m_joined; // messages taken into the batch in hand after it began
    qint64 m_batchBytes = 0; // of the batch in hand, joined messages included
    quint64 m_batchStartDecodes = 0;
    qsizetype m_freshFrom = 0; // rectangles before it were counted as fed already
    int m_joins = 0;
    bool m_batchJoined = false; // the rest of the batch went into the joined plan
    bool m_alwaysJoin = false; // tests: join whenever anything newer is queued
    std::function<void()> m_afterRect; // tests: runs on the worker after each rectangle
    QImage m_scratch; // decodes that cannot go straight into the picture
    QByteArray m_backup; // pixels under an in-place decode, until it has succeeded
    JpegDecoder m_decoder; // worker thread only; one decompressor for every rectangle

    std::atomic<quint64> m_rectsFed { 0 };
    std::atomic<quint64> m_rectsDecoded { 0 };
    // Its own lock, taken once per batch, so that the three figures always agree.
    std::mutex m_timesMutex;
    PaintTimes m_paintTimes; // guarded by m_timesMutex
    std::atomic<quint64> m_rectsJoined { 0 };
};
