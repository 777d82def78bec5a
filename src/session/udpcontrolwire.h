#pragma once

#include <QByteArray>
#include <QString>

// The UDP control datagrams, as pure functions shared by the receiver, the simulator
// and the tests: "RREG", "RACK" and "RFINISH" from receiver to server, and the "OK" and
// "DENY" verdicts back.

/// A receiver → server control datagram: type, code, token and an optional payload.
struct UdpControlMessage
{
    QByteArray type;
    QString code;
    QByteArray token;
    QByteArray payload;
};

/// type LF code LF token LF, then payload LF when the payload is not empty.
QByteArray buildUdpControl(
    const QByteArray &type, const QString &code, const QByteArray &token, const QByteArray &payload = QByteArray());

/// Reads three or four LF-ended lines (the last LF may be missing); false for anything
/// else. The type is not checked against the known ones: the caller decides.
bool parseUdpControl(const QByteArray &datagram, UdpControlMessage *message);

/// What a server → receiver control datagram means.
enum class UdpVerdict
{
    Accepted,
    Refused,
    Other
};

/// "OK" or "DENY" after trimming white space at both ends; anything else is Other.
UdpVerdict parseUdpVerdict(const QByteArray &datagram);

inline QByteArray udpVerdictBytes(bool accepted)
{
    return accepted ? QByteArrayLiteral("OK") : QByteArrayLiteral("DENY");
}
