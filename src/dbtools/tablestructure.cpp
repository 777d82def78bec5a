/*
 * Reads one table's columns, indexes and creating SQL through three separate queries and gathers
 * the answers for display. A load clears the old result, sends the queries together, and hands
 * each successful reply to the handler for its part; every accepted reply, good or failed, then
 * lowers the pending count and announces a change. A generation number, raised by each clear, ties
 * replies to the load that asked, so late ones are dropped.
 */
#include "tablestructure.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>

namespace {

// The table name is the only bound parameter, so each statement passed here refers to it as ?1.
QJsonObject queryPayload(const QString &db, const QString &sql, const QString &table)
{
    return { { QStringLiteral("db"), db }, { QStringLiteral("sql"), sql },
        { QStringLiteral("params"), QJsonArray { table } }, { QStringLiteral("limit"), 100000 },
        { QStringLiteral("offset"), 0 } };
}

} // namespace

TableStructure::TableStructure(QObject *parent)
    : QObject(parent)
{
}

void TableStructure::setRemoteDb(RemoteDb *db)
{
    if (db == m_remoteDb)
        return;
    m_remoteDb = db;
    emit workspaceChanged();
}

QObject *TableStructure::remoteDbObject() const
{
    return m_remoteDb;
}

void TableStructure::setRemoteDbObject(QObject *db)
{
    // An object of another type casts to null, which unsets the workspace just as passing null
    // does.
    setRemoteDb(qobject_cast<RemoteDb *>(db));
}

// The order of the list is a contract: load() pairs each payload by position with its handler, and
// the handlers read the selected fields by position too.
QList<QJsonObject> TableStructure::requests(const QString &db, const QString &table)
{
    // The table-valued forms of the pragmas take the name as a bound value, so no name can
    // change what the statement does; the plain "PRAGMA x(name)" form would need it spliced in.
    return {
        queryPayload(db,
            QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid"),
            table),
        queryPayload(db,
            QStringLiteral(
                "SELECT il.name, il.\"unique\", il.origin, il.partial, ii.name FROM pragma_index_list(?1) AS il "
                "JOIN pragma_index_info(il.name) AS ii ORDER BY il.seq, ii.seqno"),
            table),
        queryPayload(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"), table),
    };
}

void TableStructure::clear()
{
    // Replies still under way carry the old number, so they can neither fill the emptied lists nor
    // lower the next load's count.
    ++m_generation;
    m_pending = 0;
    m_table.clear();
    m_columns.clear();
    m_indexes.clear();
    m_createSql.clear();
    m_error.clear();
    emit changed();
}

void TableStructure::load(const QString &table)
{
    if (!m_remoteDb)
        return;
    const QString name = table.isEmpty() ? m_remoteDb->table() : table;
    if (name.isEmpty()) {
        clear();
        return;
    }
    load(m_remoteDb->requester(), m_remoteDb->db(), name);
}

void TableStructure::load(DbRequester *requester, const QString &db, const QString &table)
{
    clear();
    if (!requester || table.isEmpty())
        return;
    m_table = table;
    const QList<QJsonObject> payloads = requests(db, table);
    // Set before anything is sent, because a request may be answered at once and answered() counts
    // down from here.
    m_pending = int(payloads.size());
    emit changed();
    const int generation = m_generation;
    const std::function<void(TableStructure *, const QJsonObject &)> handlers[]
        = { &TableStructure::onColumns, &TableStructure::onIndexes, &TableStructure::onCreate };
    for (int i = 0; i < payloads.size(); ++i) {
        requester->request(
            QStringLiteral("db.query"), payloads.at(i),
            [this, alive = QPointer<TableStructure>(this), generation, handler = handlers[i]](
                const QJsonObject &reply) {
                // The dialog that owns this may be closed before the terminal answers.
                if (!alive || generation != m_generation)
                    return;
                // The handler runs before answered(), so its data is in place when the change is
                // announced. A failed part stays empty while the others still fill in.
                if (reply.value(QStringLiteral("ok")).toBool())
                    handler(this, reply);
                answered(reply);
            },
            RequestTimeoutMs);
        if (generation != m_generation)
            return; // an answer given at once cleared it
    }
}

void TableStructure::answered(const QJsonObject &reply)
{
    // The first error text to arrive is kept; later failures only lower the count.
    if (!reply.value(QStringLiteral("ok")).toBool() && m_error.isEmpty())
        m_error = reply.value(QStringLiteral("error")).toString();
    --m_pending;
    emit changed();
}

void TableStructure::onColumns(const QJsonObject &reply)
{
    for (const QJsonValue &value : reply.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray row = value.toArray();
        // Null here means that the column declares no default, which hasDefault tells apart from a
        // default held as text.
        const QJsonValue defaultValue = row.at(3);
        m_columns.append(QVariantMap {
            { QStringLiteral("name"), row.at(0).toString() },
            { QStringLiteral("type"), row.at(1).toString() },
            { QStringLiteral("notNull"), row.at(2).toInteger() != 0 },
            { QStringLiteral("hasDefault"), !defaultValue.isNull() && !defaultValue.isUndefined() },
            { QStringLiteral("defaultValue"), defaultValue.isString() ? defaultValue.toString() : QString() },
            { QStringLiteral("keyOrder"), row.at(4).toInteger() },
        });
    }
}

// Each row is one column of an index, and rows of one index must be adjacent: (ix, a), (ix, b),
// (iy, c) become ix with a, b and iy with c.
void TableStructure::onIndexes(const QJsonObject &reply)
{
    QString current;
    QVariantMap index;
    QStringList columns;
    const auto flush = [&] {
        // Nothing has been gathered before the first row, or when there are no rows.
        if (current.isEmpty())
            return;
        index.insert(QStringLiteral("columns"), columns);
        m_indexes.append(index);
    };
    for (const QJsonValue &value : reply.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray row = value.toArray();
        const QString name = row.at(0).toString();
        if (name != current) {
            flush();
            current = name;
            columns.clear();
            index = QVariantMap {
                { QStringLiteral("name"), name },
                { QStringLiteral("unique"), row.at(1).toInteger() != 0 },
                { QStringLiteral("origin"), row.at(2).toString() },
                { QStringLiteral("partial"), row.at(3).toInteger() != 0 },
            };
        }
        // An indexed expression has no column name, so a placeholder keeps its position in the
        // list.
        columns << (row.at(4).isString() ? row.at(4).toString()
                                         : QCoreApplication::translate("TableStructure", "<выражение>"));
    }
    // No change of name follows the last index, so it is stored here.
    flush();
}

void TableStructure::onCreate(const QJsonObject &reply)
{
    // With no matching row, as for a view, the missing elements read as undefined and the text
    // ends up empty.
    m_createSql = reply.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0).toString();
}
