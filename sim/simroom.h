#pragma once

#include "celltracker.h"
#include "posscreen.h"
#include "simconfig.h"
#include "simdatachannel.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <array>
#include <functional>
#include <optional>

class QWebSocket;

enum class SimChannel
{
    Video = 0,
    Events = 1,
    Data = 2
};

/// One room of the session server together with the terminal behind it: the three
/// receiver channels, the synthetic screen, the frame numbering (which only rises,
/// across reconnections and transports, unless the restart switch is set) and the
/// registered UDP receiver.
class SimRoom : public QObject
{
    Q_OBJECT

public:
    /// Hands one frame message to the UDP service for the receiver at address and port;
    /// returns the number of fragments sent. The server supplies it, so that a room does
    /// not depend on the service that finds rooms.
    using UdpSender = std::function<int(const QHostAddress &address, quint16 port, const QByteArray &message)>;

    /// Frame numbers continue after lastFrameId, so that a room opened again under an
    /// old code does not restart them.
    SimRoom(const QString &code, const QString &transport, const QByteArray &udpToken, const SimConfig *config,
        UdpSender sendUdp, quint32 lastFrameId = 0, QObject *parent = nullptr);
    ~SimRoom() override;

    QString code() const { return m_code; }
    QString transport() const { return m_transport; }
    QByteArray udpToken() const { return m_udpToken; }
    quint32 lastFrameId() const { return m_lastFrameId; }
    PosScreen &screen() { return m_screen; }
    const PosScreen &screen() const { return m_screen; }

    static QString channelName(SimChannel channel);
    static std::optional<SimChannel> channelFromName(const QString &name);
    /// Closes a socket with a code and aborts it if the peer never completes the closing handshake.
    static void closeSocket(QWebSocket *socket, int closeCode, const QString &reason = QString());

    /// Takes an accepted receiver channel; a channel already held is closed with 4409.
    /// The socket stays owned by the server; the room keeps a guarded pointer.
    void attachChannel(SimChannel channel, QWebSocket *socket);
    QWebSocket *channel(SimChannel channel) const;
    /// Closes a held channel with the code; false if the channel is not open.
    bool closeChannel(SimChannel channel, int closeCode, const QString &reason = QString());
    /// Aborts the video socket without a closing handshake, as a network drop would.
    bool dropVideo();
    /// Likewise for the events socket.
    bool dropEvents();
    /// Ends the room: every open channel is closed with 4404, the UDP receiver forgotten.
    void shutdown();

    /// The terminal's sender on the data channel, with its databases.
    SimDataChannel &data() { return m_data; }

    /// Sends the cashier's press, moves and release on the events channel.
    bool playCashierGesture();

    bool hasUdpReceiver() const { return m_udpRegistered; }
    bool isUdpReceiver(const QHostAddress &address, quint16 port) const;
    /// Registers (or refreshes) the receiver's address; a new address starts from a whole screen.
    void registerUdpReceiver(const QHostAddress &address, quint16 port);
    void touchUdpReceiver();
    void unregisterUdpReceiver(const QString &reason);
    /// Returns the number of cells the acknowledgement confirmed.
    int acknowledge(quint32 frameId);

signals:
    void logLine(const QString &line);

private slots:
    void onFrameTick();
    void onSummaryTick();
    void onGestureTick();
    void onPeriodicGesture();

private:
    struct SinkStats
    {
        int frames = 0;
        int rects = 0;
        qint64 bytes = 0;
        quint32 last = 0;
    };

    void detachChannel(SimChannel channel);
    void onChannelDisconnected(SimChannel channel, QWebSocket *socket);
    void onEventMessage(const QByteArray &message);
    void updateFrameTimer();
    void restartNumbering();
    void updateGestureSchedule();
    QRect cellRect(int index) const;
    int frameIntervalMs() const;
    const QByteArray &cellJpeg(int index);
    QVector<QByteArray> buildMessages(quint32 frameId, const QVector<int> &cells);
    void sendWebSocketFrame(qint64 nowMs);
    void sendUdpFrames(qint64 nowMs);
    void sendCashierEvent(const QJsonObject &event);

    QString m_code;
    QString m_transport;
    QByteArray m_udpToken;
    const SimConfig *m_config;
    UdpSender m_sendUdp;
    PosScreen m_screen;

    std::array<QPointer<QWebSocket>, 3> m_channels;
    CellTracker m_wsTracker;
    int m_wsFramesOnConnection = 0;
    bool m_videoDropping = false;
    int m_eventsOnConnection = 0;
    bool m_eventsDropping = false;

    bool m_udpRegistered = false;
    QHostAddress m_udpAddress;
    quint16 m_udpPort = 0;
    qint64 m_udpLastSeen = 0;
    CellTracker m_udpTracker;

    quint32 m_lastFrameId = 0;
    quint64 m_jpegVersion = 0;
    QVector<QByteArray> m_jpegCache;
    SinkStats m_wsStats;
    SinkStats m_udpStats;

    QElapsedTimer m_clock;
    QTimer m_frameTimer;
    QTimer m_summaryTimer;
    QTimer m_gestureTimer;
    QTimer m_periodicGestureTimer;
    QVector<QJsonObject> m_gestureSteps;
    int m_gestureStep = 0;

    SimDataChannel m_data;
};
