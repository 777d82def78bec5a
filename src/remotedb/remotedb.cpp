#include "remotedb.h"

#include "datawire.h"
#include "receiversettings.h"
#include "remotedblog.h"
#include "sqltext.h"

#include <QLocale>
#include <QQmlEngine>

#include <algorithm>

namespace {

constexpr int RequestTimeoutMs = 10000;
constexpr int BackendTimeoutMs = 300000;
constexpr int PageSize = 200;
constexpr int ConsoleLimit = 1000;

const QString PointDb = QStringLiteral("point");

QString errorText(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("error")).toString();
}

bool isOk(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("ok")).toBool();
}

QStringList toStringList(const QJsonArray &array)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

// The rows of a query reply, at most the limit the request asked for: a terminal that
// sends more cannot make one page hold more than that. Sets truncated when it did.
QJsonArray limitedRows(const QJsonObject &reply, int limit, bool *truncated)
{
    const QJsonArray rows = reply.value(QStringLiteral("rows")).toArray();
    *truncated = rows.size() > limit;
    if (!*truncated)
        return rows;
    // Copying out the first rows leaves the reply's array shared; removing rows from it
    // would first copy all of them.
    QJsonArray kept;
    for (qsizetype i = 0; i < limit; ++i)
        kept.append(rows.at(i));
    return kept;
}

// State shared by the replies of one save; the last reply writes the summary.
struct Batch
{
    int remaining = 0;
    int saved = 0;
    QStringList errors;
};

} // namespace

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

    connect(&m_channel, &DataChannel::statusChanged, this, &RemoteDb::channelStatusChanged);
    connect(&m_channel, &DataChannel::readyChanged, this, [this] {
        emit readyChanged();
        // Every attachment of the terminal may follow a restart on its side. One list per
        // attachment: a leaving terminal fails the request, so a list still in flight was
        // asked for by this same attachment.
        if (!m_channel.isReady() || m_attachTablesPending)
            return;
        m_attachTablesPending = true;
        requestTables([this] { m_attachTablesPending = false; });
    });
    connect(&m_downloader, &DbDownloader::finished, this,
        [this](bool ok, const QString &message) { setMessage(message, !ok); });
}

RemoteDb::~RemoteDb() = default;

void RemoteDb::request(
    const QString &op, const QJsonObject &payload, DataChannel::ReplyCallback callback, int timeoutMs)
{
    ++m_busyCount;
    emit busyChanged();
    // The count goes down before the caller's code runs, so busy is right whatever it does.
    m_channel.request(
        op, payload,
        [this, callback = std::move(callback)](const QJsonObject &reply) {
            --m_busyCount;
            emit busyChanged();
            callback(reply);
        },
        timeoutMs);
}

void RemoteDb::setMessage(const QString &text, bool isError)
{
    m_message = text;
    m_messageIsError = isError;
    emit messageChanged();
}

void RemoteDb::setLoadingPage(bool loading)
{
    if (m_loadingPage == loading)
        return;
    m_loadingPage = loading;
    emit busyChanged();
}

void RemoteDb::setTotalRows(qint64 rows)
{
    if (m_totalRows == rows)
        return;
    m_totalRows = rows;
    emit totalRowsChanged();
}

void RemoteDb::reset()
{
    ++m_generation;
    m_table.clear();
    m_columns.clear();
    m_columnTypeByName.clear();
    m_resultColumnTypes.clear();
    m_keyColumns.clear();
    m_useRowid = false;
    m_hasUuid = false;
    m_whereSql.clear();
    m_params = QJsonArray();
    m_orderBy.clear();
    m_orderDesc = false;
    m_tableModel.clear();
    m_hasMore = false;
    setLoadingPage(false);
    setTotalRows(-1);
    emit hasMoreChanged();
    emit tableChanged();
}

std::shared_ptr<int> RemoteDb::trackRow(int row)
{
    m_trackedRows.removeIf([](const std::weak_ptr<int> &tracked) { return tracked.expired(); });
    auto tracked = std::make_shared<int>(row);
    m_trackedRows.append(tracked);
    return tracked;
}

