/*
 * Turns requests on an open SQLite connection into JSON replies: listing and describing tables,
 * running SQL, and changing or deleting rows by key. The row edits first read the table with
 * tableInfo, check the column names against it, partly through keyCondition, and only then build
 * SQL in which the values stay parameters filled by bindJson. Results travel the other way through
 * cellValue, which writes the same "$blob" form that bindJson reads. No state is kept here between
 * calls; the error text belongs to the connection, so a failure has to become a reply before the
 * next SQLite call replaces it.
 */
#include "sqlitereplies.h"

#include "sqlitestatement.h"
#include "sqltext.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cmath>

namespace {

// Upper bound on the rows of one reply, whatever limit the request names, because the whole reply
// is built in memory.
constexpr int MaxQueryRows = 100000;
// Used when a request gives no positive limit, so both 0 and -1 mean 1000 rows.
constexpr int DefaultQueryRows = 1000;

} // namespace

namespace SqliteReplies {

QJsonObject failure(const QString &text)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), text } };
}

// Reads the connection's latest error, so it has to run directly after the call that failed.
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
        // SQLite has no boolean type: true is stored as the integer 1, false as 0.
        statement.bind(index, qint64(value.toBool() ? 1 : 0));
        return true;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has one number type, while SQLite tells 5 from 5.0. Whole values below 2^53 in
        // size, where a double still holds every integer exactly, are bound as integers: 5 goes in
        // as INTEGER, 2.5 as REAL. The range test also keeps the cast to qint64 defined.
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
        // Only the form with Base64 text can be bound. The placeholder that cellValue gives for a
        // large BLOB has true here and carries no bytes, so it ends in the error below instead of
        // overwriting the stored content.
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
    // Fewer values than parameters are accepted, since SQLite reads an unbound parameter as NULL.
    // Surplus values are refused.
    const int wanted = sqlite3_bind_parameter_count(statement.get());
    if (params.size() > wanted) {
        *error = QStringLiteral("%1 values for %2 parameters").arg(params.size()).arg(wanted);
        return false;
    }
    // SQLite numbers parameters from 1, the array counts from 0. Values bound before a failing one
    // stay bound, so the statement must not be run after false.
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
    // The text may still end in the semicolon that closed the statement, which would be a syntax
    // error inside the parentheses.
    if (statement.endsWith(';'))
        statement.chop(1);
    // Line breaks end a trailing "--" comment before the closing parenthesis.
    const QByteArray sql = "SELECT * FROM (\n" + statement + "\n) LIMIT " + QByteArray::number(qint64(limit) + 1)
        + " OFFSET " + QByteArray::number(offset);
    // Preparing alone does not prove that the text stayed inside the parentheses. The tail must
    // reach the end of the whole text, which rules out a second statement, and the column count
    // must match because the caller reads each row by the original count.
    int tail = 0;
    return window->prepare(db, sql, 0, &tail) && *window && tail == sql.size()
        && sqlite3_column_count(window->get()) == columnCount;
}

// The statement must be standing on a row; column counts from 0.
QJsonValue cellValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QJsonValue(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QJsonValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        // The pointer is fetched before the byte count because sqlite3_column_text may convert the
        // value, and the count must describe the converted UTF-8 text.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QJsonValue(QString::fromUtf8(data, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const int size = sqlite3_column_bytes(stmt, column);
        // A BLOB of 1024 bytes still goes inline, one of 1025 gives the placeholder. An empty BLOB
        // goes inline as well, which keeps it apart from NULL.
        if (size <= InlineBlobLimit) {
            const QByteArray bytes(static_cast<const char *>(sqlite3_column_blob(stmt, column)), size);
            return QJsonObject { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } };
        }
        return QJsonObject { { QStringLiteral("$blob"), true }, { QStringLiteral("size"), size } };
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

