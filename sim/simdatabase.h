#pragma once

#include "sqlitereplies.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct sqlite3;

/// The terminal's two SQLite databases, "point" (a small shop) and "logs" (its journals),
/// as real files with sample data, and the database operations the sender performs for
/// the receiver. Each operation returns the reply object without "id": "ok" and its
/// members, or "ok" false with SQLite's own error text.
class SimDatabase
{
public:
    SimDatabase();
    ~SimDatabase();
    SimDatabase(const SimDatabase &) = delete;
    SimDatabase &operator=(const SimDatabase &) = delete;

    /// Opens the databases in folder (created from the sample files when missing), or in
    /// a private temporary folder when folder is empty. logsRows sizes the main journal.
    bool open(const QString &folder, int logsRows, QString *error);
    bool isOpen() const { return m_point != nullptr; }

    static QStringList names();
    QString filePath(const QString &db) const;
    /// The open connection of a database, for direct queries in tests; null for other names.
    sqlite3 *handle(const QString &db) const;

    QJsonObject tables(const QString &db);
    QJsonObject schema(const QString &db, const QString &table);
    QJsonObject query(const QString &db, const QString &sql, const QJsonArray &params, int limit, int offset);
    QJsonObject exec(const QString &db, const QString &sql, const QJsonArray &params);
    QJsonObject updateRow(
        const QString &db, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool sync);
    QJsonObject deleteRow(const QString &db, const QString &table, const QJsonObject &pk);

    /// The terminal changes the key of the row that pk names, so that a save by that key
    /// finds nothing. Returns the number of rows changed.
    int moveRowKey(const QString &db, const QString &table, const QJsonObject &pk, QString *error = nullptr);

    /// Copies a database through SQLite's online backup into target.
    bool backup(const QString &db, const QString &target, QString *error);

    /// Cell values go out as null, numbers and text; a BLOB of up to this many bytes as
    /// {"$blob": its Base64 text}, a larger one as {"$blob": true, "size": bytes}.
    static constexpr int InlineBlobLimit = SqliteReplies::InlineBlobLimit;

    /// Creates the sample databases in folder (used for the shared cache). Public for benchmarks
    /// that want files of another size.
    static bool generate(const QString &folder, int logsRows, QString *error);

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_folder;
    sqlite3 *m_point = nullptr;
    sqlite3 *m_logs = nullptr;
};