void RemoteDb::rowRemoved(int row)
{
    for (const std::weak_ptr<int> &weak : std::as_const(m_trackedRows)) {
        const std::shared_ptr<int> tracked = weak.lock();
        if (!tracked)
            continue;
        if (*tracked > row)
            --*tracked;
        else if (*tracked == row)
            *tracked = -1;
    }
}

void RemoteDb::setDb(const QString &db)
{
    if (db == m_db)
        return;
    m_db = db;
    emit dbChanged();
    reset();
    refreshTables();
}

bool RemoteDb::canSync() const
{
    return m_hasUuid && m_db == PointDb;
}

void RemoteDb::setWriteMode(bool writeMode)
{
    if (writeMode == m_writeMode)
        return;
    m_writeMode = writeMode;
    if (!m_writeMode)
        m_tableModel.discardEdits();
    m_tableModel.setEditable(m_writeMode);
    emit writeModeChanged();
}

bool RemoteDb::syncEdits() const
{
    return m_settings && m_settings->syncDbEdits();
}

void RemoteDb::setSyncEdits(bool syncEdits)
{
    if (!m_settings || syncEdits == m_settings->syncDbEdits())
        return;
    m_settings->setSyncDbEdits(syncEdits);
    emit syncEditsChanged();
}

void RemoteDb::open(const QUrl &dataUrl, const QString &code)
{
    m_code = code;
    if (dataUrl.isEmpty()) {
        close();
        return;
    }
    m_channel.open(dataUrl);
}

void RemoteDb::close()
{
    // Cancel first: the terminal hears about a cancelled transfer through the channel.
    m_downloader.cancel();
    m_channel.close();
    m_tables.clear();
    emit tablesChanged();
    reset();
}

QString RemoteDb::quoteIdentifier(const QString &name)
{
    return SqlText::quoteIdentifier(name);
}

QString RemoteDb::fromClause() const
{
    return SqlText::fromClause(m_table, m_whereSql);
}

QString RemoteDb::selectSql() const
{
    return SqlText::selectSql(m_table, m_useRowid, m_whereSql, m_orderBy, m_orderDesc);
}

void RemoteDb::refreshTables()
{
    requestTables(nullptr);
}

void RemoteDb::requestTables(std::function<void()> done)
{
    const QString db = m_db;
    request(
        QStringLiteral("db.tables"), QJsonObject { { QStringLiteral("db"), db } },
        [this, db, done = std::move(done)](const QJsonObject &reply) {
            if (done)
                done();
            if (db != m_db) {
                qCDebug(lcRemoteDb) << "table list of" << db << "dropped, now on" << m_db;
                return;
            }
            if (!isOk(reply)) {
                setMessage(errorText(reply), true);
                return;
            }
            // Only the entries listed are turned into variants: a list of a million tables
            // would take a gigabyte that way, and the view could not filter it per keystroke.
            const QJsonArray tables = reply.value(QStringLiteral("tables")).toArray();
            const qsizetype listed = std::min<qsizetype>(tables.size(), MaxListedTables);
            QVariantList list;
            list.reserve(listed);
            for (qsizetype i = 0; i < listed; ++i)
                list.append(tables.at(i).toVariant());
            m_tables = std::move(list);
            emit tablesChanged();
            // A long reply arrives cut short by the channel, which says how long it was.
            const qint64 total = std::max<qint64>(
                tables.size(), reply.value(DataFrameTotalsKey).toObject().value(QStringLiteral("tables")).toInteger());
            if (total > listed) {
                const QLocale russian(QLocale::Russian);
                setMessage(QStringLiteral("Показаны первые %1 таблиц из %2")
                               .arg(russian.toString(qlonglong(listed)), russian.toString(qlonglong(total))),
                    false);
            }
        },
        RequestTimeoutMs);
}

