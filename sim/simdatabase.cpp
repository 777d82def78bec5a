#include "simdatabase.h"

#include "simsampledata.h"
#include "sqlitestatement.h"
#include "sqltext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cmath>

namespace {

constexpr int MaxQueryRows = 100000;
constexpr int DefaultQueryRows = 1000;

const QString PointName = QStringLiteral("point");
const QString LogsName = QStringLiteral("logs");

QJsonObject failure(const QString &text)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), text } };
}

QJsonObject failure(sqlite3 *db)
{
    return failure(SqliteStatement::errorText(db));
}

/// Binds a cell value as the receiver sends it. False (with a reason) for values that
/// have no SQL form.
bool bindJson(SqliteStatement &statement, int index, const QJsonValue &value, QString *error)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        statement.bindNull(index);
        return true;
    case QJsonValue::Bool:
        statement.bind(index, qint64(value.toBool() ? 1 : 0));
        return true;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            statement.bind(index, qint64(d));
        else
            statement.bind(index, d);
        return true;
    }
    case QJsonValue::String:
        statement.bind(index, value.toString());
        return true;
    case QJsonValue::Object: {
        const QJsonValue blob = value.toObject().value(QStringLiteral("$blob"));
        if (blob.isString()) {
            statement.bindBlob(index, QByteArray::fromBase64(blob.toString().toLatin1()));
            return true;
        }
        break;
    }
    case QJsonValue::Array:
        break;
    }
    *error = QStringLiteral("parameter %1 has no SQL value").arg(index);
    return false;
}

bool bindAll(SqliteStatement &statement, const QJsonArray &params, QString *error)
{
    const int wanted = sqlite3_bind_parameter_count(statement.get());
    if (params.size() > wanted) {
        *error = QStringLiteral("%1 values for %2 parameters").arg(params.size()).arg(wanted);
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (!bindJson(statement, i + 1, params.at(i), error))
            return false;
    }
    return true;
}

/// Prepares "SELECT * FROM (statement) LIMIT limit + 1 OFFSET offset" around statement, the
/// text of one statement that gives columnCount columns. False when that does not prepare
/// as one statement with the same columns.
bool prepareWindow(sqlite3 *db, QByteArray statement, int columnCount, int limit, int offset, SqliteStatement *window)
{
    statement = statement.trimmed();
    if (statement.endsWith(';'))
        statement.chop(1);
    // Line breaks end a trailing "--" comment before the closing parenthesis.
    const QByteArray sql = "SELECT * FROM (\n" + statement + "\n) LIMIT " + QByteArray::number(qint64(limit) + 1)
        + " OFFSET " + QByteArray::number(offset);
    int tail = 0;
    return window->prepare(db, sql, 0, &tail) && *window && tail == sql.size()
        && sqlite3_column_count(window->get()) == columnCount;
}

