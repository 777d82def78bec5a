#pragma once

#include "sqltext.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QModelIndexList>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

/// Rows of a terminal table (or a console result) as received, with the operator's unsaved
/// cell edits and per-row save errors laid over them.
class RemoteDbModel : public QAbstractTableModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int rows READ rows NOTIFY sizeChanged)
    Q_PROPERTY(bool hasEdits READ hasEdits NOTIFY editsChanged)
    Q_PROPERTY(int editedRowCount READ editedRowCount NOTIFY editsChanged)
    Q_PROPERTY(QStringList columns READ columns NOTIFY sizeChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    enum Roles
    {
        IsNullRole = Qt::UserRole + 1,
        IsEditedRole,
        IsEditableRole,
        RowErrorRole,
    };

    enum RowState
    {
        RowClean = 0,
        RowEdited = 1,
        RowFailed = 2,
    };
    Q_ENUM(RowState)

    explicit RemoteDbModel(QObject *parent = nullptr);
    ~RemoteDbModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    int rows() const { return int(m_rows.size()); }
    bool hasEdits() const { return !m_edits.isEmpty(); }
    int editedRowCount() const { return int(m_edits.size()); }
    QStringList columns() const { return m_columns; }
    int revision() const { return m_revision; }

    /// "text", "isNull", "isEdited", "isEditable", "error"; empty outside the model.
    Q_INVOKABLE QVariantMap cell(int row, int column) const;
    /// A RowState value.
    Q_INVOKABLE int rowState(int row) const;
    Q_INVOKABLE bool setCell(int row, int column, const QString &text);
    /// Stages a BLOB ({"$blob": Base64 text}) as the new value of a cell of an editable model,
    /// whatever the cell holds now; saved like any other edit.
    bool stageBlob(int row, int column, const QByteArray &bytes);
    Q_INVOKABLE void revertCell(int row, int column);
    Q_INVOKABLE void discardEdits();
    Q_INVOKABLE int columnWidth(int column) const;
    Q_INVOKABLE bool isColumnHidden(int column) const;
    Q_INVOKABLE QString columnType(int column) const;
    Q_INVOKABLE bool isKeyColumn(int column) const;
    /// Puts the cells on the clipboard as tab-separated lines; returns how many were copied.
    Q_INVOKABLE int copyCells(const QModelIndexList &indexes) const;

    void resetData(const QStringList &columns, const QJsonArray &rows, const QStringList &types);
    void appendRows(const QJsonArray &rows);
    void clear();
    void setEditable(bool editable);
    void setKeyColumns(const QStringList &columns);
    void setHiddenColumns(const QStringList &columns);

    QList<int> editedRows() const;
    QJsonObject rowEdits(int row) const;
    QString rowError(int row) const;
    /// Key column name to loaded value; edits never enter the key.
    QJsonObject rowKey(int row) const;
    /// Undefined outside the rows or for an unknown column name.
    QJsonValue loadedValue(int row, const QString &column) const;
    void applySavedRow(int row, const QJsonObject &values);
    void setRowError(int row, const QString &text);
    void removeRow(int row);

    /// The text a cell shows for a value: "NULL", "1"/"0", whole numbers without a fraction,
    /// other numbers with 17 significant digits, a BLOB placeholder with its byte count.
    static QString displayText(const QJsonValue &value);
    /// The clipboard text copyCells() would set, and the number of cells it holds.
    QString copyText(const QModelIndexList &indexes, int *cellCount) const;

signals:
    void sizeChanged();
    void editsChanged();
    void revisionChanged();

private:
    bool contains(int row, int column) const;
    // The following take a row and column inside the model.
    QJsonValue loadedCell(int row, int column) const;
    QJsonValue currentCell(int row, int column) const;
    bool isEdited(int row, int column) const;
    bool isCellEditable(int column, const QJsonValue &loaded) const;
    QJsonValue cellValueFromText(int column, const QString &text) const;
    bool stageValue(int row, int column, const QJsonValue &value);
    void rowChanged(int row);
    void bumpRevision();
    template <typename T> static QHash<int, T> shiftedAfterRemoval(const QHash<int, T> &entries, int removed);

    QStringList m_columns;
    QStringList m_columnTypes;
    QList<QJsonArray> m_rows;
    QHash<int, QJsonObject> m_edits;
    QHash<int, QString> m_rowErrors;
    QStringList m_keyColumns;
    QStringList m_hiddenColumns;
    bool m_editable = false;
    int m_revision = 0;
};
