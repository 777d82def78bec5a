// One piece on purpose: every operation of the facade (table list, schema, pages,
// filters, edits, the console) counts in the same busy count and checks its reply
// against the same view generation before it touches the model, so that a late reply of
// an earlier view is never applied. Split up, each part would reach back into that state.
#include "remotedb.h"

#include "datawire.h"
#include "qttranslations.h"
#include "receiversettings.h"
#include "remotedblog.h"
#include "sqltext.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>

#include <algorithm>

namespace {

constexpr int RequestTimeoutMs = 10000;
constexpr int BackendTimeoutMs = 300000;
constexpr int PageSize = 200;
constexpr int ConsoleLimit = 1000;

const QString PointDb = QStringLiteral("point");

// A request that timed out is no refusal: the terminal may have done it all the same, and
// a write retried blindly would then be made twice.
QString ReadTimeoutText()
{
    return QCoreApplication::translate("RemoteDb", "Терминал не ответил вовремя");
}
QString WriteTimeoutText()
{
    return QCoreApplication::translate("RemoteDb",
        "Терминал не ответил вовремя: изменение могло быть выполнено. Обновите таблицу, прежде чем повторять.");
}
QString RowTimeoutText()
{
    return QCoreApplication::translate(
        "RemoteDb", "терминал не ответил вовремя — изменение могло быть выполнено, обновите таблицу");
}
QString RowNotFoundText()
{
    return QCoreApplication::translate(
        "RemoteDb", "строка не найдена — возможно, её уже изменили или удалили на терминале");
}

QString errorText(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("error")).toString();
}

// The operator's text for a failed read of the usual 10 s.
QString readErrorText(const QJsonObject &reply)
{
    return isDataTimeoutReply(reply) ? ReadTimeoutText() : errorText(reply);
}

// The operator's text for a failed write of the usual 10 s.
QString writeErrorText(const QJsonObject &reply)
{
    return isDataTimeoutReply(reply) ? WriteTimeoutText() : errorText(reply);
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
    int failed = 0;
    int timedOut = 0;
    QStringList errors; // one line per row not saved or not answered, in row order of arrival
    bool sync = false;
};

// The summary of a finished save. Rows whose answer did not come in time are told apart
// from refused ones: they may be saved on the terminal.
QString batchMessage(const Batch &batch, bool *isError)
{
    *isError = !batch.errors.isEmpty();
    if (batch.timedOut > 0) {
        return QCoreApplication::translate("RemoteDb", "Сохранено строк: %1, не сохранено: %2, без ответа: %3\n")
                   .arg(batch.saved)
                   .arg(batch.failed)
                   .arg(batch.timedOut)
            + batch.errors.join(QLatin1Char('\n')) + QLatin1Char('\n') + WriteTimeoutText();
    }
    if (!batch.errors.isEmpty()) {
        return QCoreApplication::translate("RemoteDb", "Сохранено строк: %1, не сохранено: %2\n")
                   .arg(batch.saved)
                   .arg(batch.errors.size())
            + batch.errors.join(QLatin1Char('\n'));
    }
    if (batch.sync)
        return QCoreApplication::translate("RemoteDb", "Сохранено строк: %1, изменения отправлены в синхронизацию")
            .arg(batch.saved);
    return QCoreApplication::translate("RemoteDb", "Сохранено строк: %1 (только на терминале, без синхронизации)")
        .arg(batch.saved);
}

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
        if (m_requester != &m_channel)
            return; // the terminal's presence says nothing about a local snapshot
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
    m_requester->request(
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
    ++m_messageSerial;
    emit messageChanged();
}

void RemoteDb::setReadError(const QString &text, bool ofView)
{
    setMessage(text, true);
    m_readErrorSerial = m_messageSerial;
    m_readErrorOfView = ofView;
}

void RemoteDb::readSucceeded(bool ofView)
{
    // Only an error that a failed read left in place is over; the outcome of a save, a
    // deletion or a statement stays until something else is said. The table list says
    // nothing about a view that failed to read.
    if (m_messageIsError && m_readErrorSerial == m_messageSerial && (ofView || !m_readErrorOfView))
        clearMessage();
}

