#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>

class FrameCompositorProbe;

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
    void setUp(int width, int height, int cellSize);
    bool paintTile(const QImage &tile, int x, int y, quint32 frameId, uchar **bits);

    QThread m_thread;
    QObject m_worker;
    QMutex m_mutex;
    QList<QPair<QString, QByteArray>> m_queue; // guarded by m_mutex
    bool m_scheduled = false;                  // guarded by m_mutex

    // Worker thread only.
    QString m_currentCode;
    QImage m_image;
    int m_cellSize = 0;
    int m_gridColumns = 0;
    QList<qint64> m_cellStamps;
};