void RemoteDb::openTable(const QString &name)
{
    reset();
    m_table = name;
    emit tableChanged();

    const int generation = m_generation;
    request(
        QStringLiteral("db.schema"), QJsonObject { { QStringLiteral("db"), m_db }, { QStringLiteral("table"), name } },
        [this, generation](const QJsonObject &reply) {
            if (generation != m_generation)
                return;
            if (!isOk(reply)) {
                setMessage(errorText(reply), true);
                return;
            }
            m_columns.clear();
            m_columnTypeByName.clear();
            m_resultColumnTypes.clear();
            QMap<qint64, QString> keyByPosition;
            const QJsonArray schema = reply.value(QStringLiteral("columns")).toArray();
            for (const QJsonValue &value : schema) {
                const QJsonObject column = value.toObject();
                const QString name = column.value(QStringLiteral("name")).toString();
                const QString type = column.value(QStringLiteral("type")).toString();
                const qint64 pk = column.value(QStringLiteral("pk")).toInteger(0);
                if (pk > 0)
                    keyByPosition.insert(pk, name);
                m_columns.append(QVariantMap {
                    { QStringLiteral("name"), name },
                    { QStringLiteral("type"), type },
                    { QStringLiteral("pk"), pk > 0 },
                    { QStringLiteral("notnull"), column.value(QStringLiteral("notnull")).toBool() },
                });
                m_columnTypeByName.insert(name, type);
                m_resultColumnTypes.append(type);
            }
            m_hasUuid = reply.value(QStringLiteral("hasUuid")).toBool();
            const bool withoutRowid = reply.value(QStringLiteral("withoutRowid")).toBool();
            m_keyColumns = keyByPosition.values();
            m_useRowid = m_keyColumns.isEmpty() && !withoutRowid;
            if (m_useRowid) {
                m_keyColumns = QStringList { QStringLiteral("rowid") };
                m_resultColumnTypes.prepend(QStringLiteral("INTEGER"));
            }
            emit tableChanged();
            fetchPage(0);
            fetchCount();
        },
        RequestTimeoutMs);
}

void RemoteDb::fetchPage(int offset)
{
    if (m_table.isEmpty())
        return;
    const int generation = m_generation;
    const QJsonObject payload {
        { QStringLiteral("db"), m_db },
        { QStringLiteral("sql"), selectSql() },
        { QStringLiteral("params"), m_params },
        { QStringLiteral("limit"), PageSize },
        { QStringLiteral("offset"), offset },
    };
    setLoadingPage(true);
    request(
        QStringLiteral("db.query"), payload,
        [this, generation, offset](const QJsonObject &reply) {
            // A newer view owns loadingPage; this reply has nothing left to say.
            if (generation != m_generation) {
                qCDebug(lcRemoteDb) << "page at" << offset << "of an older view dropped";
                return;
            }
            setLoadingPage(false);
            if (!isOk(reply)) {
                setMessage(errorText(reply), true);
                return;
            }
            const QStringList names = toStringList(reply.value(QStringLiteral("columns")).toArray());
            bool truncated = false;
            const QJsonArray rows = limitedRows(reply, PageSize, &truncated);
            if (offset != 0) {
                m_tableModel.appendRows(rows);
            } else {
                m_tableModel.setEditable(m_writeMode);
                m_tableModel.setKeyColumns(m_keyColumns);
                m_tableModel.setHiddenColumns(m_useRowid ? QStringList { QStringLiteral("rowid") } : QStringList());
                m_tableModel.resetData(names, rows, m_resultColumnTypes);
            }
            // What was cut off is still there to be paged to.
            m_hasMore = truncated || reply.value(QStringLiteral("hasMore")).toBool();
            emit hasMoreChanged();
        },
        RequestTimeoutMs);
}

void RemoteDb::fetchCount()
{
    if (m_table.isEmpty())
        return;
    const int generation = m_generation;
    setTotalRows(-1);
    const QJsonObject payload {
        { QStringLiteral("db"), m_db },
        { QStringLiteral("sql"), QStringLiteral("SELECT COUNT(*) ") + fromClause() },
        { QStringLiteral("params"), m_params },
        { QStringLiteral("limit"), 1 },
        { QStringLiteral("offset"), 0 },
    };
    request(
        QStringLiteral("db.query"), payload,
        [this, generation](const QJsonObject &reply) {
            // A failed count only leaves the total unknown.
            if (generation != m_generation || !isOk(reply))
                return;
            const QJsonValue count = reply.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0);
            setTotalRows(count.isDouble() ? count.toInteger(-1) : -1);
        },
        RequestTimeoutMs);
}

