#pragma once

#include "framecompositor.h"

#include <QSemaphore>
#include <mutex>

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
        std::lock_guard<std::mutex> locker(m_compositor.m_mutex);
        return m_compositor.m_queue.size();
    }

    // Worker state; read only after barrier(). A picture whose set-up waits for its first
    // paint is set up first, so that it reads as it logically is.
    int gridColumns() { return settled().m_gridColumns; }
    qsizetype cellCount() { return settled().m_cellStamps.size(); }
    QList<qint64> stamps() { return settled().m_cellStamps; }
    QImage image() { return settled().m_image.copy(); }

    /// Picks the compositor's JPEG decoder; only while nothing is enqueued.
    void setJpegEngine(JpegDecoder::Engine engine) { m_compositor.m_decoder.setEngine(engine); }

    /// Runs the messages as one batch on the calling thread; only while nothing is enqueued.
    void apply(const QString &code, const QList<QByteArray> &messages)
    {
        {
            std::lock_guard<std::mutex> locker(m_compositor.m_mutex);
            for (const QByteArray &message : messages) {
                m_compositor.m_queue.append({ code, message, false });
                m_compositor.m_queuedBytes += message.size();
            }
            m_compositor.m_scheduled = true; // nothing is posted: this thread runs it
        }
        m_compositor.process();
    }

private:
    FrameCompositor &settled()
    {
        m_compositor.materialize();
        return m_compositor;
    }

    FrameCompositor &m_compositor;
    QSemaphore m_entered;
    QSemaphore m_gate;
    bool m_holding = false;
};
