#include "decodepool.h"

#include <QThread>

#include <algorithm>
#include <chrono>

int DecodePool::defaultThreads()
{
    // The main thread keeps a core of its own for the view and the sockets.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

DecodePool::DecodePool(int threads)
{
    setThreads(threads);
}

DecodePool::~DecodePool()
{
    stopHelpers();
}

void DecodePool::setThreads(int threads)
{
    threads = std::max(threads, 1);
    if (threads == this->threads())
        return;
    stopHelpers();
    m_stopping = false;
    for (int slot = 1; slot < threads; ++slot)
        m_helpers.emplace_back([this, slot] { helperLoop(slot); });
}

void DecodePool::stopHelpers()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stopping = true;
    }
    m_start.notify_all();
    for (std::thread &helper : m_helpers)
        helper.join();
    m_helpers.clear();
}

void DecodePool::run(int count, const std::function<void(int, int)> &item)
{
    if (count <= 0)
        return;
    if (m_helpers.empty() || count == 1) {
        for (int index = 0; index < count; ++index)
            item(index, 0);
        return;
    }
    quint32 generation = 0;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        generation = ++m_generation;
        m_item = &item;
        m_count = count;
        m_done.store(0, std::memory_order_relaxed);
        m_next.store(quint64(generation) << 32, std::memory_order_relaxed);
        m_posted.store(generation, std::memory_order_relaxed);
    }
    m_start.notify_all();
    // The caller works too, and waits only for items that helpers have taken: a helper
    // that is slow to wake costs nothing.
    if (work(generation, count, item, 0))
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [&] { return m_done.load(std::memory_order_acquire) == count; });
}

bool DecodePool::work(quint32 generation, int count, const std::function<void(int, int)> &item, int slot)
{
    bool last = false;
    for (;;) {
        quint64 next = m_next.load(std::memory_order_relaxed);
        if (quint32(next >> 32) != generation || int(quint32(next)) >= count)
            return last;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_relaxed))
            continue;
        item(int(quint32(next)), slot);
        // Release: what the item wrote is seen by whoever sees the count complete.
        last = m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == count;
    }
}

void DecodePool::helperLoop(int slot)
{
    quint32 seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_stopping && m_generation == seen) {
            // The worker posts the runs of a batch one shortly after the other: waiting a
            // moment for the next one saves the wake-up, which costs as much as a few
            // rectangles. Yielding leaves the core to whoever needs it meanwhile.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (m_posted.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
        }
        m_start.wait(lock, [&] { return m_stopping || m_generation != seen; });
        if (m_stopping)
            return;
        seen = m_generation;
        const std::function<void(int, int)> *item = m_item;
        const int count = m_count;
        lock.unlock();
        // The job stays alive while an item of it is taken and not done.
        const bool last = work(seen, count, *item, slot);
        lock.lock();
        if (last)
            m_finished.notify_one();
    }
}
