#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

/// One prepared SQLite statement, finalized on every way out, with the bind, step and
/// column calls the simulator's terminal needs. Text goes in and out as UTF-8.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    /// Prepares the first statement of sql from offset on; tail receives where the rest
    /// begins. False on an SQL error; true with no statement for blanks or a comment.
    bool prepare(sqlite3 *db, const QByteArray &sql, int offset = 0, int *tail = nullptr);
    bool prepare(sqlite3 *db, const QString &sql) { return prepare(db, sql.toUtf8()); }

    sqlite3_stmt *get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

    void bind(int index, const QString &text);
    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bindBlob(int index, const QByteArray &bytes);
    void bindNull(int index);

    int step();
    /// Rewinds the statement and clears its bindings for the next row.
    void reset();
    QString text(int column) const;
    qint64 integer(int column) const;

    /// SQLite's text for the last error on db.
    static QString errorText(sqlite3 *db);
    /// Runs every statement of sql, discarding any rows; error receives SQLite's text.
    static bool execAll(sqlite3 *db, const char *sql, QString *error = nullptr);

private:
    sqlite3_stmt *m_stmt = nullptr;
};
