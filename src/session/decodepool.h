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
    void work(int slot);
    void stopHelpers();

    std::vector<std::thread> m_helpers;
    std::mutex m_mutex;
    std::condition_variable m_start; // a job was posted, or the helpers are to end
    std::condition_variable m_done; // a helper left the job
    const std::function<void(int, int)> *m_item = nullptr; // guarded by m_mutex
    quint64 m_generation = 0; // guarded by m_mutex: rises with every job
    int m_busy = 0; // guarded by m_mutex: helpers still inside the job
    bool m_stopping = false; // guarded by m_mutex
    int m_count = 0; // set under m_mutex before a job is posted
    std::atomic<int> m_next { 0 }; // the next index to take
};
