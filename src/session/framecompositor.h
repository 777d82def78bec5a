#pragma once

#include "cellstamps.h"
#include "compositorqueue.h"
#include "coverplanner.h"
#include "decodepool.h"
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
#include <memory>
#include <mutex>
#include <vector>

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
/// its own worker thread; late rectangles never overwrite newer content of a cell. The
/// worker decodes rectangles that touch different cells side by side on a few helper
/// threads, with the same pixels as one after the other.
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
        quint64 rectsSideBySide = 0; // decodes run beside others on the decoding threads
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
    using Message = CompositorQueue::Message;
    /// Main thread: queue count messages in order, each under enqueue()'s bound, with one
    /// lock and at most one wake of the worker; queued[i] tells whether messages[i] was
    /// queued. Returns how many were.
    qsizetype enqueueBatch(const Message *messages, qsizetype count, bool *queued);
    /// Main thread: drop the code's queued messages and stop work on them at once.
    void dropQueued(const QString &code);
    /// Main thread: as dropQueued; the code's picture keeps its pixels, but its cell
    /// stamps start afresh, so a sender that numbers from the start again is shown.
    void detach(const QString &code);

    /// Main thread: decode on so many threads, the worker included, from the batches
    /// queued after this call on; 1 is the worker alone. DecodePool::defaultThreads() at first.
    void setDecodeThreads(int threads);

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
    bool applyMessage(
        const QList<Entry> &batch, qsizetype entry, qsizetype lastEntry, qsizetype firstRect, qsizetype rectCount);
    bool continuesPicture(const Entry &entry, const Geometry &geometry) const;
    qsizetype paintRun(qsizetype first, qsizetype end, bool *changed);
    bool paintInPlace(const Rect &rect, int slot);
    void setJpegEngine(JpegDecoder::Engine engine);
    bool mayTakeNewer(const QList<Entry> &batch, qsizetype entry) const;
    bool takeNewer(qsizetype nextRect);
    bool materialize();
    void setUp(const Geometry &geometry);
    void dropPicture();

    bool handleRect(int index);
    bool resolve(int index);
    bool paintRect(const Rect &rect, bool *decoded);
    bool decodeJpeg(const Rect &rect, uchar *dest, qsizetype pitch, JpegDecoder &decoder);
    bool decodeInto(const Rect &rect, uchar *dest, qsizetype pitch, bool keepOnFailure, int slot);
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
    // One per decoding thread, slot 0 the worker's: a decompressor kept from one rectangle
    // to the next, and the pixels under an in-place decode until it has succeeded.
    struct DecodeSlot
    {
        explicit DecodeSlot(JpegDecoder::Engine engine)
            : decoder(engine)
        {
        }
        JpegDecoder decoder;
        QByteArray backup;
    };
    std::vector<std::unique_ptr<DecodeSlot>> m_slots;
    JpegDecoder::Engine m_engine = JpegDecoder::defaultEngine();
    DecodePool m_decodePool;
    // A run is a stretch of the plan whose rectangles touch pairwise different cells, so
    // that they may be painted in any order, side by side; while newer messages may still
    // join the batch, it is cut short so that they can.
    static constexpr int MaxRunPerThread = 24;
    QList<quint32> m_claimed; // per cell: the run that paints it
    quint32 m_run = 0;
    QList<qsizetype> m_runSide; // rectangles of the run decoded side by side
    QList<qsizetype> m_runAfter; // rectangles of the run painted after them, in order
    std::vector<char> m_runDecoded; // per side-by-side rectangle

    std::atomic<quint64> m_rectsFed { 0 };
    std::atomic<quint64> m_rectsDecoded { 0 };
    // Its own lock, taken once per batch, so that the three figures always agree.
    std::mutex m_timesMutex;
    PaintTimes m_paintTimes; // guarded by m_timesMutex
    std::atomic<quint64> m_rectsJoined { 0 };
    std::atomic<quint64> m_rectsSideBySide { 0 };
};
