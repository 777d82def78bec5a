#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

/// The values a grid's cells show, read from the model once per cell and change. Qt Quick's
/// table lays the visible cells out afresh whenever rows are added below them (each page
/// loaded at the bottom); cells taking their values as model roles would then read every
/// role of every visible cell again. Cells call values() with the cache's generation, which
/// moves on whenever a cached value may have gone stale, so that their bindings run again.
class GridValueCache : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)

public:
    /// Rows held before the cache is pruned to the rows around the one asked for.
    static constexpr int RowLimit = 512;

    explicit GridValueCache(QObject *parent = nullptr);

    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    int generation() const { return m_generation; }
    /// How many rows hold cached values.
    int cachedRows() const { return int(m_rows.size()); }

    /// "display" (text), "isNull", "isEdited" (bools) and "rowError" (text) of the cell.
    QVariantMap values(int row, int column);
    /// values() for a binding: it passes generation, which makes the binding depend on it
    /// (a property read alone as a statement may be compiled away).
    Q_INVOKABLE QVariantMap values(int row, int column, int generation)
    {
        return (void)generation, values(row, column);
    }

signals:
    void modelChanged();
    void generationChanged();

private:
    struct Values
    {
        bool known = false;
        bool isNull = false;
        bool isEdited = false;
        QString display;
        QString rowError;
    };

    void lookUpRoles();
    void forget();
    void prune(int around);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void onRowsInserted(const QModelIndex &parent, int first, int last);

    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    // Role numbers by name from the model's roleNames(); -1 when the model has no such role.
    int m_displayRole = -1;
    int m_isNullRole = -1;
    int m_isEditedRole = -1;
    int m_rowErrorRole = -1;
    QHash<int, QList<Values>> m_rows;
    int m_generation = 0;
};
