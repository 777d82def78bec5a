#pragma once

#include "framecompositor.h"
#include "recordingformat.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "remoteimageprovider.h"
#include "videoreceiver.h"

/// Plays a session recording through a compositor of its own and shows it through the
/// receiver's image provider under the replay picture's id. It opens no connection and
/// sends nothing: it only reads the file.
class SessionReplay : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoReceiver *videoReceiver READ videoReceiver WRITE setVideoReceiver NOTIFY videoReceiverChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString code READ code NOTIFY loadedChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY loadedChanged)
    Q_PROPERTY(int duration READ duration NOTIFY loadedChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY loadedChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(int speed READ speed WRITE setSpeed NOTIFY speedChanged)
    Q_PROPERTY(int position READ position NOTIFY positionChanged)
    Q_PROPERTY(int frameNo READ frameNo NOTIFY frameChanged)
    Q_PROPERTY(QPointF pointer READ pointer NOTIFY pointerChanged)
    Q_PROPERTY(bool pointerVisible READ pointerVisible NOTIFY pointerChanged)
    Q_PROPERTY(bool pointerPressed READ pointerPressed NOTIFY pointerChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    /// A larger file is not read into memory.
    static constexpr qint64 MaxFileBytes = qint64(2) * 1024 * 1024 * 1024;
    static constexpr int PointerVisibleMs = 3000;

    explicit SessionReplay(QObject *parent = nullptr);

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);
    bool loaded() const { return m_loaded; }
    QString code() const { return m_recording.header.code; }
    QString fileName() const { return m_fileName; }
    int duration() const;
    bool truncated() const { return m_recording.truncated; }
    bool playing() const { return m_playing; }
    int speed() const { return m_speed; }
    void setSpeed(int speed);
    int position() const { return m_position; }
    int frameNo() const { return m_frameNo; }
    QPointF pointer() const { return m_pointer; }
    bool pointerVisible() const { return m_pointerVisible; }
    bool pointerPressed() const { return m_pointerPressed; }
    QString message() const { return m_message; }
    /// The picture at the current position, once the compositor has caught up with it.
    QImage picture() const { return m_picture; }
    /// Whether the compositor has taken every message up to the position and has returned
    /// a picture since the last restart. The worker takes messages before it paints them,
    /// so the picture of the last ones may still be on its way.
    bool settled() const { return m_compositor.queuedBytes() == 0 && m_composedGeneration == m_generation; }
    /// For tests: the compositor the replay paints with.
    FrameCompositor &compositor() { return m_compositor; }

    Q_INVOKABLE bool open(const QUrl &file);
    Q_INVOKABLE void close();
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    /// Moves to ms. Unless the picture is already on its way there with no whole picture
    /// in between, it is composed afresh from the last whole picture at or before ms.
    Q_INVOKABLE void seek(int ms);
    /// Records handed to the compositor since the picture was last started afresh.
    qsizetype recordsFed() const { return m_fed; }

signals:
    void videoReceiverChanged();
    void loadedChanged();
    void playingChanged();
    void speedChanged();
    void positionChanged();
    void frameChanged();
    void pointerChanged();
    void messageChanged();

private:
    void onTick();
    qsizetype fullScreenAtOrBefore(int ms) const;
    void feedUpTo(qint64 ms);
    void onComposed(const QString &code, const QImage &image);
    QString compositorCode() const;
    void setMessage(const QString &text);

    QPointer<VideoReceiver> m_videoReceiver;
    FrameCompositor m_compositor;
    RecordingFormat::Recording m_recording;
    QString m_fileName;
    bool m_loaded = false;
    bool m_playing = false;
    int m_speed = 1;
    int m_position = 0;
    qsizetype m_next = 0; // the first record not fed yet
    qsizetype m_fed = 0; // records composed since the restart
    QList<qsizetype> m_fullScreens; // indices of the whole pictures, in file order
    int m_generation = 0; // rises with every restart, so the compositor starts a fresh picture
    int m_composedGeneration = -1;
    int m_frameNo = 0;
    QImage m_picture;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_clockBase = 0;
    QPointF m_pointer;
    bool m_pointerVisible = false;
    bool m_pointerPressed = false;
    quint32 m_pointerAt = 0;
    QString m_message;
};
