#include "decodepool.h"

#include <QThread>

#include <algorithm>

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
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_item = &item;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        m_busy = int(m_helpers.size());
        ++m_generation;
    }
    m_start.notify_all();
    work(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_item = nullptr;
}

void DecodePool::work(int slot)
{
    const std::function<void(int, int)> &item = *m_item;
    for (int index = m_next.fetch_add(1, std::memory_order_relaxed); index < m_count;
         index = m_next.fetch_add(1, std::memory_order_relaxed))
        item(index, slot);
}

void DecodePool::helperLoop(int slot)
{
    quint64 seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_start.wait(lock, [&] { return m_stopping || m_generation != seen; });
        if (m_stopping)
            return;
        seen = m_generation;
        lock.unlock();
        work(slot);
        lock.lock();
        // Every helper leaves each job through the lock, so the caller sees its writes.
        if (--m_busy == 0)
            m_done.notify_one();
    }
}
