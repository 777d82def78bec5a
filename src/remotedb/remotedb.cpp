#include "remotedb.h"

#include "receiversettings.h"

#include <QQmlEngine>

RemoteDb::RemoteDb(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_channel(settings)
    , m_downloader(&m_channel)
{
    // These members are handed to QML without a parent; QML must never take them over.
    QQmlEngine::setObjectOwnership(&m_tableModel, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(&m_consoleModel, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(&m_downloader, QQmlEngine::CppOwnership);
}

RemoteDb::~RemoteDb() = default;

void RemoteDb::setDb(const QString &db)
{
    Q_UNUSED(db);
}

bool RemoteDb::canSync() const
{
    return m_hasUuid && m_db == QLatin1String("point");
}

void RemoteDb::setWriteMode(bool writeMode)
{
    Q_UNUSED(writeMode);
}

bool RemoteDb::syncEdits() const
{
    return m_settings && m_settings->syncDbEdits();
}

void RemoteDb::setSyncEdits(bool syncEdits)
{
    Q_UNUSED(syncEdits);
}

void RemoteDb::open(const QUrl &dataUrl, const QString &code)
{
    Q_UNUSED(dataUrl);
    Q_UNUSED(code);
}

void RemoteDb::close()
{
}

void RemoteDb::refreshTables()
{
}

void RemoteDb::openTable(const QString &name)
{
    Q_UNUSED(name);
}

void RemoteDb::reload()
{
}

void RemoteDb::loadMore()
{
}

void RemoteDb::setFilters(const QVariantList &conditions, bool matchAll, const QString &search,
                          const QString &rawWhere)
{
    Q_UNUSED(conditions);
    Q_UNUSED(matchAll);
    Q_UNUSED(search);
    Q_UNUSED(rawWhere);
}

void RemoteDb::sortBy(int column)
{
    Q_UNUSED(column);
}

void RemoteDb::setSort(const QString &column, int direction)
{
    Q_UNUSED(column);
    Q_UNUSED(direction);
}

void RemoteDb::applyEdits()
{
}

void RemoteDb::deleteRow(int row)
{
    Q_UNUSED(row);
}

bool RemoteDb::isReadSql(const QString &sql) const
{
    Q_UNUSED(sql);
    return false;
}

void RemoteDb::runSql(const QString &sql)
{
    Q_UNUSED(sql);
}

void RemoteDb::clearConsole()
{
}

void RemoteDb::download(const QUrl &folder)
{
    Q_UNUSED(folder);
}

void RemoteDb::cancelDownload()
{
}

void RemoteDb::sendToBackend()
{
}

void RemoteDb::clearMessage()
{
}
