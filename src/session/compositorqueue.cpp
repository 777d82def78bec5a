/*
 * Hands messages and tasks from producers to one worker, refusing messages in enqueue() and
 * enqueueBatch() once a byte bound is reached. Producers append under m_mutex and notify when
 * m_scheduled turns true; the worker waits in waitForWork(), takes entries with takeBatch() or
 * takeJoining(), and can ask cancelled() while it works. dropQueued() removes a code's waiting
 * messages and marks the code for a batch already taken, while stop() empties the queue and ends
 * the wait.
 */
#include "compositorqueue.h"

#include <algorithm>
#include <utility>

// A refusal leaves the queue unchanged. With a bound of 100 and 80 bytes queued, 20 more fit and
// 21 do not.
bool CompositorQueue::enqueue(const QString &code, const QByteArray &message)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_queuedBytes + message.size() > m_maxQueuedBytes)
            return false;
        m_queue.append({ code, message, false, {} });
        m_queuedBytes += message.size();
        m_appended.fetch_add(1, std::memory_order_relaxed);
        post = !m_scheduled;
        m_scheduled = true;
    }
    // A burst of messages wakes the worker once; it takes them all as one batch.
    if (post)
        m_wake.notify_one();
    return true;
}

// With 20 bytes free, sizes 30 and 15 give the flags false and true, and 1 is returned. queued
// needs room for count flags.
qsizetype CompositorQueue::enqueueBatch(const Message *messages, qsizetype count, bool *queued)
{
    qsizetype accepted = 0;
    bool post = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        for (qsizetype i = 0; i < count; ++i) {
            const Message &message = messages[i];
            // Each message on its own, as one enqueue after the other: a refused one does
            // not stop a smaller one behind it.
            queued[i] = m_queuedBytes + message.message.size() <= m_maxQueuedBytes;
            if (!queued[i])
                continue;
            m_queue.append({ message.code, message.message, false, {} });
            m_queuedBytes += message.message.size();
            ++accepted;
        }
        if (accepted == 0)
            return 0;
        m_appended.fetch_add(quint64(accepted), std::memory_order_relaxed);
        post = !m_scheduled;
        m_scheduled = true;
    }
    if (post)
        m_wake.notify_one();
    return accepted;
}

// Nothing is added to m_queuedBytes here, so the entry must carry no message: takeBatch()
// subtracts the size of each message it takes.
void CompositorQueue::post(Entry entry)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_queue.append(std::move(entry));
        wake = !m_scheduled;
        m_scheduled = true;
    }
    if (wake)
        m_wake.notify_one();
}

void CompositorQueue::dropQueued(const QString &code)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_queue.removeIf([&](const Entry &entry) {
        if (entry.resetStamps || entry.task || entry.code != code)
            return false;
        m_queuedBytes -= entry.message.size();
        return true;
    });
    // The code enters the set before the epoch rises, so a worker that sees the new epoch finds
    // the code there.
    m_cancelledCodes.insert(code);
    m_cancelEpoch.fetch_add(1);
}

void CompositorQueue::setMaxQueuedBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_maxQueuedBytes = bytes;
}

qint64 CompositorQueue::queuedBytes() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_queuedBytes;
}

void CompositorQueue::stop()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        m_stopping.store(true);
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_wake.notify_one();
}

// The lock must hold m_mutex on entry and be released before takeBatch(), which locks it again.
// False means stop.
bool CompositorQueue::waitForWork(std::unique_lock<std::mutex> &lock)
{
    m_wake.wait(lock, [this] { return m_scheduled || m_stopping.load(); });
    return !m_stopping.load();
}

QList<CompositorQueue::Entry> CompositorQueue::takeBatch()
{
    QList<Entry> batch;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // A task ends the batch, so that what was queued before it is painted and
        // announced before it runs.
        qsizetype take = 0;
        while (take < m_queue.size() && !m_queue[take].task)
            ++take;
        // From two messages, a task and a message, the first three are taken. The fourth stays
        // with m_scheduled still true, so the next wait returns at once.
        take = qMin(take + 1, m_queue.size());
        if (take == m_queue.size()) {
            batch.swap(m_queue);
            m_queuedBytes = 0;
            m_scheduled = false;
        } else {
            batch = m_queue.mid(0, take);
            m_queue.remove(0, take);
            for (const Entry &entry : std::as_const(batch))
                m_queuedBytes -= entry.message.size();
        }
        // Codes dropped before this point have nothing left in the batch.
        m_cancelledCodes.clear();
        m_seenCancelEpoch = m_cancelEpoch.load();
        m_seenAppended = m_appended.load();
    }
    m_batchCancelled.clear();
    return batch;
}

// The epoch test spares the mutex as long as nothing was dropped. m_batchCancelled is used without
// a lock, so this belongs on the thread that calls takeBatch().
bool CompositorQueue::cancelled(const QString &code)
{
    if (m_stopping.load(std::memory_order_relaxed))
        return true;
    const quint64 epoch = m_cancelEpoch.load(std::memory_order_acquire);
    if (epoch != m_seenCancelEpoch) {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_seenCancelEpoch = m_cancelEpoch.load();
        m_batchCancelled.unite(m_cancelledCodes);
    }
    return m_batchCancelled.contains(code);
}

// Takes entries from the front and stops at the first that does not join, which keeps their order.
// joins runs under m_mutex and must not call back into the queue.
QList<CompositorQueue::Entry> CompositorQueue::takeJoining(
    qint64 bytesInHand, const std::function<bool(const Entry &)> &joins, qint64 *taken)
{
    *taken = 0;
    std::lock_guard<std::mutex> locker(m_mutex);
    m_seenAppended = m_appended.load(std::memory_order_relaxed);
    if (!m_cancelledCodes.isEmpty())
        return {}; // a drop is on its way to the batch: let it land first
    qsizetype count = 0;
    qint64 bytes = 0;
    while (count < m_queue.size()) {
        const Entry &entry = m_queue[count];
        if (!joins(entry))
            break;
        // The worker never holds more than the queue's bound in one batch.
        if (bytesInHand + bytes + entry.message.size() > m_maxQueuedBytes)
            break;
        bytes += entry.message.size();
        ++count;
    }
    if (count == 0)
        return {};
    QList<Entry> entries = m_queue.mid(0, count);
    m_queue.remove(0, count);
    m_queuedBytes -= bytes;
    if (m_queue.isEmpty())
        m_scheduled = false;
    *taken = bytes;
    return entries;
}

qsizetype CompositorQueue::size() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_queue.size();
}

qsizetype CompositorQueue::messageCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return std::count_if(
        m_queue.cbegin(), m_queue.cend(), [](const Entry &entry) { return !entry.task && !entry.resetStamps; });
}

// Skips the bound and leaves m_scheduled alone, so the entry by itself wakes nobody.
void CompositorQueue::appendQuietly(const QString &code, const QByteArray &message, bool counted)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_queue.append({ code, message, false, {} });
    m_queuedBytes += message.size();
    if (counted)
        m_appended.fetch_add(1);
}
