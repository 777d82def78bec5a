#include "dbdownloader.h"

#include "datachannel.h"

DbDownloader::DbDownloader(DataChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(30000);
}

DbDownloader::~DbDownloader() = default;

double DbDownloader::progress() const
{
    if (m_expectedBytes <= 0)
        return 0.0;
    return double(m_receivedBytes) / double(m_expectedBytes);
}

void DbDownloader::start(const QString &folder, const QString &prefix)
{
    Q_UNUSED(folder);
    Q_UNUSED(prefix);
}

void DbDownloader::cancel()
{
}

void DbDownloader::onChunk(const QByteArray &chunk)
{
    Q_UNUSED(chunk);
}

void DbDownloader::onEvent(const QJsonObject &event)
{
    Q_UNUSED(event);
}