QJsonValue cellValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QJsonValue(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QJsonValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QJsonValue(QString::fromUtf8(data, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const int size = sqlite3_column_bytes(stmt, column);
        if (size <= SimDatabase::InlineBlobLimit) {
            const QByteArray bytes(static_cast<const char *>(sqlite3_column_blob(stmt, column)), size);
            return QJsonObject { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } };
        }
        return QJsonObject { { QStringLiteral("$blob"), true }, { QStringLiteral("size"), size } };
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

struct TableInfo
{
    bool exists = false;
    bool withoutRowid = false;
    QStringList columns;
    QStringList types;
    QList<int> pk;
    QList<bool> notNull;
};

TableInfo tableInfo(sqlite3 *db, const QString &table)
{
    TableInfo info;
    SqliteStatement master;
    if (!master.prepare(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1")))
        return info;
    master.bind(1, table);
    if (master.step() != SQLITE_ROW)
        return info;
    info.exists = true;
    static const QRegularExpression withoutRowid(
        QStringLiteral("\\)\\s*WITHOUT\\s+ROWID\\s*;?\\s*$"), QRegularExpression::CaseInsensitiveOption);
    info.withoutRowid = withoutRowid.match(master.text(0)).hasMatch();

    SqliteStatement columns;
    if (!columns.prepare(db, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)")))
        return info;
    columns.bind(1, table);
    while (columns.step() == SQLITE_ROW) {
        info.columns << columns.text(0);
        info.types << columns.text(1);
        info.notNull << (columns.integer(2) != 0);
        info.pk << int(columns.integer(3));
    }
    return info;
}

/// " WHERE "a" IS ?n AND …" for the key object, binding from firstIndex on. The key
/// columns must belong to the table (or be its rowid).
bool keyCondition(const TableInfo &info, const QJsonObject &pk, QString *sql, QStringList *names, QString *error)
{
    if (pk.isEmpty()) {
        *error = QStringLiteral("the row key is empty");
        return false;
    }
    QStringList parts;
    for (auto it = pk.begin(); it != pk.end(); ++it) {
        const bool isRowid = it.key().compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 && !info.withoutRowid;
        if (!isRowid && !info.columns.contains(it.key())) {
            *error = QStringLiteral("no such column: %1").arg(it.key());
            return false;
        }
        parts << SqlText::quoteIdentifier(it.key()) + QStringLiteral(" IS ?");
        *names << it.key();
    }
    *sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return true;
}

} // namespace

SimDatabase::SimDatabase() = default;

SimDatabase::~SimDatabase()
{
    sqlite3_close(m_point);
    sqlite3_close(m_logs);
}

QStringList SimDatabase::names()
{
    return { PointName, LogsName };
}

bool SimDatabase::generate(const QString &folder, int logsRows, QString *error)
{
    return SimSampleData::createPoint(QDir(folder).filePath(QStringLiteral("point.db")), error)
        && SimSampleData::createLogs(QDir(folder).filePath(QStringLiteral("logs.db")), logsRows, error);
}

bool SimDatabase::open(const QString &folder, int logsRows, QString *error)
{
    if (isOpen())
        return true;
    // The sample files are made once per layout and size and shared by every simulator
    // on the machine; each room works on its own copy.
    const QString cache
        = QDir::temp().filePath(QStringLiteral("kordex-sim-db-v%1-%2").arg(SimSampleData::Version).arg(logsRows));
    QDir().mkpath(cache);
    for (const QString &name : names()) {
        const QString cached = QDir(cache).filePath(name + QStringLiteral(".db"));
        if (QFile::exists(cached))
            continue;
        const QString partial = cached + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
        const bool made = name == PointName ? SimSampleData::createPoint(partial, error)
                                            : SimSampleData::createLogs(partial, logsRows, error);
        if (!made) {
            QFile::remove(partial);
            return false;
        }
        // Another simulator may have finished first; either file is the same.
        if (!QFile::rename(partial, cached))
            QFile::remove(partial);
    }

    if (folder.isEmpty()) {
        m_temp = std::make_unique<QTemporaryDir>();
        if (!m_temp->isValid()) {
            *error = m_temp->errorString();
            return false;
        }
        m_folder = m_temp->path();
    } else {
        m_folder = folder;
        if (!QDir().mkpath(m_folder)) {
            *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
    }
    for (const QString &name : names()) {
        const QString path = filePath(name);
        if (!QFile::exists(path) && !QFile::copy(QDir(cache).filePath(name + QStringLiteral(".db")), path)) {
            *error = QStringLiteral("cannot copy the sample database to %1").arg(path);
            return false;
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        sqlite3 **handle = name == PointName ? &m_point : &m_logs;
        if (sqlite3_open_v2(path.toUtf8().constData(), handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            *error = *handle ? SqliteStatement::errorText(*handle) : QStringLiteral("out of memory");
            sqlite3_close(*handle);
            *handle = nullptr;
            return false;
        }
        sqlite3_busy_timeout(*handle, 2000);
    }
    return true;
}

QString SimDatabase::filePath(const QString &db) const
{
    if (!names().contains(db) || m_folder.isEmpty())
        return {};
    return QDir(m_folder).filePath(db + QStringLiteral(".db"));
}

sqlite3 *SimDatabase::handle(const QString &db) const
{
    if (db == PointName)
        return m_point;
    if (db == LogsName)
        return m_logs;
    return nullptr;
}

QJsonObject SimDatabase::tables(const QString &db)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    SqliteStatement names;
    if (!names.prepare(h,
            QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\' ORDER BY name")))
        return failure(h);
    QJsonArray list;
    while (names.step() == SQLITE_ROW) {
        const QString name = names.text(0);
        SqliteStatement count;
        qint64 rows = 0;
        if (count.prepare(h, QStringLiteral("SELECT COUNT(*) FROM ") + SqlText::quoteIdentifier(name))
            && count.step() == SQLITE_ROW)
            rows = count.integer(0);
        list.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("rows"), rows } });
    }
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("tables"), list } };
}

QJsonObject SimDatabase::schema(const QString &db, const QString &table)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    QJsonArray columns;
    bool hasUuid = false;
    for (int i = 0; i < info.columns.size(); ++i) {
        columns.append(
            QJsonObject { { QStringLiteral("name"), info.columns.at(i) }, { QStringLiteral("type"), info.types.at(i) },
                { QStringLiteral("pk"), info.pk.at(i) }, { QStringLiteral("notnull"), info.notNull.at(i) } });
        hasUuid = hasUuid || info.columns.at(i).compare(QLatin1String("uuid"), Qt::CaseInsensitive) == 0;
    }
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("columns"), columns },
        { QStringLiteral("hasUuid"), hasUuid }, { QStringLiteral("withoutRowid"), info.withoutRowid } };
}

