/*
 * Holds the latest figures of a screen session and offers them to QML as read-only properties,
 * next to three writable ones that choose the receiver, the window and whether it runs. The
 * getters only hand out stored members, so a reading costs nothing and stays the same until the
 * members are next written. Picture arrivals and window swaps feed the delay figures, while the
 * other figures rest on counters compared with a stored baseline. The receiver, window and
 * provider are not owned here and may disappear at any time.
 */
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "remoteimageprovider.h"
#include "videoreceiver.h"

/// Live figures of the screen session for the operator, read once a second from the
/// counters of the receiving path itself; nothing is measured while it is not running.
class SessionStats : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoReceiver *videoReceiver READ videoReceiver WRITE setVideoReceiver NOTIFY videoReceiverChanged)
    /// The window whose frame swaps end the arrival-to-screen delay; none, none measured.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double picturesPerSecond READ picturesPerSecond NOTIFY updated)
    Q_PROPERTY(double kilobytesPerSecond READ kilobytesPerSecond NOTIFY updated)
    Q_PROPERTY(double decodeMeanMs READ decodeMeanMs NOTIFY updated)
    Q_PROPERTY(double decodeWorstMs READ decodeWorstMs NOTIFY updated)
    Q_PROPERTY(double delayP50Ms READ delayP50Ms NOTIFY updated)
    Q_PROPERTY(double delayP95Ms READ delayP95Ms NOTIFY updated)
    Q_PROPERTY(qint64 skippedRects READ skippedRects NOTIFY updated)
    Q_PROPERTY(qint64 reopenings READ reopenings NOTIFY updated)
    Q_PROPERTY(qint64 fragments READ fragments NOTIFY updated)
    Q_PROPERTY(qint64 lostMessages READ lostMessages NOTIFY updated)
    Q_PROPERTY(qint64 duplicates READ duplicates NOTIFY updated)
    Q_PROPERTY(qint64 notAcknowledged READ notAcknowledged NOTIFY updated)
    Q_PROPERTY(bool udp READ udp NOTIFY updated)
    Q_PROPERTY(QSize screenSize READ screenSize NOTIFY updated)
    /// One entry a second, oldest first, at most HistorySeconds.
    Q_PROPERTY(QList<double> picturesHistory READ picturesHistory NOTIFY updated)
    Q_PROPERTY(QList<double> delayHistory READ delayHistory NOTIFY updated)

public:
    static constexpr int HistorySeconds = 60;
    // Ten times the sampling period, so at one sample a second neighbouring delay figures share
    // most of their measurements and change smoothly.
    static constexpr int DelayWindowMs = 10000;

    explicit SessionStats(QObject *parent = nullptr);

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);
    // Null when no window was set or when it has been destroyed since, as the QPointer clears
    // itself.
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool running() const { return m_running; }
    void setRunning(bool running);

    double picturesPerSecond() const { return m_picturesPerSecond; }
    double kilobytesPerSecond() const { return m_kilobytesPerSecond; }
    double decodeMeanMs() const { return m_decodeMeanMs; }
    double decodeWorstMs() const { return m_decodeWorstMs; }
    double delayP50Ms() const { return m_delayP50Ms; }
    double delayP95Ms() const { return m_delayP95Ms; }
    qint64 skippedRects() const { return m_skippedRects; }
    qint64 reopenings() const { return m_reopenings; }
    qint64 fragments() const { return m_fragments; }
    qint64 lostMessages() const { return m_lostMessages; }
    qint64 duplicates() const { return m_duplicates; }
    qint64 notAcknowledged() const { return m_notAcknowledged; }
    bool udp() const { return m_udp; }
    QSize screenSize() const { return m_screenSize; }
    // Returned by value: Qt shares the list data until one side changes it, so a caller's copy is
    // not altered by later samples.
    QList<double> picturesHistory() const { return m_picturesHistory; }
    QList<double> delayHistory() const { return m_delayHistory; }

    /// Reads the counters and works out the figures; the timer calls it once a second.
    void sample();
    /// A frame of the window was swapped (public for benchmarks).
    void onFrameSwapped();

signals:
    void videoReceiverChanged();
    void windowChanged();
    void runningChanged();
    // The single notification of all the figures. Bindings reread their properties during the
    // emit, so the members must be written before it.
    void updated();

private:
    // Counters and the moment they were read belong together, since a rate needs the difference of
    // both: 45 more pictures over 1500 ms make 30 a second.
    struct Baseline
    {
        RemoteImageProvider::IntakeCounters intake;
        FrameCompositor::Counters compositor;
        // Negative, so that a baseline never taken differs from one taken at 0 ms.
        qint64 atMs = -1;
    };
    RemoteImageProvider *provider() const;
    void onChangeImage();
    void reconnect();
    void reset();

    QPointer<VideoReceiver> m_videoReceiver;
    QPointer<QQuickWindow> m_window;
    // Tracked apart from the receiver, because the provider can outlive it inside the QML engine.
    QPointer<RemoteImageProvider> m_provider;
    // Kept so that exactly this connection can be cut when its sender changes. With the threaded
    // render loop Qt emits frameSwapped on the render thread, and the fields here have no lock.
    QMetaObject::Connection m_swapConnection;
    QMetaObject::Connection m_imageConnection;
    bool m_running = false;
    QTimer m_timer;
    Baseline m_baseline;
    // Arrival time of a picture not yet seen on screen; -1 means none is waiting.
    qint64 m_awaitingSwapArrival = -1;
    QList<QPair<qint64, qint64>> m_delays; // (swap time, delay) of the last DelayWindowMs

    double m_picturesPerSecond = 0;
    double m_kilobytesPerSecond = 0;
    double m_decodeMeanMs = 0;
    double m_decodeWorstMs = 0;
    double m_delayP50Ms = 0;
    double m_delayP95Ms = 0;
    qint64 m_skippedRects = 0;
    qint64 m_reopenings = 0;
    qint64 m_fragments = 0;
    qint64 m_lostMessages = 0;
    qint64 m_duplicates = 0;
    qint64 m_notAcknowledged = 0;
    bool m_udp = false;
    QSize m_screenSize;
    QList<double> m_picturesHistory;
    QList<double> m_delayHistory;
};
