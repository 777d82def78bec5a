#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Helper threads for the compositor's worker: run() spreads the items of one job over
/// the helpers and the calling thread and returns when every item is done. Each thread
/// has a slot number (0 for the caller), so that a job can give each thread decoders and
/// buffers of its own. Standard threads and locks, which ThreadSanitizer follows.
class DecodePool
{
public:
    /// Decoding threads for this machine: one per free core besides the main thread's,
    /// at most four, at least the caller alone.
    static int defaultThreads();

    explicit DecodePool(int threads = 1);
    ~DecodePool();
    DecodePool(const DecodePool &) = delete;
    DecodePool &operator=(const DecodePool &) = delete;

    /// Threads that take part in a run, the caller included.
    int threads() const { return int(m_helpers.size()) + 1; }
    /// Starts or ends helpers; only between runs, from the thread that runs jobs.
    void setThreads(int threads);

    /// Calls item(index, slot) once for every index below count, on any of the threads;
    /// returns once all have returned. Everything they wrote is then visible here.
    void run(int count, const std::function<void(int index, int slot)> &item);

private:
    void helperLoop(int slot);
    /// Takes and runs items of the job of generation; true when it ran the job's last one.
    bool work(quint32 generation, int count, const std::function<void(int, int)> &item, int slot);
    void stopHelpers();

    std::vector<std::thread> m_helpers;
    std::mutex m_mutex;
    std::condition_variable m_start; // a job was posted, or the helpers are to end
    std::condition_variable m_finished; // the job's last item is done
    const std::function<void(int, int)> *m_item = nullptr; // guarded by m_mutex
    int m_count = 0; // guarded by m_mutex
    quint32 m_generation = 0; // guarded by m_mutex: rises with every job
    bool m_stopping = false; // guarded by m_mutex
    // The job's generation above, the next index to take below: a helper that wakes late
    // can take no item of a later job.
    std::atomic<quint64> m_next { 0 };
    std::atomic<int> m_done { 0 }; // items of the job finished
    std::atomic<quint32> m_posted { 0 }; // m_generation, for helpers that look without the lock
};
