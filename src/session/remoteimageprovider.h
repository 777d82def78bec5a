#pragma once

#include "fragmentreassembler.h"
#include "framecompositor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QQuickImageProvider>
#include <QTimer>

class QUdpSocket;
class QWebSocket;

/// Receiving end of the video pipeline and the "remoteimage" image provider.
class RemoteImageProvider : public QQuickImageProvider
{
    Q_OBJECT

public:
    RemoteImageProvider();
    ~RemoteImageProvider() override;

    void attachWebSocket(const QString &code, QWebSocket *socket);
    void attachUdp(const QString &code, QUdpSocket *socket);
    void setUdpPeer(const QHostAddress &address);
    void detach(const QString &code);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    /// What the intake has seen since construction, for the operator's statistics.
    struct IntakeCounters
    {
        quint64 bytes = 0; // video messages and fragments as received
        quint64 overloads = 0; // backlogs dropped, each followed by a reopening
        quint64 notAcknowledged = 0; // UDP messages refused by a full queue
        quint64 pictures = 0; // composed pictures handed to the view
    };
    IntakeCounters intakeCounters() const { return m_intake; }
    FragmentReassembler::Counters fragmentCounters() const { return m_reassembler.counters(); }
    /// Milliseconds on the intake's monotonic clock.
    qint64 clockMs() const { return m_clock.elapsed(); }
    /// When the oldest message shown first in the latest composed picture arrived, on
    /// clockMs(); -1 before the first.
    qint64 composedArrivalMs() const { return m_composedArrival; }

    /// The picture a recording's replay shows, asked for under the id ":replay/<n>".
    void setReplayPicture(const QImage &image) { m_replayPicture = image; }

    /// The newest composed picture of code at full resolution; null before the first.
    QImage image(const QString &code) const { return m_images.value(code); }

    /// Entry points of the intake, public so that tests and benchmarks reach them without sockets.
    void handleFragment(const QString &code, const QByteArray &datagram);
    /// As the socket's intake takes a burst of datagrams: the messages they complete are
    /// handed to the compositor together, in order, once the burst is reassembled.
    void handleFragments(const QString &code, const QList<QByteArray> &datagrams);
    FrameCompositor &compositor() { return m_compositor; }
    int pendingMessageCount() const { return m_reassembler.pendingMessageCount(); }
    int trackedFrameCount() const { return m_reassembler.trackedFrameCount(); }

signals:
    void changeImage();
    void udpControl(const QByteArray &message);
    void frameComplete(const QString &code, uint frameId);
    /// The code's WebSocket backlog went past the compositor's bound and was dropped; the
    /// channel must be opened anew so that the sender starts from a whole screen.
    void videoOverloaded(const QString &code);
    /// A whole frame message as received (a UDP one once reassembled and queued).
    void messageReceived(const QString &code, const QByteArray &message);

private slots:
    void onWSVideoReceived(const QByteArray &message);
    void onUdpVideoReceived();
    void cleanupStale();
    void onComposed(const QString &code, const QImage &image);

private:
    void reassemble(const QString &code, const QByteArray &datagram, qint64 nowMs);
    void handOver();
    void noteArrival();

    QHash<QWebSocket *, QString> m_wsCodes;
    QHash<QUdpSocket *, QString> m_udpCodes;
    QHash<QString, QImage> m_images;
    FrameCompositor m_compositor;
    QTimer m_cleanupTimer;
    FragmentReassembler m_reassembler;
    QElapsedTimer m_clock; // monotonic: a wall-clock jump must not age or rejuvenate fragments
    QHostAddress m_udpPeer;
    IntakeCounters m_intake;
    qint64 m_unshownSince = -1; // arrival of the oldest message not yet in a composed picture
    qint64 m_composedArrival = -1;
    QImage m_replayPicture;
    // Reassembled messages not handed to the compositor yet. Queued together, a burst
    // takes the queue's lock once and wakes the worker at most once.
    QList<FrameCompositor::Message> m_completed;
    quint64 m_detaches = 0; // a hand-over stops when a session ends in one of its signals
    QByteArray m_datagram; // one read buffer: a payload is copied into its message anyway
    QList<QByteArray> m_recent; // messages handed over lately, oldest first
    qint64 m_recentBytes = 0;
};
