/*
 * Sends frame messages out as numbered fragments and handles the control datagrams that come back,
 * all on one socket. Outgoing data goes from sendMessage() through the fault rolls, then straight
 * to write() or into m_held, which flushHeld() empties behind the next fragment or when the timer
 * fires. Incoming data goes from onReadyRead() to handleControl(), which finds the room by code,
 * checks the token and changes or queries the room's receiver. Until start() has bound the socket,
 * sendMessage() returns 0.
 */
#include "simudpservice.h"

#include "framewire.h"
#include "simlogging.h"
#include "simroom.h"
#include "simsecret.h"
#include "udpcontrolwire.h"

#include <QNetworkDatagram>

#include <utility>

namespace {

constexpr int MaxControlDatagram = 2048;
// The longest a reordered fragment is meant to wait when no later fragment comes along to release
// it.
constexpr int HeldFlushMs = 20;
constexpr int SocketBufferBytes = 1024 * 1024;

} // namespace

SimUdpService::SimUdpService(const SimConfig *config, RoomFinder findRoom, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_findRoom(std::move(findRoom))
    , m_random(config->seed)
{
    m_heldTimer.setSingleShot(true);
    m_heldTimer.setInterval(HeldFlushMs);
    connect(&m_heldTimer, &QTimer::timeout, this, &SimUdpService::flushHeld);
    connect(&m_socket, &QUdpSocket::readyRead, this, &SimUdpService::onReadyRead);
}

bool SimUdpService::start(const QHostAddress &address, quint16 port)
{
    if (!m_socket.bind(address, port))
        return false;
    // Buffer sizes are set after the bind because the options need an existing native socket.
    m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SocketBufferBytes);
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, SocketBufferBytes);
    return true;
}

// Held fragments are discarded, not sent.
void SimUdpService::stop()
{
    m_heldTimer.stop();
    m_held.clear();
    m_socket.close();
}

// A fraction of 0 returns before drawing a number, so a fault that is switched off does not shift
// the random sequence of the others. generateDouble() stays below 1, so a fraction of 1 always
// hits.
bool SimUdpService::chance(double fraction)
{
    return fraction > 0.0 && m_random.generateDouble() < fraction;
}

int SimUdpService::write(const Datagram &datagram)
{
    if (m_socket.writeDatagram(datagram.bytes, datagram.address, datagram.port) < 0) {
        ++m_writeFailures;
        return 0;
    }
    return 1;
}

int SimUdpService::sendMessage(const QHostAddress &address, quint16 port, const QByteArray &message)
{
    if (m_socket.state() != QAbstractSocket::BoundState || message.isEmpty())
        return 0;
    // Rounds up: one byte more than FragmentPayloadSize gives 2 fragments, the second holding that
    // single byte. The index and count are passed as 16-bit values, hence the limit of 65535.
    const qint64 count = (message.size() + FragmentPayloadSize - 1) / FragmentPayloadSize;
    if (count > 0xffff)
        return 0;
    const quint32 messageId = m_nextMessageId++;
    const int failuresBefore = m_writeFailures;
    int handed = 0;
    for (int index = 0; index < count; ++index) {
        const Datagram datagram { buildFragment(messageId, quint16(index), quint16(count),
                                      message.mid(index * FragmentPayloadSize, FragmentPayloadSize)),
            address, port };
        // The rolls keep a fixed order: loss, duplication, reordering. A lost fragment skips the
        // other two, so changing the order changes which faults a given seed produces.
        if (chance(m_config->loss))
            continue;
        const int copies = chance(m_config->dup) ? 2 : 1;
        // If fragment 1 of 0, 1, 2 is held, the order sent is 0, 2, 1; if 0 and 1 are both held,
        // it is 2, 0, 1. Both copies of a duplicate are held together.
        if (chance(m_config->reorder)) {
            for (int i = 0; i < copies; ++i)
                m_held << datagram;
            // A running timer is not restarted, so the first held fragment sets the deadline for
            // the whole batch.
            if (!m_heldTimer.isActive())
                m_heldTimer.start();
            // Counted now because flushHeld() reports nothing back to this call.
            handed += copies;
            continue;
        }
        for (int i = 0; i < copies; ++i)
            handed += write(datagram);
        flushHeld(); // a held fragment goes out right behind the one that overtook it
    }
    // Failures are summed up in one log line for each message instead of one for each fragment.
    if (m_writeFailures != failuresBefore)
        emit logLine(QStringLiteral("udp send failed peer=%1 fragments=%2 error=%3")
                         .arg(simEndpoint(address, port))
                         .arg(m_writeFailures - failuresBefore)
                         .arg(simLogValue(m_socket.errorString())));
    return handed;
}

