#pragma once

#include "framecompositor.h"

#include <QMutexLocker>
#include <QSemaphore>

/// Test-only access to the compositor's worker: hold it to make a batch deterministic,
/// wait until it has finished everything posted so far, and read its grid afterwards.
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
        if (m_holding)
            return;
        m_holding = true;
        QMetaObject::invokeMethod(
            &m_compositor.m_worker,
            [this] {
                m_entered.release();
                m_gate.acquire();
            },
            Qt::QueuedConnection);
        m_entered.acquire();
    }

    void release()
    {
        if (!m_holding)
            return;
        m_holding = false;
        m_gate.release();
    }

    /// Returns once the worker has run everything posted before the call.
    void barrier()
    {
        QMetaObject::invokeMethod(
            &m_compositor.m_worker, [] {}, Qt::BlockingQueuedConnection);
    }

    qsizetype queuedCount()
    {
        QMutexLocker locker(&m_compositor.m_mutex);
        return m_compositor.m_queue.size();
    }

    // Worker state; read only after barrier().
    int gridColumns() const { return m_compositor.m_gridColumns; }
    qsizetype cellCount() const { return m_compositor.m_cellStamps.size(); }
    QImage image() const { return m_compositor.m_image; }

    /// Picks the compositor's JPEG decoder; only while nothing is enqueued.
    void setJpegEngine(JpegDecoder::Engine engine) { m_compositor.m_decoder.setEngine(engine); }

    /// Runs one message on the calling thread; only while nothing is enqueued.
    bool apply(const QByteArray &message) { return m_compositor.applyMessage(message); }

private:
    FrameCompositor &m_compositor;
    QSemaphore m_entered;
    QSemaphore m_gate;
    bool m_holding = false;
};
