#include "datachannel.h"

#include "receiversettings.h"

DataChannel::DataChannel(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(QString(), QWebSocketProtocol::Version13)
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(2000);
}

DataChannel::~DataChannel()
{
    // The socket may report its disconnection while it is destroyed; nothing here may react.
    disconnect(&m_socket, nullptr, this, nullptr);
}

void DataChannel::open(const QUrl &url)
{
    Q_UNUSED(url);
}

void DataChannel::close()
{
}

void DataChannel::request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs)
{
    Q_UNUSED(op);
    Q_UNUSED(payload);
    Q_UNUSED(callback);
    Q_UNUSED(timeoutMs);
}

void DataChannel::send(const QString &op, QJsonObject payload)
{
    Q_UNUSED(op);
    Q_UNUSED(payload);
}

void DataChannel::onTextMessage(const QString &message)
{
    Q_UNUSED(message);
}

void DataChannel::onDisconnected()
{
}