void SimUdpService::flushHeld()
{
    m_heldTimer.stop();
    // The list is emptied before writing, so each held datagram goes out once.
    const QVector<Datagram> held = std::exchange(m_held, {});
    for (const Datagram &datagram : held)
        write(datagram);
}

void SimUdpService::onReadyRead()
{
    // Reads until nothing is pending, since readyRead may not be emitted again while a datagram is
    // left unread.
    while (m_socket.hasPendingDatagrams()) {
        // One byte over the limit is requested so that an oversized datagram shows itself: 2048
        // bytes pass, while a longer one arrives cut to 2049 and is dropped below.
        const QNetworkDatagram datagram = m_socket.receiveDatagram(MaxControlDatagram + 1);
        if (!datagram.isValid())
            continue;
        if (datagram.data().size() > MaxControlDatagram)
            continue;
        handleControl(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

// Bypasses write() and chance(), so verdicts are neither subject to the simulated faults nor
// counted as write failures.
void SimUdpService::answer(const QByteArray &text, const QHostAddress &address, quint16 port)
{
    m_socket.writeDatagram(text, address, port);
}

void SimUdpService::handleControl(const QByteArray &datagram, const QHostAddress &address, quint16 port)
{
    const QString peer = simEndpoint(address, port);
    UdpControlMessage message;
    if (!parseUdpControl(datagram, &message)) {
        emit logLine(QStringLiteral("udp ignored peer=%1 reason=malformed bytes=%2").arg(peer).arg(datagram.size()));
        return;
    }
    const QByteArray &type = message.type;
    const QString &code = message.code;
    const QByteArray &token = message.token;
    const QByteArray &payload = message.payload;
    const QString codeText = simLogValue(code);

    if (type != "RREG" && type != "RACK" && type != "RFINISH") {
        emit logLine(QStringLiteral("udp ignored peer=%1 reason=unknown-type").arg(peer));
        return;
    }
    // Checked before the room lookup, so the request is not registered either; RACK and RFINISH
    // still go on.
    if (type == "RREG" && m_config->noRregAnswer) {
        emit logLine(QStringLiteral("udp ignored type=RREG code=%1 peer=%2 reason=no-rreg-answer").arg(codeText, peer));
        return;
    }
    // An unknown room, the deny switch and a wrong token all lead to the same verdict, for all
    // three message types.
    SimRoom *room = m_findRoom ? m_findRoom(code) : nullptr;
    const bool accepted = room && !m_config->deny && simSameSecret(token, room->udpToken());
    const QString typeText = QString::fromLatin1(type);

    if (!accepted) {
        answer(udpVerdictBytes(false), address, port);
        emit logLine(QStringLiteral("udp deny type=%1 code=%2 peer=%3").arg(typeText, codeText, peer));
        return;
    }

    if (type == "RREG") {
        // Has to be read before registering, which changes the answer. A repeated RREG gets OK
        // again, but is logged without "new=1".
        const bool fresh = !room->isUdpReceiver(address, port);
        room->registerUdpReceiver(address, port);
        answer(udpVerdictBytes(true), address, port);
        emit logLine(QStringLiteral("udp register code=%1 peer=%2 answer=OK%3")
                         .arg(codeText, peer, fresh ? QStringLiteral(" new=1") : QString()));
        return;
    }
    // A valid token is not enough here: RACK and RFINISH must come from the registered address and
    // port, and are otherwise dropped without a reply.
    if (!room->isUdpReceiver(address, port)) {
        emit logLine(
            QStringLiteral("udp ignored type=%1 code=%2 peer=%3 reason=not-registered").arg(typeText, codeText, peer));
        return;
    }
    if (type == "RFINISH") {
        room->unregisterUdpReceiver(QStringLiteral("finish"));
        return;
    }
    bool ok = false;
    // Decimal text; an empty, negative or non-numeric payload, or one above 4294967295, clears ok.
    const quint32 frameId = payload.toUInt(&ok);
    if (!ok) {
        emit logLine(QStringLiteral("udp ignored type=RACK code=%1 peer=%2 reason=bad-frame").arg(codeText, peer));
        return;
    }
    const int cells = room->acknowledge(frameId);
    emit logLine(QStringLiteral("udp ack code=%1 frame=%2 cells=%3").arg(codeText).arg(frameId).arg(cells));
}