// Finds a table by its exact stored name. The four lists run in parallel, so index i is the same
// column in each. A view or an unknown name leaves exists false, which callers test before they
// use the rest. A pk entry is the column's place in the primary key counted from 1, or 0 outside
// the key.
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
    // Looks at the stored CREATE TABLE text. The match is tied to the end of the text after a
    // closing parenthesis, so the same words inside a default value or a column comment do not
    // count.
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
    // With no key column there would be no condition, and an UPDATE or DELETE built on it would
    // reach the whole table.
    if (pk.isEmpty()) {
        *error = QStringLiteral("the row key is empty");
        return false;
    }
    QStringList parts;
    for (auto it = pk.begin(); it != pk.end(); ++it) {
        // rowid is not among the listed columns, so it is let through by name, in any letter case,
        // unless the table has no rowid. Other names must match the stored spelling.
        const bool isRowid = it.key().compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 && !info.withoutRowid;
        if (!isRowid && !info.columns.contains(it.key())) {
            *error = QStringLiteral("no such column: %1").arg(it.key());
            return false;
        }
        // IS instead of = lets a null key value match NULL cells. The placeholders are unnumbered
        // and follow any parameters earlier in the SQL; names records the order in which the
        // caller has to bind the key values.
        parts << SqlText::quoteIdentifier(it.key()) + QStringLiteral(" IS ?");
        *names << it.key();
    }
    *sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return true;
}

QJsonObject tables(sqlite3 *h)
{
    SqliteStatement names;
    // An underscore is a wildcard in LIKE, so it is escaped: sqlite_sequence is left out, but a
    // table called sqlitedata stays in the list.
    if (!names.prepare(h,
            QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\' ORDER BY name")))
        return failure(h);
    QJsonArray list;
    while (names.step() == SQLITE_ROW) {
        const QString name = names.text(0);
        SqliteStatement count;
        qint64 rows = 0;
        // A table whose rows cannot be counted is still listed, with 0 rows, instead of failing
        // the whole reply.
        if (count.prepare(h, QStringLiteral("SELECT COUNT(*) FROM ") + SqlText::quoteIdentifier(name))
            && count.step() == SQLITE_ROW)
            rows = count.integer(0);
        list.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("rows"), rows } });
    }
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("tables"), list } };
}

QJsonObject schema(sqlite3 *h, const QString &table)
{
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

QJsonObject query(sqlite3 *h, const QString &sql, const QJsonArray &params, int limit, int offset)
{
    const QByteArray text = sql.toUtf8();
    SqliteStatement statement;
    int tail = 0;
    // tail counts UTF-8 bytes, so the later cuts are made in text and not in sql.
    if (!statement.prepare(h, text, 0, &tail))
        return failure(h);
    if (!statement)
        return failure(QStringLiteral("the query is empty"));
    {
        // What follows the first statement is prepared as well. Blanks and comments give no
        // statement and pass; a second statement is refused before anything has run.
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

    // A limit of 0 becomes 1000, 250 stays 250 and 5000000 is cut to 100000. A negative offset
    // starts at the first row.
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
    // The window contains the statement's own text, so the same parameters fit it. If any part of
    // this fails, the statement prepared first is still unused and takes over.
    const bool windowed
        = prepareWindow(h, text.left(tail), columnCount, limit, offset, &window) && bindAll(window, params, &error);
    SqliteStatement &source = windowed ? window : statement;
    sqlite3_stmt *rowStmt = source.get();

    QJsonArray rows;
    bool hasMore = false;
    int rc = SQLITE_ROW;
    // Only the fallback skips by hand. With 3 rows and an offset of 5 the fourth step gives
    // SQLITE_DONE; rc keeps that, so the next loop does not step the finished statement again,
    // which would start it from the top.
    for (int skipped = 0; !windowed && skipped < offset && (rc = source.step()) == SQLITE_ROW; ++skipped) { }
    while (rc == SQLITE_ROW && (rc = source.step()) == SQLITE_ROW) {
        // The extra row only proves that more follow and is not added. With a limit of 2 and 3
        // rows, the third step finds two rows collected and sets hasMore.
        if (rows.size() == limit) {
            hasMore = true;
            break;
        }
        QJsonArray row;
        for (int c = 0; c < columnCount; ++c)
            row.append(cellValue(rowStmt, c));
        rows.append(row);
    }
    // Stopping at the limit leaves SQLITE_ROW, running out leaves SQLITE_DONE. With another code
    // the rows read so far are dropped and the error is the reply.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return failure(h);
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("columns"), columns },
        { QStringLiteral("rows"), rows }, { QStringLiteral("hasMore"), hasMore } };
}

