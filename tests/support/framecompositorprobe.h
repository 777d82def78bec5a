#pragma once

#include "framecompositor.h"

#include <condition_variable>
#include <functional>
#include <mutex>

/// Test-only access to the compositor's worker: hold it to make a batch deterministic,
/// wait until it has finished everything queued so far, and read its grid afterwards.
/// Both go through the compositor's queue and standard locks, so that ThreadSanitizer
/// sees the hand-over between the test and the worker.
class FrameCompositorProbe
{
public:
    explicit FrameCompositorProbe(FrameCompositor &compositor)
        : m_compositor(compositor)
    {
    }
    ~FrameCompositorProbe() { release(); }

    /// Blocks the worker until release(); returns once it is blocked.
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_sync);
        if (m_holding)
            return;
        m_holding = true;
        m_held = false;
        m_compositor.post({ QString(), QByteArray(), false, [this] {
                               std::unique_lock<std::mutex> locker(m_sync);
                               m_held = true;
                               m_changed.notify_all();
                               m_changed.wait(locker, [this] { return !m_holding; });
                               m_held = false;
                               m_changed.notify_all();
                           } });
        m_changed.wait(lock, [this] { return m_held; });
    }

    /// Lets the worker go on; returns once it has left the hold.
    void release()
    {
        std::unique_lock<std::mutex> lock(m_sync);
        if (!m_holding)
            return;
        m_holding = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
    }

    /// Returns once the worker has run everything queued before the call.
    void barrier()
    {
        std::unique_lock<std::mutex> lock(m_sync);
        bool passed = false;
        m_compositor.post({ QString(), QByteArray(), false, [this, &passed] {
                               std::lock_guard<std::mutex> locker(m_sync);
                               passed = true;
                               m_changed.notify_all();
                           } });
        m_changed.wait(lock, [&] { return passed; });
    }

    qsizetype queuedCount() { return m_compositor.m_queue.size(); }

    /// Messages still queued, tasks and detaches left out.
    qsizetype queuedMessageCount() { return m_compositor.m_queue.messageCount(); }

    // Worker state; read only after barrier(). A picture whose set-up waits for its first
    // paint is set up first, so that it reads as it logically is.
    int gridColumns() { return settled().m_stamps.columns(); }
    qsizetype cellCount() { return settled().m_stamps.count(); }
    QList<qint64> stamps() { return settled().m_stamps.values(); }
    QImage image() { return settled().m_pictures.image().copy(); }

    /// Picks the compositor's JPEG decoder; only while nothing is enqueued.
    void setJpegEngine(JpegDecoder::Engine engine) { m_compositor.setJpegEngine(engine); }

    /// Worker settings for the tests of messages that join a batch in hand; only while
    /// nothing is enqueued. The hook runs on the worker after each rectangle.
    void setAlwaysJoin(bool always) { m_compositor.m_alwaysJoin = always; }
    void setAfterRect(std::function<void()> hook) { m_compositor.m_afterRect = std::move(hook); }
    /// Queues a message without waking the worker; for the hook of a batch run by apply().
    void queueQuietly(const QString &code, const QByteArray &message)
    {
        m_compositor.m_queue.appendQuietly(code, message, true);
    }
    /// Runs what is queued as apply() does, batch after batch, until nothing is left.
    void drain()
    {
        while (queuedCount() > 0)
            m_compositor.process();
    }

    /// Runs the messages as one batch on the calling thread; only while nothing is enqueued.
    void apply(const QString &code, const QList<QByteArray> &messages)
    {
        // Not scheduled: the worker is not woken, this thread runs the batch.
        for (const QByteArray &message : messages)
            m_compositor.m_queue.appendQuietly(code, message, false);
        m_compositor.process();
    }

private:
    FrameCompositor &settled()
    {
        m_compositor.materialize();
        return m_compositor;
    }

    FrameCompositor &m_compositor;
    std::mutex m_sync;
    std::condition_variable m_changed;
    bool m_holding = false; // guarded by m_sync
    bool m_held = false; // guarded by m_sync: the worker is inside the hold
};
