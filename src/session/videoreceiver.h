#pragma once

#include "channelsocket.h"
#include "remoteimageprovider.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkReply;
class ReceiverSettings;

/// The screen-session client: room lookup, video over WebSocket or UDP, the events
/// channel and the cashier pointer, all reported through one Russian status text.
class VideoReceiver : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int frameNo READ frameNo NOTIFY frameUpdated)
    Q_PROPERTY(bool controlEnabled READ controlEnabled NOTIFY controlEnabledChanged)
    Q_PROPERTY(QUrl dataUrl READ dataUrl NOTIFY dataUrlChanged)
    Q_PROPERTY(QPointF pointer READ pointer NOTIFY pointerChanged)
    Q_PROPERTY(bool pointerVisible READ pointerVisible NOTIFY pointerChanged)
    Q_PROPERTY(bool pointerPressed READ pointerPressed NOTIFY pointerChanged)

public:
    /// Where the session stands. A session is "connected" from its first video connection
    /// (at once for UDP) until it has been torn down, drops of the video channel included.
    enum class State
    {
        Idle, // no session (a room lookup may be on its way)
        Connecting, // the first video connection of the session is opening
        Waiting, // connected, no picture yet or none lately
        Live, // connected, pictures arrive
        // After an overload the video channel is closed and opened anew without a word,
        // and the session carries on as it was, waiting or live: first our own closing,
        // then the new connection.
        OverloadClosingWaiting,
        OverloadClosingLive,
        OverloadReopeningWaiting,
        OverloadReopeningLive,
        Ending, // being torn down: no socket's report counts any more, still connected until done
    };
    Q_ENUM(State)

    /// Largest message taken on the video socket. One frame message paints at most the
    /// largest screen the compositor sets up (7680 x 4320); its JPEG rectangles together
    /// need no more bytes than the picture has as plain 24-bit RGB (99,532,800), which a
    /// JPEG of screen content stays below, and the message adds its 20-byte header and at
    /// most 65,535 record headers of 8 bytes (524,280). That makes 100,057,100 bytes;
    /// 96 MiB leaves room for the JPEG headers of the rectangles. A larger message cannot
    /// be a screen, and taking it would let a server fill the memory.
    static constexpr qint64 MaxVideoMessageSize = qint64(96) * 1024 * 1024;
    /// Largest message taken on the events socket: the cashier pointer is a few dozen bytes.
    static constexpr qint64 MaxEventMessageSize = qint64(1024) * 1024;

    VideoReceiver(ReceiverSettings *settings, QObject *parent = nullptr);
    ~VideoReceiver() override;

    RemoteImageProvider *imageProvider() const { return m_imageProvider; }
    /// Hands the provider over to its new owner (the QML engine); until then we own it.
    RemoteImageProvider *releaseImageProvider() { return m_ownedProvider.release(); }

    bool isConnected() const { return m_state != State::Idle && m_state != State::Connecting; }
    QString code() const { return m_code; }
    QString status() const { return m_status; }
    int frameNo() const { return m_frameNo; }
    bool controlEnabled() const;
    QUrl dataUrl() const { return m_dataUrl; }
    QPointF pointer() const { return m_pointer; }
    bool pointerVisible() const { return m_pointerVisible; }
    bool pointerPressed() const { return m_pointerPressed; }
    /// "websocket" or "udp" while a session runs.
    QString transport() const { return m_transport; }

    /// The bound local UDP port while a UDP session runs (tests use it).
    quint16 udpLocalPort() const { return m_udpSocket.localPort(); }
    /// A buffer size of the UDP socket as the operating system reports it; 0 while unbound.
    int udpBufferSize(QAbstractSocket::SocketOption option);

signals:
    void frameUpdated();
    void connectionChanged();
    void codeChanged();
    void statusChanged();
    void controlEnabledChanged();
    void dataUrlChanged();
    void pointerChanged();
    /// The events channel is about to close (control switched off, or the session
    /// ending) and is still open: whatever the operator holds must be released on it
    /// now, from inside this signal, without pacing.
    void controlEnding();

public slots:
    void connectVideo(const QString &code);
    void disconnectFromServer();
    void setControlEnabled(bool enabled);
    void sendEvent(const QJsonObject &object);

private slots:
    void onEventReceived(const QByteArray &message);
    void onUdpControl(const QByteArray &message);
    void onFrame();
    void onVideoSocketDisconnected();
    void onEventSocketDisconnected();
    void checkVideo();

private:
    void onRoomReply(QNetworkReply *reply, const QString &code);
    void onRoomData(QNetworkReply *reply);
    bool dropPendingLookup();
    void closeEventSocket();
    void applyUdpBuffers();
    void openVideoSocket();
    void requestVideo(bool freshSocket);
    void openEventSocket();
    void startUdp();
    void onServerHostFound(const QHostInfo &info, const QString &code);
    void sendUdpControl(const QByteArray &type, const QByteArray &payload);
    void onFrameComplete(const QString &code, uint frameId);
    void onVideoOverloaded(const QString &code);
    /// The only place the state changes; the status text changes with it when one is given.
    /// connectionChanged follows the state, before statusChanged.
    void setState(State next, const std::optional<QString> &status = std::nullopt);
    void setStatus(const QString &text) { setState(m_state, text); }
    bool isActive() const { return m_state != State::Idle && m_state != State::Ending; }
    static QUrl channelUrl(const QString &address);
    QByteArray bearer() const;
    void teardown();

    ReceiverSettings *m_settings;
    ChannelSocket m_videoSocket;
    QUdpSocket m_udpSocket;
    ChannelSocket m_eventSocket;
    QNetworkAccessManager m_network;
    // Only the newest lookup may set up a session; every earlier reply is dropped unread.
    QPointer<QNetworkReply> m_lookupReply;
    QByteArray m_lookupBody;
    std::unique_ptr<RemoteImageProvider> m_ownedProvider;
    QPointer<RemoteImageProvider> m_imageProvider; // the engine may delete it before us at exit
    State m_state = State::Idle;
    QString m_code;
    QString m_status;
    int m_frameNo = 0;
    QString m_transport;
    QUrl m_videoUrl;
    QUrl m_eventsUrl;
    QUrl m_dataUrl;
    QByteArray m_udpToken;
    QHostAddress m_serverAddress;
    bool m_controlWanted = false;
    QTimer m_videoReconnectTimer;
    QTimer m_controlReconnectTimer;
    QTimer m_registrationTimer;
    QTimer m_videoWatchdog;
    // Monotonic, so that a clock change neither fakes a stall nor hides one. The frame
    // clock stays invalid until the session's first frame.
    QElapsedTimer m_lastFrameAt;
    QElapsedTimer m_sessionStartedAt;
    bool m_udpBuffersApplied = false;
    QPointF m_pointer;
    bool m_pointerVisible = false;
    bool m_pointerPressed = false;
    QTimer m_pointerHideTimer;
};