void RemoteDb::reload()
{
    if (m_table.isEmpty())
        return;
    ++m_generation;
    fetchPage(0);
    fetchCount();
}

void RemoteDb::loadMore()
{
    if (!m_hasMore || m_loadingPage)
        return;
    fetchPage(m_tableModel.rowCount());
}

void RemoteDb::setFilters(const QVariantList &conditions, bool matchAll, const QString &search, const QString &rawWhere)
{
    const SqlText::Filter filter
        = SqlText::buildFilter(conditions, matchAll, search, rawWhere, m_columns, m_columnTypeByName);
    if (filter.whereSql == m_whereSql && filter.params == m_params)
        return;
    m_whereSql = filter.whereSql;
    m_params = filter.params;
    emit tableChanged();
    reload();
}

void RemoteDb::sortBy(int column)
{
    const QStringList names = m_tableModel.columns();
    const QString name = column >= 0 && column < names.size() ? names.at(column) : QString();
    if (name.isEmpty())
        return;
    int direction = 1;
    if (name == m_orderBy)
        direction = m_orderDesc ? 0 : 2;
    setSort(name, direction);
}

void RemoteDb::setSort(const QString &column, int direction)
{
    const QString orderBy = direction != 0 ? column : QString();
    const bool orderDesc = direction == 2;
    if (orderBy == m_orderBy && orderDesc == m_orderDesc)
        return;
    m_orderBy = orderBy;
    m_orderDesc = orderDesc;
    emit tableChanged();
    reload();
}

void RemoteDb::applyEdits()
{
    QList<int> rows = m_tableModel.editedRows();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty() || !m_writeMode || m_savingCount > 0)
        return;

    const bool sync = syncEdits() && m_hasUuid && m_db == PointDb;
    auto batch = std::make_shared<Batch>();
    batch->remaining = int(rows.size());
    m_savingCount += int(rows.size());
    emit busyChanged();
    const int generation = m_generation;

    for (const int row : std::as_const(rows)) {
        const QJsonObject values = m_tableModel.rowEdits(row);
        const QJsonObject payload {
            { QStringLiteral("db"), m_db },
            { QStringLiteral("table"), m_table },
            { QStringLiteral("pk"), m_tableModel.rowKey(row) },
            { QStringLiteral("values"), values },
            { QStringLiteral("sync"), sync },
        };
        // The message names the row as it was numbered when sent; the model is addressed
        // wherever that row is now.
        std::shared_ptr<int> current = trackRow(row);
        request(
            QStringLiteral("db.updateRow"), payload,
            [this, batch, row, current, values, generation, sync](const QJsonObject &reply) {
                --m_savingCount;
                emit busyChanged();
                const bool ok = isOk(reply);
                const bool modelCurrent = generation == m_generation && *current >= 0;
                if (ok && reply.value(QStringLiteral("rowsAffected")).toInteger() > 0) {
                    ++batch->saved;
                    if (modelCurrent)
                        m_tableModel.applySavedRow(*current, values);
                } else {
                    const QString reason = ok
                        ? QStringLiteral("строка не найдена — возможно, её уже изменили или удалили на терминале")
                        : errorText(reply);
                    batch->errors.append(QStringLiteral("Строка %1: %2").arg(row + 1).arg(reason));
                    if (modelCurrent)
                        m_tableModel.setRowError(*current, reason);
                }
                if (--batch->remaining > 0)
                    return;
                if (!batch->errors.isEmpty()) {
                    setMessage(QStringLiteral("Сохранено строк: %1, не сохранено: %2\n")
                                   .arg(batch->saved)
                                   .arg(batch->errors.size())
                            + batch->errors.join(QLatin1Char('\n')),
                        true);
                } else if (sync) {
                    setMessage(
                        QStringLiteral("Сохранено строк: %1, изменения отправлены в синхронизацию").arg(batch->saved),
                        false);
                } else {
                    setMessage(QStringLiteral("Сохранено строк: %1 (только на терминале, без синхронизации)")
                                   .arg(batch->saved),
                        false);
                }
            },
            RequestTimeoutMs);
    }
}

