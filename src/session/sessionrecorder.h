#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "remoteimageprovider.h"
#include "videoreceiver.h"

/// Records what the terminal sends during a screen session, for audits: every frame
/// message as received and the cashier's pointer, each with its arrival time, into
/// "<code>-<yyyyMMdd-HHmmss>.kdxrec" (docs/recording.md). Every record goes out whole in
/// one write, so the file is valid up to its last whole record whenever it stops.
class SessionRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoReceiver *videoReceiver READ videoReceiver WRITE setVideoReceiver NOTIFY videoReceiverChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY recordingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY messageChanged)

public:
    /// Below this much free space the recording stops rather than fill the disk.
    static constexpr qint64 MinFreeBytes = qint64(200) * 1024 * 1024;
    /// A write that takes longer means the disk is falling behind the picture.
    static constexpr int SlowWriteMs = 100;
    /// How often the whole picture is written, so that a replay seeks from close by.
    static constexpr int FullScreenIntervalMs = 10000;

    explicit SessionRecorder(QObject *parent = nullptr);
    ~SessionRecorder() override;

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);
    bool recording() const { return m_file.isOpen(); }
    QString filePath() const { return m_file.isOpen() ? m_file.fileName() : QString(); }
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }

    /// Starts recording the current session into folder (a local path or a file URL).
    Q_INVOKABLE bool start(const QUrl &folder);
    Q_INVOKABLE void stop();

    /// For tests: the free space below which recording stops.
    void setMinFreeBytes(qint64 bytes) { m_minFreeBytes = bytes; }
    /// For tests: the time between whole pictures.
    void setFullScreenIntervalMs(int ms) { m_fullScreenIntervalMs = ms; }

signals:
    void videoReceiverChanged();
    void recordingChanged();
    void messageChanged();

private:
    void onMessage(const QString &code, const QByteArray &message);
    void writeFullScreen(const QByteArray &firstMessage);
    void track(const QByteArray &message);
    void resetTracking();
    void compactTracking();
    QByteArray trackedFullScreen() const;
    void onPointer();
    void write(const QByteArray &record);
    void checkDisk();
    void finish(const QString &text, bool isError);
    void setMessage(const QString &text, bool isError);

    QPointer<VideoReceiver> m_videoReceiver;
    QMetaObject::Connection m_messageConnection;
    QMetaObject::Connection m_pointerConnection;
    QMetaObject::Connection m_codeConnection;
    QFile m_file;
    QString m_code;
    bool m_started = false; // the first message, and the whole picture before it, are written
    QElapsedTimer m_since;
    QTimer m_diskTimer;
    qint64 m_minFreeBytes = MinFreeBytes;
    QString m_message;
    bool m_messageIsError = false;

    // The rectangles the picture is made of, as the compositor paints them (the newer
    // frame wins per cell), kept as their original JPEG bytes: a whole picture written from
    // them is exactly the one composed from every message before it.
    struct TrackedRect
    {
        QByteArray message; // shares the recorded message's bytes
        qsizetype offset = 0; // of the JPEG data in message
        quint32 length = 0;
        QPoint at;
        QRect target; // what it covers of the screen
        quint32 frameId = 0;
    };
    QList<TrackedRect> m_rects; // in the order they came
    QList<QList<int>> m_cellRects; // per cell: the rectangles that show in it, oldest first
    QList<qint64> m_cellStamps; // per cell: the frame it shows, -1 before any
    quint16 m_width = 0;
    quint16 m_height = 0;
    quint16 m_cellSize = 0;
    int m_columns = 0;
    bool m_tracking = false; // false when no exact whole picture can be made from them
    quint32 m_newestFrame = 0;
    bool m_changed = false; // since the last whole picture
    qint64 m_lastFullScreenMs = 0;
    int m_fullScreenIntervalMs = FullScreenIntervalMs;
};
