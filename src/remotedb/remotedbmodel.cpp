#include "remotedbmodel.h"

QJsonValue typedValue(const QString &type, const QString &text)
{
    Q_UNUSED(type);
    Q_UNUSED(text);
    return QJsonValue(QJsonValue::Undefined);
}

RemoteDbModel::RemoteDbModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

RemoteDbModel::~RemoteDbModel() = default;

int RemoteDbModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RemoteDbModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant RemoteDbModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index);
    Q_UNUSED(role);
    return {};
}

bool RemoteDbModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_UNUSED(index);
    Q_UNUSED(value);
    Q_UNUSED(role);
    return false;
}

QVariant RemoteDbModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(section);
    Q_UNUSED(orientation);
    Q_UNUSED(role);
    return {};
}

Qt::ItemFlags RemoteDbModel::flags(const QModelIndex &index) const
{
    Q_UNUSED(index);
    return Qt::NoItemFlags;
}

QHash<int, QByteArray> RemoteDbModel::roleNames() const
{
    return {
        {Qt::DisplayRole, QByteArrayLiteral("display")},
        {Qt::EditRole, QByteArrayLiteral("edit")},
        {IsNullRole, QByteArrayLiteral("isNull")},
        {IsEditedRole, QByteArrayLiteral("isEdited")},
        {IsEditableRole, QByteArrayLiteral("isEditable")},
        {RowErrorRole, QByteArrayLiteral("rowError")},
    };
}

QVariantMap RemoteDbModel::cell(int row, int column) const
{
    Q_UNUSED(row);
    Q_UNUSED(column);
    return {};
}

int RemoteDbModel::rowState(int row) const
{
    Q_UNUSED(row);
    return RowClean;
}

bool RemoteDbModel::setCell(int row, int column, const QString &text)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
    Q_UNUSED(text);
    return false;
}

void RemoteDbModel::revertCell(int row, int column)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
}

void RemoteDbModel::discardEdits()
{
}

int RemoteDbModel::columnWidth(int column) const
{
    Q_UNUSED(column);
    return 0;
}

bool RemoteDbModel::isColumnHidden(int column) const
{
    Q_UNUSED(column);
    return false;
}

QString RemoteDbModel::columnType(int column) const
{
    Q_UNUSED(column);
    return {};
}

bool RemoteDbModel::isKeyColumn(int column) const
{
    Q_UNUSED(column);
    return false;
}

int RemoteDbModel::copyCells(const QModelIndexList &indexes) const
{
    Q_UNUSED(indexes);
    return 0;
}

void RemoteDbModel::resetData(const QStringList &columns, const QJsonArray &rows, const QStringList &types)
{
    Q_UNUSED(columns);
    Q_UNUSED(rows);
    Q_UNUSED(types);
}

void RemoteDbModel::appendRows(const QJsonArray &rows)
{
    Q_UNUSED(rows);
}

void RemoteDbModel::clear()
{
}

void RemoteDbModel::setEditable(bool editable)
{
    Q_UNUSED(editable);
}

void RemoteDbModel::setKeyColumns(const QStringList &columns)
{
    Q_UNUSED(columns);
}

void RemoteDbModel::setHiddenColumns(const QStringList &columns)
{
    Q_UNUSED(columns);
}

QList<int> RemoteDbModel::editedRows() const
{
    return {};
}

QJsonObject RemoteDbModel::rowEdits(int row) const
{
    Q_UNUSED(row);
    return {};
}

QString RemoteDbModel::rowError(int row) const
{
    Q_UNUSED(row);
    return {};
}

QJsonObject RemoteDbModel::rowKey(int row) const
{
    Q_UNUSED(row);
    return {};
}

QJsonValue RemoteDbModel::loadedValue(int row, const QString &column) const
{
    Q_UNUSED(row);
    Q_UNUSED(column);
    return QJsonValue(QJsonValue::Undefined);
}

void RemoteDbModel::applySavedRow(int row, const QJsonObject &values)
{
    Q_UNUSED(row);
    Q_UNUSED(values);
}

void RemoteDbModel::setRowError(int row, const QString &text)
{
    Q_UNUSED(row);
    Q_UNUSED(text);
}

void RemoteDbModel::removeRow(int row)
{
    Q_UNUSED(row);
}
