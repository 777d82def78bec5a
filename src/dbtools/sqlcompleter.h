#pragma once

#include "remotedb.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

/// Completion for the SQL console: the open database's table names, and the columns of a
/// table after "<table>." (or "<alias>.") or inside a statement naming exactly one table.
/// Columns come from the schemas the workspace has already read; nothing is asked per key.
class SqlCompleter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The workspace (the "remoteDb" context property) whose tables and schemas are offered.
    Q_PROPERTY(QObject *remoteDb READ remoteDbObject WRITE setRemoteDbObject NOTIFY remoteDbChanged)

public:
    explicit SqlCompleter(QObject *parent = nullptr);

    RemoteDb *remoteDb() const { return m_remoteDb; }
    void setRemoteDb(RemoteDb *db);
    QObject *remoteDbObject() const;
    void setRemoteDbObject(QObject *db);

    /// The tables offered when no workspace is set.
    void setTables(const QStringList &tables) { m_tables = tables; }
    /// Remembers the columns of a table of a database.
    void setColumns(const QString &db, const QString &table, const QStringList &columns);
    QStringList tables() const;
    /// Null (not a list) when the table's schema was never read.
    QStringList columnsOf(const QString &table) const;

    /// For the text and a cursor position: "start" (where the word being completed begins),
    /// "prefix" (that word as typed) and "items" (replacements for text from start to the
    /// cursor, quoted where a name needs it, columns before tables). No items inside a
    /// string or a comment.
    Q_INVOKABLE QVariantMap complete(const QString &text, int cursor) const;

signals:
    void remoteDbChanged();

private:
    void rememberOpenTable();
    QString currentDb() const;

    QPointer<RemoteDb> m_remoteDb;
    QMetaObject::Connection m_tableConnection;
    QStringList m_tables;
    QString m_db = QStringLiteral("point");
    QHash<QString, QStringList> m_columns; // "db\ntable" (table in lower case) to column names
};
