#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

/// The hand-over between the main thread, which queues frame messages, and the
/// compositor's worker, which takes them in batches. One mutex guards the queue; a drop
/// of a code reaches a batch already in hand through a cancel epoch that the worker
/// reads without the lock between rectangles.
class CompositorQueue
{
public:
    struct Entry
    {
        QString code;
        QByteArray message;
        bool resetStamps = false;
        std::function<void()> task; // run on the worker in queue order; ends its batch
    };

    /// A frame message of a code, as a burst hands them over.
    struct Message
    {
        QString code;
        QByteArray message;
    };

    /// Bytes of queued messages at most; a backlog beyond it is refused.
    static constexpr qint64 DefaultMaxQueuedBytes = qint64(64) * 1024 * 1024;

    CompositorQueue() = default;
    CompositorQueue(const CompositorQueue &) = delete;
    CompositorQueue &operator=(const CompositorQueue &) = delete;

    // Any thread.
    /// False when the queue's bytes would pass the bound: the message is not queued.
    bool enqueue(const QString &code, const QByteArray &message);
    /// As enqueue() for each of count messages in turn, with the same bound, under one
    /// lock and with at most one wake. queued[i] tells whether messages[i] was queued;
    /// returns how many were.
    qsizetype enqueueBatch(const Message *messages, qsizetype count, bool *queued);
    /// Queues an entry outside the bound (a detach or a task) and wakes the worker.
    void post(Entry entry);
    /// Drops the code's queued messages; a batch in hand stops painting it.
    void dropQueued(const QString &code);
    void setMaxQueuedBytes(qint64 bytes);
    qint64 queuedBytes() const;
    /// Ends the worker's loop and discards what is queued; the batch in hand stops at its
    /// next rectangle.
    void stop();
    bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }
    /// Orders everything the worker did before its last unlock before what follows.
    void sync() const { std::lock_guard<std::mutex> locker(m_mutex); }

    // Worker thread only.
    /// Blocks until work is scheduled or the queue stops; false once it stops.
    bool waitForWork(std::unique_lock<std::mutex> &lock);
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(m_mutex); }
    /// Takes the entries up to and including the first task (all, when there is none).
    QList<Entry> takeBatch();
    /// Whether the code was dropped since the batch was taken (or the queue is stopping).
    bool cancelled(const QString &code);
    /// Whether a drop has reached the batch in hand.
    bool batchHasCancels() const { return !m_batchCancelled.isEmpty(); }
    /// Whether anything was queued since the batch was taken or last looked at; a hint.
    bool appendedSinceSeen() const { return m_appended.load(std::memory_order_relaxed) != m_seenAppended; }
    /// Takes the leading queued entries that joins accepts, while the bytes in hand and
    /// taken stay within the bound. Nothing while a drop is on its way to the batch.
    QList<Entry> takeJoining(qint64 bytesInHand, const std::function<bool(const Entry &)> &joins, qint64 *taken);

    // Tests.
    qsizetype size() const;
    qsizetype messageCount() const;
    /// Queues a message without waking the worker.
    void appendQuietly(const QString &code, const QByteArray &message, bool counted);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // work was queued, or the queue stops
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
    quint64 m_seenAppended = 0;
};
