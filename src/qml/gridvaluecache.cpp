/*
 * Reads cell values from a model when they are first asked for and serves them from memory until
 * the model reports a change. The slots connected in setModel() either drop all rows through
 * forget() or mark single cells as unknown, then raise the generation. Bindings that pass the
 * generation run again and come back to values(), which reads from the model only what is not
 * known. Role numbers are looked up when the model is set and again after a reset.
 */
#include "gridvaluecache.h"

#include <cstdlib>

namespace {

int roleNamed(const QHash<int, QByteArray> &names, const QByteArray &name)
{
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return -1;
}

QString textOf(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

// Only a real bool counts: a number 1 or the text "true" gives false.
bool isTrue(const QVariant &value)
{
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

} // namespace

GridValueCache::GridValueCache(QObject *parent)
    : QObject(parent)
{
}

void GridValueCache::setModel(QAbstractItemModel *model)
{
    if (m_model == model)
        return;
    // Without this, signals of the previous model would go on clearing values of the new one.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections = {
            connect(model, &QAbstractItemModel::dataChanged, this, &GridValueCache::onDataChanged),
            connect(model, &QAbstractItemModel::rowsInserted, this, &GridValueCache::onRowsInserted),
            connect(model, &QAbstractItemModel::rowsRemoved, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::rowsMoved, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::columnsInserted, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::columnsRemoved, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::columnsMoved, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::layoutChanged, this, &GridValueCache::forget),
            connect(model, &QAbstractItemModel::modelReset, this,
                [this] {
                    // Roles come before forget(), whose signal can make bindings call values() at
                    // once; they would otherwise read with the old role numbers.
                    lookUpRoles();
                    forget();
                }),
            connect(model, &QObject::destroyed, this, &GridValueCache::forget),
        };
    }
    lookUpRoles();
    forget();
    emit modelChanged();
}

void GridValueCache::lookUpRoles()
{
    const QHash<int, QByteArray> names = m_model ? m_model->roleNames() : QHash<int, QByteArray>();
    m_displayRole = roleNamed(names, "display");
    m_isNullRole = roleNamed(names, "isNull");
    m_isEditedRole = roleNamed(names, "isEdited");
    m_rowErrorRole = roleNamed(names, "rowError");
}

QVariantMap GridValueCache::values(int row, int column)
{
    // QPointer is already null when destroyed() is emitted, so bindings woken by it end here and
    // still find all four keys.
    if (!m_model || row < 0 || column < 0)
        return { { QStringLiteral("display"), QString() }, { QStringLiteral("isNull"), false },
            { QStringLiteral("isEdited"), false }, { QStringLiteral("rowError"), QString() } };
    auto found = m_rows.find(row);
    if (found == m_rows.end()) {
        // Pruning comes before the insertion, so the new row cannot be dropped and the iterator
        // taken afterwards stays valid.
        if (m_rows.size() >= RowLimit)
            prune(row);
        found = m_rows.insert(row, {});
    }
    QList<Values> &rowValues = found.value();
    // Asking for column 5 first makes six entries, all unknown until each is read.
    if (rowValues.size() <= column)
        rowValues.resize(column + 1);
    Values &values = rowValues[column];
    if (!values.known) {
        const QModelIndex index = m_model->index(row, column);
        const auto read = [&](int role) { return role >= 0 ? m_model->data(index, role) : QVariant(); };
        values.display = textOf(read(m_displayRole));
        values.isNull = isTrue(read(m_isNullRole));
        values.isEdited = isTrue(read(m_isEditedRole));
        values.rowError = textOf(read(m_rowErrorRole));
        values.known = true;
    }
    return { { QStringLiteral("display"), values.display }, { QStringLiteral("isNull"), values.isNull },
        { QStringLiteral("isEdited"), values.isEdited }, { QStringLiteral("rowError"), values.rowError } };
}

void GridValueCache::prune(int around)
{
    // A quarter of the limit on either side: asking for row 1000 keeps rows 872 to 1128 of those
    // held.
    const int margin = RowLimit / 4;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (std::abs(it.key() - around) <= margin)
            ++it;
        else
            it = m_rows.erase(it);
    }
}

void GridValueCache::forget()
{
    m_rows.clear();
    // The rows are cleared before the signal, as bindings may refill the cache while it is being
    // emitted.
    ++m_generation;
    emit generationChanged();
}

void GridValueCache::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // An empty role list means that any role may have changed, so it is not skipped.
    if (!roles.isEmpty() && !roles.contains(m_displayRole) && !roles.contains(m_isNullRole)
        && !roles.contains(m_isEditedRole) && !roles.contains(m_rowErrorRole))
        return;
    // Cheaper to start afresh than to walk a range larger than what is held.
    if (bottomRight.row() - topLeft.row() + 1 > m_rows.size()) {
        // With 40 rows held, a change spanning 41 rows ends here, while one of 40 is walked. An
        // empty cache always ends here, and its generation still moves on.
        forget();
        return;
    }
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const auto found = m_rows.find(row);
        if (found == m_rows.end())
            continue;
        QList<Values> &rowValues = found.value();
        // A row's list reaches only to the highest column asked for, hence the second bound.
        // Clearing known is enough, since values() then overwrites the other fields.
        for (int column = topLeft.column(); column <= bottomRight.column() && column < rowValues.size(); ++column)
            rowValues[column].known = false;
    }
    ++m_generation;
    emit generationChanged();
}

void GridValueCache::onRowsInserted(const QModelIndex &parent, int first, int last)
{
    // The signal comes after the insertion, so rowCount() includes the new rows: 10 rows added to
    // 50 give last 59 and a count of 60. The cache and its generation then stay, and visible cells
    // are not read again.
    Q_UNUSED(first)
    // Rows added after the last keep every cell where it was.
    if (!m_model || last != m_model->rowCount(parent) - 1)
        forget();
}
