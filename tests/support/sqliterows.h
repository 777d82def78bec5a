#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

/// Every row of sql read from a real SQLite connection, each a list of its column values as
/// SQLite stores them: a null QVariant for NULL, qint64, double, QString (the whole text, NUL
/// bytes included) or QByteArray for a BLOB. Tests hold these up against what the simulator or
/// the receiver shows. On an error, error (when given) gets SQLite's message and the rows read
/// so far are returned.
inline QList<QVariantList> sqliteRows(sqlite3 *db, const QByteArray &sql, QString *error = nullptr)
{
    QList<QVariantList> rows;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return rows;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        QVariantList row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                row.append(qint64(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_TEXT:
                row.append(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c)));
                break;
            case SQLITE_BLOB:
                row.append(
                    QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, c)), sqlite3_column_bytes(stmt, c)));
                break;
            default:
                row.append(QVariant());
            }
        }
        rows.append(row);
    }
    if (step != SQLITE_DONE && error)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return rows;
}