void RemoteDb::deleteRow(int row)
{
    if (!m_writeMode || m_savingCount > 0 || row < 0 || row >= m_tableModel.rowCount())
        return;
    const int generation = m_generation;
    const QJsonObject payload {
        { QStringLiteral("db"), m_db },
        { QStringLiteral("table"), m_table },
        { QStringLiteral("pk"), m_tableModel.rowKey(row) },
    };
    std::shared_ptr<int> current = trackRow(row);
    request(
        QStringLiteral("db.deleteRow"), payload,
        [this, current, generation](const QJsonObject &reply) {
            if (!isOk(reply)) {
                setMessage(errorText(reply), true);
                return;
            }
            if (reply.value(QStringLiteral("rowsAffected")).toInteger() == 0) {
                setMessage(QStringLiteral("Строка не найдена — возможно, её уже удалили на терминале"), true);
                return;
            }
            setMessage(QStringLiteral("Строка удалена (только на терминале, без синхронизации)"), false);
            if (generation != m_generation || *current < 0)
                return;
            const int removed = *current;
            m_tableModel.removeRow(removed);
            rowRemoved(removed);
            if (m_totalRows > 0)
                setTotalRows(m_totalRows - 1);
        },
        RequestTimeoutMs);
}

bool RemoteDb::isReadSql(const QString &sql) const
{
    return SqlText::isReadSql(sql);
}

void RemoteDb::runSql(const QString &sql)
{
    if (sql.trimmed().isEmpty())
        return;
    if (!m_writeMode || isReadSql(sql)) {
        const QJsonObject payload {
            { QStringLiteral("db"), m_db },
            { QStringLiteral("sql"), sql },
            { QStringLiteral("params"), QJsonArray() },
            { QStringLiteral("limit"), ConsoleLimit },
            { QStringLiteral("offset"), 0 },
        };
        request(
            QStringLiteral("db.query"), payload,
            [this](const QJsonObject &reply) {
                if (!isOk(reply)) {
                    setMessage(errorText(reply), true);
                    return;
                }
                const QStringList names = toStringList(reply.value(QStringLiteral("columns")).toArray());
                bool truncated = false;
                const QJsonArray rows = limitedRows(reply, ConsoleLimit, &truncated);
                m_consoleModel.resetData(names, rows, QStringList());
                m_consoleHasMore = truncated || reply.value(QStringLiteral("hasMore")).toBool();
                emit consoleChanged();
                setMessage((m_consoleHasMore ? QStringLiteral("Показаны первые %1 строк") : QStringLiteral("Строк: %1"))
                               .arg(rows.size()),
                    false);
            },
            RequestTimeoutMs);
        return;
    }
    const QJsonObject payload {
        { QStringLiteral("db"), m_db },
        { QStringLiteral("sql"), sql },
        { QStringLiteral("params"), QJsonArray() },
    };
    request(
        QStringLiteral("db.exec"), payload,
        [this](const QJsonObject &reply) {
            if (!isOk(reply)) {
                setMessage(errorText(reply), true);
                return;
            }
            setMessage(
                QStringLiteral("Изменено строк: %1").arg(reply.value(QStringLiteral("rowsAffected")).toInteger()),
                false);
            refreshTables();
            reload();
        },
        RequestTimeoutMs);
}

void RemoteDb::clearConsole()
{
    m_consoleModel.clear();
    m_consoleHasMore = false;
    emit consoleChanged();
}

void RemoteDb::download(const QUrl &folder)
{
    const QString path = folder.toLocalFile();
    if (path.isEmpty())
        return;
    setMessage(QStringLiteral("Создание снимка БД на терминале…"), false);
    m_downloader.start(path, m_code.isEmpty() ? QStringLiteral("terminal") : m_code);
}

void RemoteDb::cancelDownload()
{
    m_downloader.cancel();
}

void RemoteDb::sendToBackend()
{
    setMessage(QStringLiteral("Отправка БД на сервер…"), false);
    request(
        QStringLiteral("db.sendToBackend"), QJsonObject(),
        [this](const QJsonObject &reply) {
            if (isOk(reply))
                setMessage(QStringLiteral("БД и логи отправлены на сервер"), false);
            else
                setMessage(errorText(reply), true);
        },
        BackendTimeoutMs);
}

void RemoteDb::clearMessage()
{
    setMessage(QString(), false);
}
