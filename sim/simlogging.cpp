/*
 * Formats outside text and peer addresses for key=value log lines, so that a value can't be
 * mistaken for several fields.
 */
#include "simlogging.h"

#include <QJsonArray>
#include <QJsonDocument>

// Empty text is quoted as well, so the field stays visible as "". For a b the array is ["a b"],
// and cutting its brackets leaves "a b".
QString simLogValue(const QString &text)
{
    bool plain = !text.isEmpty();
    for (const QChar c : text) {
        if (!c.isPrint() || c.isSpace() || c == u'"' || c == u'=' || c == u'\\') {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    // A one-element array is the shortest way to get Qt's JSON string escaping.
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString simEndpoint(const QHostAddress &address, quint16 port)
{
    QHostAddress plain = address;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        plain = QHostAddress(v4);
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(plain.toString()).arg(port);
}