QJsonObject exec(sqlite3 *h, const QString &sql, const QJsonArray &params)
{
    const QByteArray text = sql.toUtf8();
    // The connection's running total is compared because sqlite3_changes64 covers just the latest
    // statement. The total also includes rows changed by triggers.
    const qint64 before = sqlite3_total_changes64(h);
    int offset = 0;
    bool first = true;
    // Each round prepares one statement, runs it and moves offset past it. Preparing late matters:
    // an INSERT can name a table that a CREATE TABLE before it has just made. Statements that ran
    // before a failing one are not undone here.
    while (offset < text.size()) {
        SqliteStatement statement;
        int tail = 0;
        if (!statement.prepare(h, text, offset, &tail))
            return failure(h);
        offset = tail;
        if (!statement)
            continue; // blanks or a comment
        QString error;
        // The values belong to the first real statement; parameters in later ones stay unbound and
        // read as NULL.
        if (first && !bindAll(statement, params, &error))
            return failure(error);
        first = false;
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW) { }
        if (rc != SQLITE_DONE)
            return failure(h);
    }
    // Still true when the text held nothing but blanks and comments.
    if (first)
        return failure(QStringLiteral("the statement is empty"));
    return QJsonObject { { QStringLiteral("ok"), true },
        { QStringLiteral("rowsAffected"), sqlite3_total_changes64(h) - before } };
}

QJsonObject updateRow(
    sqlite3 *h, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool syncJournal)
{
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
    // The object gives its keys in the same order as when the assignments were built, so values
    // and placeholders meet. Two changed columns and one key column take indexes 1, 2 and then 3.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!bindJson(update, index++, it.value(), &error))
            return failure(error);
    }
    for (const QString &name : std::as_const(keyNames)) {
        if (!bindJson(update, index++, pk.value(name), &error))
            return failure(error);
    }

    const bool journal = syncJournal && info.columns.contains(QStringLiteral("uuid"));
    // A savepoint works both on its own and inside a transaction that is already open. It keeps
    // the edit and its journal entry together. The UPDATE is prepared and bound beforehand, so the
    // returns above have nothing to roll back.
    if (!SqliteStatement::execAll(h, "SAVEPOINT update_row", &error))
        return failure(error);
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE takes it off.
    const auto rollback = [h] { SqliteStatement::execAll(h, "ROLLBACK TO update_row; RELEASE update_row"); };
    if (update.step() != SQLITE_DONE) {
        // Built before the rollback, whose own statements replace the error text.
        const QJsonObject reply = failure(h);
        rollback();
        return reply;
    }
    // Read now because the journal INSERT would set the count to its own single row.
    const qint64 affected = sqlite3_changes64(h);
    if (journal && affected > 0) {
        // The row is found again by its key as it is now (the edit may have changed it).
        QJsonObject key = pk;
        // With the key id 5 and the new value id 7, the row is found under 7, since the UPDATE has
        // already run.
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
        // The payload holds the changed columns as they were sent, not the whole row.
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

// A single DELETE is atomic in itself, so there is no savepoint. A key that matches no row is a
// success with 0 rows affected, and nothing is written to sync_journal.
QJsonObject deleteRow(sqlite3 *h, const QString &table, const QJsonObject &pk)
{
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

} // namespace SqliteReplies
