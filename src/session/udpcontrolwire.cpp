/*
 * Builds and reads the line-based UDP control datagrams, with one LF after each field, and sorts
 * the server's short answers into verdicts.
 */
#include "udpcontrolwire.h"

#include <QList>

QByteArray buildUdpControl(
    const QByteArray &type, const QString &code, const QByteArray &token, const QByteArray &payload)
{
    const QByteArray codeBytes = code.toUtf8();
    QByteArray datagram;
    // The 4 covers the LFs of the longest form, the one with a payload.
    datagram.reserve(type.size() + codeBytes.size() + token.size() + payload.size() + 4);
    datagram += type;
    datagram += '\n';
    datagram += codeBytes;
    datagram += '\n';
    datagram += token;
    datagram += '\n';
    if (!payload.isEmpty()) {
        datagram += payload;
        datagram += '\n';
    }
    return datagram;
}

bool parseUdpControl(const QByteArray &datagram, UdpControlMessage *message)
{
    QList<QByteArray> lines = datagram.split('\n');
    // "RREG\nc\nt\n" splits into four pieces, the last one empty; dropping it leaves the three
    // fields.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Checked before any field is written, so a rejected datagram leaves the caller's message
    // untouched.
    if (lines.size() < 3 || lines.size() > 4)
        return false;
    message->type = lines.at(0);
    message->code = QString::fromUtf8(lines.at(1));
    message->token = lines.at(2);
    message->payload = lines.size() > 3 ? lines.at(3) : QByteArray();
    return true;
}

UdpVerdict parseUdpVerdict(const QByteArray &datagram)
{
    const QByteArray text = datagram.trimmed();
    if (text == "OK")
        return UdpVerdict::Accepted;
    if (text == "DENY")
        return UdpVerdict::Refused;
    return UdpVerdict::Other;
}