bool RemoteDb::rowKeyFor(int row, QJsonObject *pk, QString *why) const
{
    *pk = m_tableModel.rowKey(row);
    if (m_keyColumns.isEmpty()) {
        *why = QCoreApplication::translate(
            "RemoteDb", "ключ таблицы неизвестен — строку нельзя однозначно найти на терминале");
        return false;
    }
    // A missing value would leave the terminal matching by the other key columns alone,
    // which may hit many rows; NULL and a BLOB placeholder match none or the wrong ones.
    QStringList missing;
    for (const QString &column : m_keyColumns) {
        const QJsonValue value = pk->value(column);
        if (value.isUndefined() || value.isNull() || value.isObject() || value.isArray())
            missing.append(column);
    }
    if (missing.isEmpty())
        return true;
    *why = QCoreApplication::translate(
        "RemoteDb", "нет значения ключа «%1» — строку нельзя однозначно найти на терминале")
               .arg(missing.join(QStringLiteral("», «")));
    return false;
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

void RemoteDb::setLoadFailed(bool failed)
{
    if (m_loadFailed == failed)
        return;
    m_loadFailed = failed;
    emit loadFailedChanged();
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
    setLoadFailed(false);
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
    // Nothing of one terminal's view, edits or write permission may reach another one.
    if (!m_code.isEmpty() && !code.isEmpty() && code != m_code) {
        close();
        setWriteMode(false);
    }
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

void RemoteDb::useRequester(DbRequester *requester)
{
    if (!requester)
        requester = &m_channel;
    if (requester == m_requester)
        return;
    // Edits and write permission belong to the source they were made for.
    setWriteMode(false);
    m_requester = requester;
    m_tables.clear();
    emit tablesChanged();
    reset();
    emit readyChanged();
    if (m_requester->isReady())
        refreshTables();
}

QJsonObject RemoteDb::viewQuery() const
{
    if (m_table.isEmpty())
        return {};
    QJsonObject types;
    for (const QVariant &column : m_columns) {
        const QVariantMap map = column.toMap();
        types.insert(map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("type")).toString());
    }
    // The rowid the page query puts first when it is the key is not a column of the table.
    return { { QStringLiteral("db"), m_db }, { QStringLiteral("sql"), selectSql() },
        { QStringLiteral("params"), m_params }, { QStringLiteral("hiddenLeadingColumns"), m_useRowid ? 1 : 0 },
        { QStringLiteral("columnTypes"), types }, { QStringLiteral("table"), m_table },
        { QStringLiteral("keyColumns"), QJsonArray::fromStringList(m_keyColumns) } };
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
                setReadError(readErrorText(reply), false);
                return;
            }
            readSucceeded(false);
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
                const QLocale locale = interfaceLocale();
                setMessage(QCoreApplication::translate("RemoteDb", "Показаны первые %1 таблиц из %2")
                               .arg(locale.toString(qlonglong(listed)), locale.toString(qlonglong(total))),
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
                setLoadFailed(true); // no rows are read, and none means an empty table
                setReadError(readErrorText(reply), true);
                return;
            }
            readSucceeded(true);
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
            if (!isOk(reply)) {
                setLoadingPage(false);
                if (offset == 0) {
                    // The old rows are not this view's rows (a filter that failed must not
                    // label them as filtered), and there is nothing of this view to page on.
                    m_pageFailedGeneration = generation;
                    m_tableModel.resetData(m_tableModel.columns(), QJsonArray(), m_resultColumnTypes);
                    m_hasMore = false;
                    emit hasMoreChanged();
                    setTotalRows(-1);
                    setLoadFailed(true);
                }
                setReadError(readErrorText(reply), true);
                return;
            }
            readSucceeded(true);
            const QStringList names = toStringList(reply.value(QStringLiteral("columns")).toArray());
            bool truncated = false;
            const QJsonArray rows = limitedRows(reply, PageSize, &truncated);
            // The grid asks for more as soon as new rows leave it at its end, from inside the
            // model's signals: by then hasMore must be this page's, and loadingPage stays set
            // until the page is in. What was cut off is still there to be paged to.
            m_hasMore = truncated || reply.value(QStringLiteral("hasMore")).toBool();
            if (offset != 0) {
                m_tableModel.appendRows(rows);
            } else {
                m_tableModel.setEditable(m_writeMode);
                m_tableModel.setKeyColumns(m_keyColumns);
                m_tableModel.setHiddenColumns(m_useRowid ? QStringList { QStringLiteral("rowid") } : QStringList());
                m_tableModel.resetData(names, rows, m_resultColumnTypes);
                setLoadFailed(false);
            }
            setLoadingPage(false);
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
            if (generation != m_generation || generation == m_pageFailedGeneration || !isOk(reply))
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

    auto batch = std::make_shared<Batch>();
    batch->sync = syncEdits() && m_hasUuid && m_db == PointDb;
    // A row that cannot be named by its whole key is not sent at all.
    QList<int> sendable;
    QList<QJsonObject> keys;
    for (const int row : std::as_const(rows)) {
        QJsonObject pk;
        QString why;
        if (rowKeyFor(row, &pk, &why)) {
            sendable.append(row);
            keys.append(pk);
            continue;
        }
        ++batch->failed;
        batch->errors.append(QCoreApplication::translate("RemoteDb", "Строка %1: %2").arg(row + 1).arg(why));
        m_tableModel.setRowError(row, why);
    }
    if (sendable.isEmpty()) {
        bool isError = false;
        const QString text = batchMessage(*batch, &isError);
        setMessage(text, isError);
        return;
    }
    batch->remaining = int(sendable.size());
    m_savingCount += int(sendable.size());
    emit busyChanged();
    const int generation = m_generation;

    for (int i = 0; i < sendable.size(); ++i) {
        const int row = sendable.at(i);
        const QJsonObject values = m_tableModel.rowEdits(row);
        const QJsonObject payload {
            { QStringLiteral("db"), m_db },
            { QStringLiteral("table"), m_table },
            { QStringLiteral("pk"), keys.at(i) },
            { QStringLiteral("values"), values },
            { QStringLiteral("sync"), batch->sync },
        };
        // The message names the row as it was numbered when sent; the model is addressed
        // wherever that row is now.
        std::shared_ptr<int> current = trackRow(row);
        request(
            QStringLiteral("db.updateRow"), payload,
            [this, batch, row, current, values, generation](const QJsonObject &reply) {
                --m_savingCount;
                emit busyChanged();
                const bool ok = isOk(reply);
                const bool modelCurrent = generation == m_generation && *current >= 0;
                if (ok && reply.value(QStringLiteral("rowsAffected")).toInteger() > 0) {
                    ++batch->saved;
                    if (modelCurrent)
                        m_tableModel.applySavedRow(*current, values);
                } else {
                    const bool timedOut = isDataTimeoutReply(reply);
                    const QString reason = ok ? RowNotFoundText() : timedOut ? RowTimeoutText() : errorText(reply);
                    ++(timedOut ? batch->timedOut : batch->failed);
                    // The summary's last line says what a missing answer means.
                    batch->errors.append(
                        QCoreApplication::translate("RemoteDb", "Строка %1: %2")
                            .arg(row + 1)
                            .arg(timedOut ? QCoreApplication::translate("RemoteDb", "без ответа") : reason));
                    if (modelCurrent)
                        m_tableModel.setRowError(*current, reason);
                }
                if (--batch->remaining > 0)
                    return;
                bool isError = false;
                const QString text = batchMessage(*batch, &isError);
                setMessage(text, isError);
            },
            RequestTimeoutMs);
    }
}

