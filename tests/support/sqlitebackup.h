#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>

/// A copy of a live database made through SQLite's online backup into the file at path, as
/// bytes: what a consistent snapshot of it must equal. Empty when the copy cannot be made.
inline QByteArray backupOf(sqlite3 *source, const QString &path)
{
    sqlite3 *copy = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &copy) != SQLITE_OK) {
        sqlite3_close(copy);
        return {};
    }
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (backup) {
        sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
    }
    sqlite3_close(copy);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
