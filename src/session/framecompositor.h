#pragma once

#include "jpegdecoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QString>
#include <QThread>

class FrameCompositorProbe;
struct RectRecord;

/// Paints the JPEG rectangles of frame messages into one picture per session code on
/// its own worker thread; late rectangles never overwrite newer content of a cell.
class FrameCompositor : public QObject
{
    Q_OBJECT

public:
    explicit FrameCompositor(QObject *parent = nullptr);
    ~FrameCompositor() override;

    /// Main thread: queue a message; returns at once.
    void enqueue(const QString &code, const QByteArray &message);

signals:
    /// Emitted on the worker thread once per batch that changed the picture.
    void composed(const QString &code, const QImage &frame);

private:
    // Tests and fuzz targets drive applyMessage synchronously through this.
    friend class FrameCompositorProbe;

    void process();
    bool applyMessage(const QByteArray &message);
    bool setUp(int width, int height, int cellSize);
    void dropPicture();

    bool paintRecord(const RectRecord &record, quint32 frameId);
    bool decodeInPlace(const QRect &target, quint32 frameId);
    bool paintTile(const QImage &tile, int x, int y, quint32 frameId);
    template <typename Visit> void forEachCell(const QRect &target, Visit visit) const;
    bool cellAccepts(int index, quint32 frameId) const;
    bool cellsAccept(const QRect &target, quint32 frameId) const;
    QRect cellRect(int column, int row) const;
    void makeWritable();
    void syncCell(int index);
    void finishPicture();
    void markPainted(int index, quint32 frameId);

    QThread m_thread;
    QObject m_worker;
    QMutex m_mutex;
    QList<QPair<QString, QByteArray>> m_queue; // guarded by m_mutex
    bool m_scheduled = false; // guarded by m_mutex

    // Worker thread only.
    QString m_currentCode;
    QImage m_image;
    int m_cellSize = 0;
    int m_gridColumns = 0;
    QList<qint64> m_cellStamps;

    // Worker thread only: reuse of picture buffers instead of copying the whole picture
    // each time the one handed out is painted on again.
    // m_handedOut is the picture last emitted once m_image no longer shares it; it is null
    // while m_image still is that picture, so the next paint can tell "just emitted" apart.
    QImage m_handedOut;
    QImage m_spare; // until the next paint: the picture emitted before, for reuse if nobody holds it
    QList<quint32> m_paintedEpoch; // per cell: number of the emission that first showed its content
    QList<bool> m_stale; // per cell: m_image lags behind m_handedOut there
    quint32 m_epoch = 0; // emissions so far
    QByteArray m_backup; // pixels under an in-place decode, until it has succeeded

    JpegDecoder m_decoder; // worker thread only
};
