#pragma once

#include "dbrequester.h"
#include "remotedb.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

/// The structure of one table, read-only: its columns (type, place in the key, NOT NULL,
/// default), its indexes with their columns and its CREATE statement, in three "db.query"
/// requests whose only outside text, the table name, travels as a bound parameter.
class TableStructure : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The workspace (the "remoteDb" context property) whose requests and database are used.
    Q_PROPERTY(QObject *remoteDb READ remoteDbObject WRITE setRemoteDbObject NOTIFY remoteDbChanged)
    Q_PROPERTY(QString table READ table NOTIFY changed)
    /// Maps: "name", "type", "keyOrder" (1-based place in the primary key, 0 when not in it),
    /// "notNull", "hasDefault", "defaultValue" (the default's SQL text).
    Q_PROPERTY(QVariantList columns READ columns NOTIFY changed)
    /// Maps: "name", "unique", "origin" ("c" made by CREATE INDEX, "u" by UNIQUE, "pk" by the
    /// key), "partial", "columns" (names; "<выражение>" for an expression).
    Q_PROPERTY(QVariantList indexes READ indexes NOTIFY changed)
    Q_PROPERTY(QString createSql READ createSql NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    /// The first failed request's error text; empty when all three were answered.
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    static constexpr int RequestTimeoutMs = 10000;

    explicit TableStructure(QObject *parent = nullptr);

    RemoteDb *remoteDb() const { return m_remoteDb; }
    void setRemoteDb(RemoteDb *db);
    QObject *remoteDbObject() const;
    void setRemoteDbObject(QObject *db);
    QString table() const { return m_table; }
    QVariantList columns() const { return m_columns; }
    QVariantList indexes() const { return m_indexes; }
    QString createSql() const { return m_createSql; }
    bool loading() const { return m_pending > 0; }
    QString error() const { return m_error; }

    /// Reads the structure of remoteDb's open table (or of table, when given) in its current database.
    Q_INVOKABLE void load(const QString &table = QString());
    Q_INVOKABLE void clear();
    /// The same through any requester.
    void load(DbRequester *requester, const QString &db, const QString &table);

    /// The three request payloads, in the order they are sent.
    static QList<QJsonObject> requests(const QString &db, const QString &table);

signals:
    void remoteDbChanged();
    void changed();

private:
    void onColumns(const QJsonObject &reply);
    void onIndexes(const QJsonObject &reply);
    void onCreate(const QJsonObject &reply);
    void answered(const QJsonObject &reply);

    QPointer<RemoteDb> m_remoteDb;
    QString m_table;
    QVariantList m_columns;
    QVariantList m_indexes;
    QString m_createSql;
    QString m_error;
    int m_pending = 0;
    int m_generation = 0;
};
