/*
 * Wraps one sqlite3_stmt from prepare to finalize. Preparing again drops the previous statement;
 * values are then bound by index from 1, and columns are read by index from 0 once step has
 * returned SQLITE_ROW. Failure details stay in the connection, where errorText reads them.
 */
#include "sqlitestatement.h"

#include <sqlite3.h>

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

bool SqliteStatement::prepare(sqlite3 *db, const QByteArray &sql, int offset, int *tail)
{
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    const char *begin = sql.constData() + offset;
    const char *rest = nullptr;
    const int rc = sqlite3_prepare_v2(db, begin, int(sql.size() - offset), &m_stmt, &rest);
    // Counted from the start of sql and not from offset, so a caller can pass it back as the next
    // offset.
    if (tail)
        *tail = rest ? int(rest - sql.constData()) : int(sql.size());
    return rc == SQLITE_OK;
}

void SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone when this returns.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

int SqliteStatement::step()
{
    return sqlite3_step(m_stmt);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // Bindings survive sqlite3_reset, so without this a parameter left unbound would keep its old
    // value.
    sqlite3_clear_bindings(m_stmt);
}

QString SqliteStatement::text(int column) const
{
    // A NULL cell gives a null pointer and a length of 0, hence a null string.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::errorText(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool SqliteStatement::execAll(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // SQLite may fail without allocating a message; the connection's text then stands in.
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}
