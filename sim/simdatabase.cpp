/*
 * Keeps two SQLite files, "point" and "logs", and runs each operation on the connection that the
 * given name selects. open() has to succeed first: it fills a cache of sample files, copies the
 * missing ones into the working folder and opens them for writing. The table, query and row
 * operations then look up the connection with handle() and leave the reply to SqliteReplies, while
 * moveRowKey() and backup() talk to SQLite themselves. The connections belong to the object and
 * close with it.
 */
#include "simdatabase.h"

#include "simsampledata.h"
#include "sqlitereplies.h"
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

// Each string is both the name a request uses and the base name of the file, so renaming one makes
// open() look for another file.
const QString PointName = QStringLiteral("point");
const QString LogsName = QStringLiteral("logs");

using namespace SqliteReplies;

} // namespace

SimDatabase::SimDatabase() = default;

SimDatabase::~SimDatabase()
{
    // Closing null does nothing, so this also works when open() never ran. m_temp is destroyed
    // after this body, so the files are closed before their temporary folder is removed.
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
        // The process id keeps two simulators from writing the same partial file. The cached name
        // appears only through the rename below, so a file found under it is complete.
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

    // A temporary folder disappears with this object. A named folder stays, and its databases are
    // used again by the next open().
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
        // A file already in the folder is kept with its changes, so another logsRows has no effect
        // on an existing logs.db.
        if (!QFile::exists(path) && !QFile::copy(QDir(cache).filePath(name + QStringLiteral(".db")), path)) {
            *error = QStringLiteral("cannot copy the sample database to %1").arg(path);
            return false;
        }
        // QFile::copy() carries over the permissions of the cached file, and the open below needs
        // write access.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        sqlite3 **handle = name == PointName ? &m_point : &m_logs;
        if (sqlite3_open_v2(path.toUtf8().constData(), handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            *error = *handle ? SqliteStatement::errorText(*handle) : QStringLiteral("out of memory");
            // SQLite usually hands out a connection even when opening fails, and it must be
            // closed. Setting the member to null afterwards keeps the destructor from closing it
            // again.
            sqlite3_close(*handle);
            *handle = nullptr;
            return false;
        }
        // A statement that meets another connection's lock waits up to 2 seconds before it fails
        // as busy.
        sqlite3_busy_timeout(*handle, 2000);
    }
    return true;
}

// Gives an empty string for an unknown name, and for any name until open() has chosen the folder.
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
    return SqliteReplies::tables(h);
}

QJsonObject SimDatabase::schema(const QString &db, const QString &table)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    return SqliteReplies::schema(h, table);
}

QJsonObject SimDatabase::query(const QString &db, const QString &sql, const QJsonArray &params, int limit, int offset)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    return SqliteReplies::query(h, sql, params, limit, offset);
}

QJsonObject SimDatabase::exec(const QString &db, const QString &sql, const QJsonArray &params)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    return SqliteReplies::exec(h, sql, params);
}

QJsonObject SimDatabase::updateRow(
    const QString &db, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool sync)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    // The sync flag takes effect for "point" only; for "logs" it is passed on as false.
    return SqliteReplies::updateRow(h, table, pk, values, sync && db == PointName);
}

QJsonObject SimDatabase::deleteRow(const QString &db, const QString &table, const QJsonObject &pk)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    return SqliteReplies::deleteRow(h, table, pk);
}

// Returns 0 both when no row matches and on failure; the reason goes to error if the caller gave
// one. An unknown database or table gives 0 as well.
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
    // The kind of value in pk decides, not the column's declared type. With 57 as the largest key,
    // a numeric key becomes 1057; the text key "A1" becomes "A1~".
    const QString newValue = pk.value(keyNames.first()).isDouble()
        ? QStringLiteral("(SELECT COALESCE(MAX(%1), 0) + 1000 FROM %2)").arg(column, quotedTable)
        : QStringLiteral("%1 || '~'").arg(column);
    SqliteStatement move;
    if (!move.prepare(h, QStringLiteral("UPDATE %1 SET %2 = %3").arg(quotedTable, column, newValue) + where)) {
        why = SqliteStatement::errorText(h);
        return 0;
    }
    // SQLite counts parameters from 1. The SET part contains none, so the key values take the
    // first numbers, in the order of keyNames.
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
    // An old file is removed first so that the copy starts from an empty database.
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
    // -1 copies all pages in one call. A busy or locked source is not retried: any result but
    // SQLITE_DONE counts as failure, though the backup object is released either way.
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        *error = QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(copy);
    return ok;
}
