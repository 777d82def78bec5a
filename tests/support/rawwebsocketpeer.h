#pragma once

// The server end of one session channel, speaking the WebSocket protocol byte by byte on
// a plain TCP server, so that it can announce frames of any size and send more than any
// real server would. Each new connection of the receiver replaces the previous one.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>

class RawWebSocketPeer : public QObject
{
public:
    RawWebSocketPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket.reset(m_server.nextPendingConnection());
            m_handshaken = false;
            m_input.clear();
            connect(m_socket.get(), &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    /// The channel address as a room reply names it (the receiver appends "/receiver").
    QString address() const { return QStringLiteral("ws://127.0.0.1:%1/c").arg(m_server.serverPort()); }
    /// Connections whose handshake was answered.
    int connections() const { return m_connections; }
    bool connected() const { return m_handshaken && m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    /// A server frame header (servers do not mask), with the length as announced.
    static QByteArray frameHeader(quint8 opcode, bool fin, quint64 length)
    {
        QByteArray header(1, char((fin ? 0x80 : 0) | opcode));
        if (length < 126) {
            header += char(length);
        } else if (length <= 0xffff) {
            header += char(126);
            header += char(length >> 8);
            header += char(length & 0xff);
        } else {
            header += char(127);
            for (int shift = 56; shift >= 0; shift -= 8)
                header += char((length >> shift) & 0xff);
        }
        return header;
    }

    void write(const QByteArray &bytes)
    {
        if (connected())
            m_socket->write(bytes);
    }
    void sendText(const QByteArray &text) { write(frameHeader(0x1, true, quint64(text.size())) + text); }
    void sendBinary(const QByteArray &bytes) { write(frameHeader(0x2, true, quint64(bytes.size())) + bytes); }

    /// Writes head, then fill bytes of filler in 1 MiB pieces for as long as the receiver
    /// keeps the connection. Returns the filler bytes written before it went; the peer
    /// itself never holds more than a few pieces.
    qint64 stream(const QByteArray &head, qint64 fill, char filler = 'x')
    {
        write(head);
        const QByteArray piece(1 << 20, filler);
        qint64 written = 0;
        while (connected() && written < fill) {
            if (m_socket->bytesToWrite() < 4 * piece.size()) {
                const qint64 n = std::min<qint64>(piece.size(), fill - written);
                m_socket->write(piece.constData(), n);
                written += n;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return written;
    }

    /// Binary and text messages the receiver sent, payloads unmasked, in arrival order.
    QList<QByteArray> messages;
    /// Called once a connection's handshake is answered, before any of its frames is read.
    std::function<void()> onHandshake;
    /// Called for each text (1) or binary (2) message as it is added to messages.
    std::function<void(quint8 opcode, const QByteArray &payload)> onMessage;

private:
    void onReadyRead()
    {
        m_input += m_socket->readAll();
        if (!m_handshaken) {
            const qsizetype end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QByteArray key;
            for (const QByteArray &line : m_input.left(end).split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            }
            m_input.remove(0, end + 4);
            const QByteArray accept
                = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                      .toBase64();
            m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: "
                + accept + "\r\n\r\n");
            m_handshaken = true;
            ++m_connections;
            if (onHandshake)
                onHandshake();
        }
        // Client frames: small, masked, unfragmented.
        while (m_input.size() >= 2) {
            const quint8 opcode = quint8(m_input[0]) & 0x0f;
            quint64 length = quint8(m_input[1]) & 0x7f;
            qsizetype at = 2;
            if (length == 126) {
                if (m_input.size() < 4)
                    return;
                length = qFromBigEndian<quint16>(m_input.constData() + 2);
                at = 4;
            } else if (length == 127) {
                if (m_input.size() < 10)
                    return;
                length = qFromBigEndian<quint64>(m_input.constData() + 2);
                at = 10;
            }
            if (quint64(m_input.size()) < at + 4 + length)
                return;
            const QByteArray mask = m_input.mid(at, 4);
            QByteArray payload = m_input.mid(at + 4, qsizetype(length));
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            m_input.remove(0, at + 4 + qsizetype(length));
            if (opcode == 0x1 || opcode == 0x2) {
                messages.append(payload);
                if (onMessage)
                    onMessage(opcode, payload);
            }
        }
    }

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_input;
    bool m_handshaken = false;
    int m_connections = 0;
};
