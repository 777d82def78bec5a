#include "remoteimageprovider.h"

#include "framewire.h"

#include <QDateTime>
#include <QUdpSocket>
#include <QWebSocket>

#include <algorithm>

namespace {

constexpr int CleanupIntervalMs = 1000;
// Fragments of a message that have not all come by then are not coming any more.
constexpr qint64 PendingLifetimeMs = 2000;
// An incomplete frame is forgotten once a frame more than this many numbers newer has
// been delivered, so lost parts do not pile up.
constexpr qint32 FramePartsWindow = 64;

} // namespace

RemoteImageProvider::RemoteImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
    m_cleanupTimer.setInterval(CleanupIntervalMs);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &RemoteImageProvider::cleanupStale);
    m_cleanupTimer.start();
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
    m_pendingMessages.clear();
    m_frameParts.clear();
    // Senders number their frames anew in each session. Keeping the previous session's
    // newest number would make every multi-part frame that lies more than 64 below it
    // look stale, so it would be pruned on arrival and never acknowledged.
    m_newestFrameId = 0;
    m_udpPeer.clear();
}

QImage RemoteImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(requestedSize)
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QImage image = m_images.value(slash < 0 ? id : id.left(slash));
    if (size)
        *size = image.size();
    return image;
}

void RemoteImageProvider::onWSVideoReceived(const QByteArray &message)
{
    const QString code = m_wsCodes.value(qobject_cast<QWebSocket *>(sender()));
    m_compositor.enqueue(code, message);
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
        if (datagram.startsWith("IMG0"))
            handleFragment(m_udpCodes.value(socket), datagram);
        else
            emit udpControl(datagram.trimmed());
    }
}

void RemoteImageProvider::handleFragment(const QString &code, const QByteArray &datagram)
{
    FragmentHeader header;
    if (!parseFragmentHeader(datagram, &header))
        return;
    PendingMessage &pending = m_pendingMessages[header.messageId];
    if (pending.fragments.isEmpty()) {
        pending.count = header.fragmentCount;
        pending.createdAt = QDateTime::currentMSecsSinceEpoch();
    }
    // The datagram is kept whole (shared, not copied); its payload starts after the header,
    // so each payload is copied exactly once, into the assembled message.
    pending.fragments.insert(header.fragmentIndex, datagram);
    if (pending.fragments.size() == pending.count)
        assembleMessage(code, header.messageId);
}

void RemoteImageProvider::assembleMessage(const QString &code, quint32 messageId)
{
    const PendingMessage pending = m_pendingMessages.take(messageId);
    QByteArray message;
    message.reserve(qsizetype(pending.count) * FragmentPayloadSize);
    auto it = pending.fragments.cbegin();
    for (int index = 0; index < pending.count; ++index, ++it) {
        if (it == pending.fragments.cend() || it.key() != index) {
            qWarning("Missing fragment unexpectedly");
            return;
        }
        message.append(it.value().constData() + FragmentHeaderSize, it.value().size() - FragmentHeaderSize);
    }
    trackParts(code, message);
    m_compositor.enqueue(code, message);
}

void RemoteImageProvider::trackParts(const QString &code, const QByteArray &message)
{
    FrameHeader header;
    if (!parseFrameHeader(message, &header))
        return;
    if (header.partCount == 1) {
        emit frameComplete(code, header.frameId);
    } else {
        QSet<quint16> &parts = m_frameParts[header.frameId];
        parts.insert(header.partIndex);
        if (parts.size() == header.partCount) {
            m_frameParts.remove(header.frameId);
            emit frameComplete(code, header.frameId);
        }
    }
    if (serialDiff(header.frameId, quint32(m_newestFrameId)) > 0)
        m_newestFrameId = int(header.frameId);
    const quint32 newest = quint32(m_newestFrameId);
    m_frameParts.removeIf(
        [newest](const auto &entry) { return serialDiff(newest, entry.key()) > FramePartsWindow; });
}

void RemoteImageProvider::cleanupStale()
{
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - PendingLifetimeMs;
    m_pendingMessages.removeIf([oldest](const auto &entry) { return entry.value().createdAt < oldest; });
}

void RemoteImageProvider::onComposed(const QString &code, const QImage &image)
{
    const bool attached = std::find(m_wsCodes.cbegin(), m_wsCodes.cend(), code) != m_wsCodes.cend()
        || std::find(m_udpCodes.cbegin(), m_udpCodes.cend(), code) != m_udpCodes.cend();
    if (!attached)
        return;
    m_images.insert(code, image);
    emit changeImage();
}
