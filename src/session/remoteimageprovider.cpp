#include "remoteimageprovider.h"

#include "framewire.h"

#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace {

constexpr int CleanupIntervalMs = 1000;

} // namespace

RemoteImageProvider::RemoteImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
    m_cleanupTimer.setInterval(CleanupIntervalMs);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &RemoteImageProvider::cleanupStale);
    m_cleanupTimer.start();
    m_clock.start();
    connect(&m_compositor, &FrameCompositor::composed, this, &RemoteImageProvider::onComposed, Qt::QueuedConnection);
}

RemoteImageProvider::~RemoteImageProvider() = default;

void RemoteImageProvider::attachWebSocket(const QString &code, QWebSocket *socket)
{
    m_wsCodes.insert(socket, code);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RemoteImageProvider::onWSVideoReceived,
        Qt::UniqueConnection);
}

void RemoteImageProvider::attachUdp(const QString &code, QUdpSocket *socket)
{
    m_udpCodes.insert(socket, code);
    connect(socket, &QUdpSocket::readyRead, this, &RemoteImageProvider::onUdpVideoReceived, Qt::UniqueConnection);
}

void RemoteImageProvider::setUdpPeer(const QHostAddress &address)
{
    m_udpPeer = address;
}

void RemoteImageProvider::detach(const QString &code)
{
    for (auto it = m_wsCodes.begin(); it != m_wsCodes.end();) {
        if (it.value() == code) {
            disconnect(it.key(), &QWebSocket::binaryMessageReceived, this, &RemoteImageProvider::onWSVideoReceived);
            it = m_wsCodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_udpCodes.begin(); it != m_udpCodes.end();) {
        if (it.value() == code) {
            disconnect(it.key(), &QUdpSocket::readyRead, this, &RemoteImageProvider::onUdpVideoReceived);
            it = m_udpCodes.erase(it);
        } else {
            ++it;
        }
    }
    m_images.remove(code);
    m_reassembler.clear();
    m_compositor.detach(code);
    m_udpPeer.clear();
}

QImage RemoteImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(requestedSize)
    // The screen view percent-encodes the code, so a "/" in it cannot end it early, and
    // a raw ":" never starts one of its codes.
    if (id.startsWith(QLatin1String(":replay/"))) {
        if (size)
            *size = m_replayPicture.size();
        return m_replayPicture;
    }
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString code = QUrl::fromPercentEncoding((slash < 0 ? id : id.left(slash)).toUtf8());
    const QImage image = m_images.value(code);
    if (size)
        *size = image.size();
    return image;
}

void RemoteImageProvider::onWSVideoReceived(const QByteArray &message)
{
    const QString code = m_wsCodes.value(qobject_cast<QWebSocket *>(sender()));
    m_intake.bytes += quint64(message.size());
    noteArrival();
    // Announced before it is queued: the socket's buffer is released inside Qt, where no
    // race detector sees the hand-over to the worker, so nothing may read it afterwards.
    // A recorder's write is one buffered write of the message, far below a frame's time.
    emit messageReceived(code, message);
    if (m_compositor.enqueue(code, message))
        return;
    // The backlog is beyond what the worker can catch up with. Cells of a dropped message
    // would stay wrong until they change again, so the code's backlog goes and the
    // channel starts over from the whole screen that a sender sends to a new receiver.
    m_compositor.dropQueued(code);
    ++m_intake.overloads;
    emit videoOverloaded(code);
}

void RemoteImageProvider::onUdpVideoReceived()
{
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    if (!socket)
        return;
    while (socket->state() == QAbstractSocket::BoundState && socket->hasPendingDatagrams()) {
        const qint64 pending = socket->pendingDatagramSize();
        QByteArray datagram(qMax<qint64>(pending, 0), Qt::Uninitialized);
        QHostAddress source;
        const qint64 read = socket->readDatagram(datagram.data(), datagram.size(), &source);
        if (read < 0)
            break;
        datagram.truncate(read);
        // Only the session server may feed the picture or give verdicts.
        if (m_udpPeer.isNull() || !m_udpPeer.isEqual(source, QHostAddress::TolerantConversion))
            continue;
        if (datagram.startsWith("IMG0")) {
            m_intake.bytes += quint64(datagram.size());
            handleFragment(m_udpCodes.value(socket), datagram);
        } else
            emit udpControl(datagram.trimmed());
    }
}

void RemoteImageProvider::handleFragment(const QString &code, const QByteArray &datagram)
{
    const QByteArray message = m_reassembler.addFragment(datagram, m_clock.elapsed());
    if (message.isNull())
        return;
    // A message the compositor's queue has no room for is not acknowledged, so the
    // sender sends its cells again once the backlog has gone.
    noteArrival();
    if (!m_compositor.enqueue(code, message)) {
        ++m_intake.notAcknowledged;
        return;
    }
    emit messageReceived(code, message);
    quint32 frameId = 0;
    if (m_reassembler.trackParts(message, &frameId))
        emit frameComplete(code, frameId);
}

void RemoteImageProvider::noteArrival()
{
    if (m_unshownSince < 0)
        m_unshownSince = m_clock.elapsed();
}

void RemoteImageProvider::cleanupStale()
{
    m_reassembler.dropStale(m_clock.elapsed());
}

void RemoteImageProvider::onComposed(const QString &code, const QImage &image)
{
    const bool attached = std::find(m_wsCodes.cbegin(), m_wsCodes.cend(), code) != m_wsCodes.cend()
        || std::find(m_udpCodes.cbegin(), m_udpCodes.cend(), code) != m_udpCodes.cend();
    if (!attached)
        return;
    m_images.insert(code, image);
    ++m_intake.pictures;
    m_composedArrival = m_unshownSince;
    m_unshownSince = -1;
    emit changeImage();
}
