#pragma once

#include "framecompositor.h"

#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QMap>
#include <QQuickImageProvider>
#include <QSet>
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

    /// Entry points of the intake, public so that tests and benchmarks reach them without sockets.
    void handleFragment(const QString &code, const QByteArray &datagram);
    FrameCompositor &compositor() { return m_compositor; }
    int pendingMessageCount() const { return m_pendingMessages.size(); }
    int trackedFrameCount() const { return m_frameParts.size(); }

signals:
    void changeImage();
    void udpControl(const QByteArray &message);
    void frameComplete(const QString &code, uint frameId);

private slots:
    void onWSVideoReceived(const QByteArray &message);
    void onUdpVideoReceived();
    void cleanupStale();
    void onComposed(const QString &code, const QImage &image);

private:
    struct PendingMessage
    {
        int count = 0;
        QMap<quint16, QByteArray> fragments;
        qint64 createdAt = 0;
    };

    void assembleMessage(const QString &code, quint32 messageId);
    void trackParts(const QString &code, const QByteArray &message);

    QHash<QWebSocket *, QString> m_wsCodes;
    QHash<QUdpSocket *, QString> m_udpCodes;
    QHash<QString, QImage> m_images;
    FrameCompositor m_compositor;
    QTimer m_cleanupTimer;
    QMap<quint32, PendingMessage> m_pendingMessages;
    QHash<quint32, QSet<quint16>> m_frameParts;
    int m_newestFrameId = 0;
    QHostAddress m_udpPeer;
};
