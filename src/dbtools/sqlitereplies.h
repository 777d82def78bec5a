#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;
class SqliteStatement;

/// The terminal's answers to the database operations of the data channel, computed on an
/// open SQLite connection: the simulator's terminal and a downloaded snapshot opened locally
/// give the same reply for the same file. Each returns the reply without "id": "ok" and its
/// members, or "ok" false with SQLite's own error text.
namespace SqliteReplies {

/// Cell values go out as null, numbers and text; a BLOB of up to this many bytes as
/// {"$blob": its Base64 text}, a larger one as {"$blob": true, "size": bytes}.
constexpr int InlineBlobLimit = 1024;

QJsonObject tables(sqlite3 *h);
QJsonObject schema(sqlite3 *h, const QString &table);
QJsonObject query(sqlite3 *h, const QString &sql, const QJsonArray &params, int limit, int offset);
QJsonObject exec(sqlite3 *h, const QString &sql, const QJsonArray &params);
/// syncJournal: record the change in "sync_journal" when the table has a uuid column.
QJsonObject updateRow(
    sqlite3 *h, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool syncJournal);
QJsonObject deleteRow(sqlite3 *h, const QString &table, const QJsonObject &pk);

QJsonObject failure(const QString &text);
QJsonObject failure(sqlite3 *db);

/// Binds a cell value as the receiver sends it. False (with a reason) for values that
/// have no SQL form.
bool bindJson(SqliteStatement &statement, int index, const QJsonValue &value, QString *error);
QJsonValue cellValue(sqlite3_stmt *stmt, int column);

struct TableInfo
{
    bool exists = false;
    bool withoutRowid = false;
    QStringList columns;
    QStringList types;
    QList<int> pk;
    QList<bool> notNull;
};

TableInfo tableInfo(sqlite3 *db, const QString &table);

/// " WHERE "a" IS ?n AND …" for the key object, binding from firstIndex on. The key
/// columns must belong to the table (or be its rowid).
bool keyCondition(const TableInfo &info, const QJsonObject &pk, QString *sql, QStringList *names, QString *error);

} // namespace SqliteReplies
