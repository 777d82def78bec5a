#include "remoteimageprovider.h"

#include "framewire.h"

#include <QUdpSocket>
#include <QUrl>
#include <QVarLengthArray>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace {

constexpr int CleanupIntervalMs = 1000;
// Messages of a burst handed over at most at once, so that a socket that never runs dry
// still feeds the picture.
constexpr qsizetype MaxHandOver = 64;
// Bytes of handed-over messages held back from the worker's last release (handOver).
constexpr qint64 MaxRecentBytes = qint64(1) * 1024 * 1024;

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
    ++m_detaches;
    m_completed.clear();
    m_recent.clear();
    m_recentBytes = 0;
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
    // One burst is read in far less than the lifetime of a fragment: one reading of the
    // clock serves it.
    const qint64 nowMs = m_clock.elapsed();
    while (socket->state() == QAbstractSocket::BoundState && socket->hasPendingDatagrams()) {
        const qint64 pending = socket->pendingDatagramSize();
        m_datagram.resize(qMax<qint64>(pending, 0));
        QHostAddress source;
        const qint64 read = socket->readDatagram(m_datagram.data(), m_datagram.size(), &source);
        if (read < 0)
            break;
        m_datagram.resize(read);
        // Only the session server may feed the picture or give verdicts.
        if (m_udpPeer.isNull() || !m_udpPeer.isEqual(source, QHostAddress::TolerantConversion))
            continue;
        if (m_datagram.startsWith("IMG0")) {
            m_intake.bytes += quint64(m_datagram.size());
            reassemble(m_udpCodes.value(socket), m_datagram, nowMs);
            if (m_completed.size() >= MaxHandOver)
                handOver();
        } else {
            // The frames that came before a verdict go first, as they came.
            handOver();
            emit udpControl(m_datagram.trimmed());
        }
    }
    handOver();
}

void RemoteImageProvider::handleFragment(const QString &code, const QByteArray &datagram)
{
    reassemble(code, datagram, m_clock.elapsed());
    handOver();
}

void RemoteImageProvider::handleFragments(const QString &code, const QList<QByteArray> &datagrams)
{
    const qint64 nowMs = m_clock.elapsed();
    for (const QByteArray &datagram : datagrams) {
        reassemble(code, datagram, nowMs);
        if (m_completed.size() >= MaxHandOver)
            handOver();
    }
    handOver();
}

void RemoteImageProvider::reassemble(const QString &code, const QByteArray &datagram, qint64 nowMs)
{
    QByteArray message = m_reassembler.addFragment(datagram, nowMs);
    if (message.isNull())
        return;
    noteArrival();
    m_completed.append({ code, std::move(message) });
}

void RemoteImageProvider::handOver()
{
    if (m_completed.isEmpty())
        return;
    const QList<FrameCompositor::Message> completed = std::exchange(m_completed, {});
    // All queued at once: the worker finds the whole burst when it wakes.
    QVarLengthArray<bool, MaxHandOver> queued(completed.size());
    m_compositor.enqueueBatch(completed.constData(), completed.size(), queued.data());
    for (qsizetype i = 0; i < completed.size(); ++i) {
        const FrameCompositor::Message &entry = completed.at(i);
        // Held a little longer here, so that this thread rather than the worker lets go
        // of the buffer last: freed where it was allocated, it is warm for the next
        // message, and the heap neither takes the intake's lock from the worker nor
        // shrinks and grows again page by page.
        if (queued.at(i)) {
            m_recentBytes += entry.message.size();
            m_recent.append(entry.message);
        }
    }
    while (m_recentBytes > MaxRecentBytes && !m_recent.isEmpty()) {
        m_recentBytes -= m_recent.constFirst().size();
        m_recent.removeFirst();
    }
    const quint64 detaches = m_detaches;
    for (qsizetype i = 0; i < completed.size() && m_detaches == detaches; ++i) {
        const FrameCompositor::Message &entry = completed.at(i);
        // A message the compositor's queue has no room for is not acknowledged, so the
        // sender sends its cells again once the backlog has gone.
        if (!queued.at(i)) {
            ++m_intake.notAcknowledged;
            continue;
        }
        emit messageReceived(entry.code, entry.message);
        quint32 frameId = 0;
        if (m_reassembler.trackParts(entry.message, &frameId))
            emit frameComplete(entry.code, frameId);
    }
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
