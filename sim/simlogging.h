#pragma once

#include <QHostAddress>
#include <QString>

/// Makes outside text safe for one log line: plain codes stay as they are, anything
/// with blanks, quotes, '=' or control characters is written as a JSON string.
QString simLogValue(const QString &text);

/// "address:port", with IPv6 addresses in brackets.
QString simEndpoint(const QHostAddress &address, quint16 port);