QJsonObject SimDatabase::query(const QString &db, const QString &sql, const QJsonArray &params, int limit, int offset)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const QByteArray text = sql.toUtf8();
    SqliteStatement statement;
    int tail = 0;
    if (!statement.prepare(h, text, 0, &tail))
        return failure(h);
    if (!statement)
        return failure(QStringLiteral("the query is empty"));
    {
        SqliteStatement next;
        if (next.prepare(h, text, tail) && next)
            return failure(QStringLiteral("only one statement can be run at a time"));
    }
    // Reading requests never change the terminal's data, whatever they say.
    if (!sqlite3_stmt_readonly(statement.get()))
        return failure(QStringLiteral("Запрос изменяет данные: выполните его в режиме записи"));
    QString error;
    if (!bindAll(statement, params, &error))
        return failure(error);

    limit = limit <= 0 ? DefaultQueryRows : qMin(limit, MaxQueryRows);
    offset = qMax(0, offset);
    sqlite3_stmt *stmt = statement.get();
    const int columnCount = sqlite3_column_count(stmt);
    QJsonArray columns;
    for (int c = 0; c < columnCount; ++c)
        columns.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));

    // SQLite skips an offset far faster than stepping over it row by row: run the statement
    // as a subquery with a LIMIT and OFFSET of its own, one row more than asked for to learn
    // whether more follow. The columns keep the statement's own names (a subquery renames
    // duplicates). A statement that cannot be a subquery (PRAGMA, EXPLAIN) is stepped.
    SqliteStatement window;
    const bool windowed
        = prepareWindow(h, text.left(tail), columnCount, limit, offset, &window) && bindAll(window, params, &error);
    SqliteStatement &source = windowed ? window : statement;
    sqlite3_stmt *rowStmt = source.get();

    QJsonArray rows;
    bool hasMore = false;
    int rc = SQLITE_ROW;
    for (int skipped = 0; !windowed && skipped < offset && (rc = source.step()) == SQLITE_ROW; ++skipped) { }
    while (rc == SQLITE_ROW && (rc = source.step()) == SQLITE_ROW) {
        if (rows.size() == limit) {
            hasMore = true;
            break;
        }
        QJsonArray row;
        for (int c = 0; c < columnCount; ++c)
            row.append(cellValue(rowStmt, c));
        rows.append(row);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return failure(h);
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("columns"), columns },
        { QStringLiteral("rows"), rows }, { QStringLiteral("hasMore"), hasMore } };
}

QJsonObject SimDatabase::exec(const QString &db, const QString &sql, const QJsonArray &params)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const QByteArray text = sql.toUtf8();
    const qint64 before = sqlite3_total_changes64(h);
    int offset = 0;
    bool first = true;
    while (offset < text.size()) {
        SqliteStatement statement;
        int tail = 0;
        if (!statement.prepare(h, text, offset, &tail))
            return failure(h);
        offset = tail;
        if (!statement)
            continue; // blanks or a comment
        QString error;
        if (first && !bindAll(statement, params, &error))
            return failure(error);
        first = false;
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW) { }
        if (rc != SQLITE_DONE)
            return failure(h);
    }
    if (first)
        return failure(QStringLiteral("the statement is empty"));
    return QJsonObject { { QStringLiteral("ok"), true },
        { QStringLiteral("rowsAffected"), sqlite3_total_changes64(h) - before } };
}