void RemoteDb::deleteRow(int row)
{
    if (!m_writeMode || m_savingCount > 0 || row < 0 || row >= m_tableModel.rowCount())
        return;
    QJsonObject pk;
    QString why;
    if (!rowKeyFor(row, &pk, &why)) {
        m_tableModel.setRowError(row, why);
        setMessage(QCoreApplication::translate("RemoteDb", "Строка %1 не удалена: %2").arg(row + 1).arg(why), true);
        return;
    }
    const int generation = m_generation;
    const QJsonObject payload {
        { QStringLiteral("db"), m_db },
        { QStringLiteral("table"), m_table },
        { QStringLiteral("pk"), pk },
    };
    std::shared_ptr<int> current = trackRow(row);
    request(
        QStringLiteral("db.deleteRow"), payload,
        [this, current, generation](const QJsonObject &reply) {
            if (!isOk(reply)) {
                setMessage(writeErrorText(reply), true);
                // The row may be gone on the terminal: it is marked until the table is read again.
                if (isDataTimeoutReply(reply) && generation == m_generation && *current >= 0)
                    m_tableModel.setRowError(*current, RowTimeoutText());
                return;
            }
            if (reply.value(QStringLiteral("rowsAffected")).toInteger() == 0) {
                setMessage(QCoreApplication::translate(
                               "RemoteDb", "Строка не найдена — возможно, её уже удалили на терминале"),
                    true);
                return;
            }
            setMessage(
                QCoreApplication::translate("RemoteDb", "Строка удалена (только на терминале, без синхронизации)"),
                false);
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
    // Only the latest statement's answer belongs under it.
    const int statement = ++m_consoleGeneration;
    const bool reads = isReadSql(sql);
    if (!m_writeMode || reads) {
        const QJsonObject payload {
            { QStringLiteral("db"), m_db },
            { QStringLiteral("sql"), sql },
            { QStringLiteral("params"), QJsonArray() },
            { QStringLiteral("limit"), ConsoleLimit },
            { QStringLiteral("offset"), 0 },
        };
        request(
            QStringLiteral("db.query"), payload,
            [this, statement, reads](const QJsonObject &reply) {
                if (statement != m_consoleGeneration) {
                    qCDebug(lcRemoteDb) << "console reply of an earlier statement dropped";
                    return;
                }
                if (!isOk(reply)) {
                    // With write mode off a writing statement still goes as a query, and the
                    // terminal decides; its silence does not say it did nothing.
                    setMessage(reads ? readErrorText(reply) : writeErrorText(reply), true);
                    return;
                }
                const QStringList names = toStringList(reply.value(QStringLiteral("columns")).toArray());
                bool truncated = false;
                const QJsonArray rows = limitedRows(reply, ConsoleLimit, &truncated);
                m_consoleModel.resetData(names, rows, QStringList());
                m_consoleHasMore = truncated || reply.value(QStringLiteral("hasMore")).toBool();
                emit consoleChanged();
                setMessage((m_consoleHasMore ? QCoreApplication::translate("RemoteDb", "Показаны первые %1 строк")
                                             : QCoreApplication::translate("RemoteDb", "Строк: %1"))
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
        [this, statement](const QJsonObject &reply) {
            const bool latest = statement == m_consoleGeneration;
            const bool timedOut = isDataTimeoutReply(reply);
            if (!isOk(reply) && !timedOut) {
                if (latest)
                    setMessage(errorText(reply), true);
                return;
            }
            if (latest) {
                if (timedOut)
                    setMessage(WriteTimeoutText(), true);
                else
                    setMessage(QCoreApplication::translate("RemoteDb", "Изменено строк: %1")
                                   .arg(reply.value(QStringLiteral("rowsAffected")).toInteger()),
                        false);
            }
            // The terminal's tables may have changed, whichever statement is shown now, and
            // after a time-out only a fresh read tells whether they did.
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
    setMessage(QCoreApplication::translate("RemoteDb", "Создание снимка БД на терминале…"), false);
    m_downloader.start(path, m_code.isEmpty() ? QStringLiteral("terminal") : m_code);
}

void RemoteDb::cancelDownload()
{
    m_downloader.cancel();
}

void RemoteDb::sendToBackend()
{
    setMessage(QCoreApplication::translate("RemoteDb", "Отправка БД на сервер…"), false);
    request(
        QStringLiteral("db.sendToBackend"), QJsonObject(),
        [this](const QJsonObject &reply) {
            if (isOk(reply))
                setMessage(QCoreApplication::translate("RemoteDb", "БД и логи отправлены на сервер"), false);
            else
                setMessage(errorText(reply), true);
        },
        BackendTimeoutMs);
}

void RemoteDb::clearMessage()
{
    setMessage(QString(), false);
}