QJsonObject SimDatabase::updateRow(
    const QString &db, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool sync)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    if (values.isEmpty())
        return failure(QStringLiteral("nothing to update"));
    QString where;
    QStringList keyNames;
    QString error;
    if (!keyCondition(info, pk, &where, &keyNames, &error))
        return failure(error);
    QStringList assignments;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!info.columns.contains(it.key()))
            return failure(QStringLiteral("no such column: %1").arg(it.key()));
        assignments << SqlText::quoteIdentifier(it.key()) + QStringLiteral(" = ?");
    }
    SqliteStatement update;
    if (!update.prepare(h,
            QStringLiteral("UPDATE ") + SqlText::quoteIdentifier(table) + QStringLiteral(" SET ")
                + assignments.join(QStringLiteral(", ")) + where))
        return failure(h);
    int index = 1;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!bindJson(update, index++, it.value(), &error))
            return failure(error);
    }
    for (const QString &name : std::as_const(keyNames)) {
        if (!bindJson(update, index++, pk.value(name), &error))
            return failure(error);
    }

    const bool journal = sync && db == PointName && info.columns.contains(QStringLiteral("uuid"));
    if (!SqliteStatement::execAll(h, "SAVEPOINT update_row", &error))
        return failure(error);
    const auto rollback = [h] { SqliteStatement::execAll(h, "ROLLBACK TO update_row; RELEASE update_row"); };
    if (update.step() != SQLITE_DONE) {
        const QJsonObject reply = failure(h);
        rollback();
        return reply;
    }
    const qint64 affected = sqlite3_changes64(h);
    if (journal && affected > 0) {
        // The row is found again by its key as it is now (the edit may have changed it).
        QJsonObject key = pk;
        for (const QString &name : std::as_const(keyNames)) {
            if (values.contains(name))
                key.insert(name, values.value(name));
        }
        SqliteStatement uuid;
        QString keySql;
        QStringList keyOrder;
        if (!keyCondition(info, key, &keySql, &keyOrder, &error)
            || !uuid.prepare(h, QStringLiteral("SELECT uuid FROM ") + SqlText::quoteIdentifier(table) + keySql)) {
            rollback();
            return failure(error.isEmpty() ? SqliteStatement::errorText(h) : error);
        }
        for (int i = 0; i < keyOrder.size(); ++i)
            bindJson(uuid, i + 1, key.value(keyOrder.at(i)), &error);
        const QString rowUuid = uuid.step() == SQLITE_ROW ? uuid.text(0) : QString();
        SqliteStatement insert;
        if (!insert.prepare(h,
                QStringLiteral("INSERT INTO sync_journal (table_name, row_uuid, operation, payload, "
                               "created_at) VALUES (?, ?, 'update', ?, ?)"))) {
            const QJsonObject reply = failure(h);
            rollback();
            return reply;
        }
        insert.bind(1, table);
        insert.bind(2, rowUuid);
        insert.bind(3, QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
        insert.bind(4, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        if (insert.step() != SQLITE_DONE) {
            const QJsonObject reply = failure(h);
            rollback();
            return reply;
        }
    }
    SqliteStatement::execAll(h, "RELEASE update_row");
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("rowsAffected"), affected } };
}

QJsonObject SimDatabase::deleteRow(const QString &db, const QString &table, const QJsonObject &pk)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    QString where;
    QStringList keyNames;
    QString error;
    if (!keyCondition(info, pk, &where, &keyNames, &error))
        return failure(error);
    SqliteStatement remove;
    if (!remove.prepare(h, QStringLiteral("DELETE FROM ") + SqlText::quoteIdentifier(table) + where))
        return failure(h);
    for (int i = 0; i < keyNames.size(); ++i) {
        if (!bindJson(remove, i + 1, pk.value(keyNames.at(i)), &error))
            return failure(error);
    }
    if (remove.step() != SQLITE_DONE)
        return failure(h);
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("rowsAffected"), sqlite3_changes64(h) } };
}

int SimDatabase::moveRowKey(const QString &db, const QString &table, const QJsonObject &pk, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    sqlite3 *h = handle(db);
    const TableInfo info = h ? tableInfo(h, table) : TableInfo();
    QString where;
    QStringList keyNames;
    if (!info.exists || !keyCondition(info, pk, &where, &keyNames, &why))
        return 0;
    // The first key column gets a value no row has: numbers move past the largest one,
    // anything else gets a suffix.
    const QString column = SqlText::quoteIdentifier(keyNames.first());
    const QString quotedTable = SqlText::quoteIdentifier(table);
    const QString newValue = pk.value(keyNames.first()).isDouble()
        ? QStringLiteral("(SELECT COALESCE(MAX(%1), 0) + 1000 FROM %2)").arg(column, quotedTable)
        : QStringLiteral("%1 || '~'").arg(column);
    SqliteStatement move;
    if (!move.prepare(h, QStringLiteral("UPDATE %1 SET %2 = %3").arg(quotedTable, column, newValue) + where)) {
        why = SqliteStatement::errorText(h);
        return 0;
    }
    for (int i = 0; i < keyNames.size(); ++i)
        bindJson(move, i + 1, pk.value(keyNames.at(i)), &why);
    if (move.step() != SQLITE_DONE) {
        why = SqliteStatement::errorText(h);
        return 0;
    }
    return int(sqlite3_changes(h));
}

bool SimDatabase::backup(const QString &db, const QString &target, QString *error)
{
    sqlite3 *source = handle(db);
    if (!source) {
        *error = QStringLiteral("unknown database: %1").arg(db);
        return false;
    }
    QFile::remove(target);
    sqlite3 *copy = nullptr;
    if (sqlite3_open_v2(target.toUtf8().constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error = copy ? SqliteStatement::errorText(copy) : QStringLiteral("out of memory");
        sqlite3_close(copy);
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup) {
        *error = SqliteStatement::errorText(copy);
        sqlite3_close(copy);
        return false;
    }
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        *error = QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(copy);
    return ok;
}
