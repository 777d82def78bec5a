/*
 * Presents devices as a sorted, filtered list that is updated row by row. m_entries owns each
 * entry under its node, and m_rows holds pointers to those that pass the filter, ordered by
 * lessThan(); map nodes keep their address, so the pointers stay valid until forget() or clear()
 * erases the entries. Changes to a single entry go through place(), which compares the old and new
 * contents and emits the matching model signal, while filter changes go through refilter().
 * m_departed and m_totalCount are kept in step along the way, so each path that adds, alters or
 * erases an entry must adjust them.
 */
#include "pointdevicemodel.h"

#include <algorithm>

namespace {

// Minute precision matters beyond display: place() compares these texts to decide whether a row
// looks different.
QString timeText(const QDateTime &when)
{
    return when.isNull() ? QString() : when.toString(QStringLiteral("HH:mm"));
}

} // namespace

PointDeviceModel::PointDeviceModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int PointDeviceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: items have no children, so a valid parent gives zero.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PointDeviceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Entry &entry = *m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case NodeRole:
        return entry.node;
    case TypeRole:
        return entry.type;
    case VersionRole:
        return entry.version;
    case MasterRole:
        return entry.master;
    case BusyRole:
        return !entry.busyText.isEmpty();
    case BusyTextRole:
        return entry.busyText;
    case SeenRole:
        return timeText(entry.seen);
    case DepartedRole:
        return !entry.left.isNull();
    case LeftRole:
        return timeText(entry.left);
    default:
        return {};
    }
}

QHash<int, QByteArray> PointDeviceModel::roleNames() const
{
    return {
        { NodeRole, "node" },
        { NameRole, "name" },
        { TypeRole, "type" },
        { VersionRole, "version" },
        { MasterRole, "master" },
        { BusyRole, "busy" },
        { BusyTextRole, "busyText" },
        { SeenRole, "seenAt" },
        { DepartedRole, "departed" },
        { LeftRole, "leftAt" },
    };
}

// Nodes are unique, so equal names still have a definite order and a binary search can land on
// exactly one entry.
bool PointDeviceModel::lessThan(const Entry *a, const Entry *b)
{
    const int byName = QString::localeAwareCompare(a->name, b->name);
    return byName != 0 ? byName < 0 : a->node < b->node;
}

bool PointDeviceModel::passes(const Entry &entry) const
{
    if (!counted(entry))
        return false;
    if (m_filterText.isEmpty())
        return true;
    // A match in any one field is enough, anywhere in it and regardless of case.
    for (const QString *field : { &entry.name, &entry.node, &entry.type, &entry.version }) {
        if (field->contains(m_filterText, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Binary search for the first row not less than the entry. A non-negative skip searches as if that
// row were absent: with rows A, B, C, D, skip 1 and B renamed "CC", it looks through A, C, D and
// returns 2.
int PointDeviceModel::insertionRow(const Entry *entry, int skip) const
{
    int low = 0;
    int high = int(m_rows.size()) - (skip >= 0 ? 1 : 0);
    while (low < high) {
        const int middle = (low + high) / 2;
        const Entry *at = m_rows.at(skip >= 0 && middle >= skip ? middle + 1 : middle);
        if (lessThan(at, entry))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The entry must still have the name it was sorted by; the pointer comparison detects a miss and
// the linear search then settles it.
int PointDeviceModel::currentRow(const Entry *entry) const
{
    const int row = insertionRow(entry);
    if (row < m_rows.size() && m_rows.at(row) == entry)
        return row;
    return int(m_rows.indexOf(const_cast<Entry *>(entry))); // a name the locale orders oddly
}

// Gives -1 both for an unknown node and for one hidden by the filter.
int PointDeviceModel::rowOf(const QString &node) const
{
    const auto it = m_entries.find(node);
    if (it == m_entries.end() || !passes(it->second))
        return -1;
    return currentRow(&it->second);
}

void PointDeviceModel::update(const Entry &entry)
{
    auto it = m_entries.find(entry.node);
    const bool known = it != m_entries.end();
    if (!known)
        it = m_entries.emplace(entry.node, entry).first;
    // The old contents are needed after the overwrite, since place() finds the row by the old
    // name. For a new entry this copy equals the new one and `known` tells place() to disregard
    // it.
    const Entry before = it->second;
    // A device that had left is back online and no longer counts towards the departed limit.
    if (known && !before.left.isNull() && entry.left.isNull())
        --m_departed;
    it->second = entry;
    place(it->second, before, known);
}

// A second departure keeps the first time. `when` must not be null, because a null time is what
// marks an entry as online.
void PointDeviceModel::markLeft(const QString &node, const QDateTime &when)
{
    const auto it = m_entries.find(node);
    if (it == m_entries.end() || !it->second.left.isNull())
        return;
    const Entry before = it->second;
    it->second.left = when;
    it->second.busyText.clear();
    place(it->second, before, true);
    if (++m_departed <= MaxDeparted)
        return;
    // Over the limit, the entry that left earliest goes; among equal times it is the first in node
    // order.
    auto oldest = m_entries.end();
    for (auto candidate = m_entries.begin(); candidate != m_entries.end(); ++candidate) {
        if (!candidate->second.left.isNull()
            && (oldest == m_entries.end() || candidate->second.left < oldest->second.left))
            oldest = candidate;
    }
    forget(oldest);
}

void PointDeviceModel::forget(std::map<QString, Entry>::iterator it)
{
    // The row goes before the map entry, because m_rows would otherwise hold a dangling pointer
    // while views react to the removal.
    const int row = passes(it->second) ? currentRow(&it->second) : -1;
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }
    if (counted(it->second))
        setTotalCount(m_totalCount - 1);
    if (!it->second.left.isNull())
        --m_departed;
    m_entries.erase(it);
    emit countChanged();
}

void PointDeviceModel::setBusyText(const QString &node, const QString &busyText)
{
    const auto it = m_entries.find(node);
    if (it == m_entries.end() || it->second.busyText == busyText)
        return;
    const Entry before = it->second;
    it->second.busyText = busyText;
    place(it->second, before, true);
}

// Moves the rows from what `before` showed to what `entry` shows now: one insert,
// removal, move or change, never a reset.
void PointDeviceModel::place(Entry &entry, const Entry &before, bool known)
{
    // Judged on the old contents, as a change of name or type can move an entry into or out of the
    // current filter.
    const bool wasShown = known && passes(before);
    const bool shown = passes(entry);
    if (known && counted(before) != counted(entry))
        setTotalCount(m_totalCount + (counted(entry) ? 1 : -1));
    else if (!known && counted(entry))
        setTotalCount(m_totalCount + 1);

    int oldRow = -1;
    if (wasShown) {
        // Found by the old name: the entry already holds the new one.
        Entry probe = before;
        const int row = insertionRow(&probe);
        // The search may miss because the row already carries the new name. With rows A, B, C and
        // B renamed "AA", probing for B steps past row 1 and ends at C, so indexOf() supplies row
        // 1.
        oldRow = row < m_rows.size() && m_rows.at(row) == &entry ? row : int(m_rows.indexOf(&entry));
    }
    if (oldRow >= 0 && !shown) {
        beginRemoveRows(QModelIndex(), oldRow, oldRow);
        m_rows.removeAt(oldRow);
        endRemoveRows();
        emit countChanged();
    } else if (oldRow < 0 && shown) {
        const int row = insertionRow(&entry);
        beginInsertRows(QModelIndex(), row, row);
        m_rows.insert(row, &entry);
        endInsertRows();
        emit countChanged();
    } else if (oldRow >= 0) {
        const int row = insertionRow(&entry, oldRow);
        if (row != oldRow) {
            // Qt counts the destination before the row is taken out, hence one more when moving
            // down: from row 1 to final row 2 it expects 3, while QList::move takes the final
            // index.
            beginMoveRows(QModelIndex(), oldRow, oldRow, QModelIndex(), row > oldRow ? row + 1 : row);
            m_rows.move(oldRow, row);
            endMoveRows();
        }
        // Seen times of 12:03:10 and 12:03:50 both show as "12:03", so frequent presence does not
        // repaint an unchanged row.
        const bool same = before.name == entry.name && before.type == entry.type && before.version == entry.version
            && before.master == entry.master && before.busyText == entry.busyText
            && timeText(before.seen) == timeText(entry.seen) && before.left == entry.left;
        if (!same)
            emit dataChanged(index(row), index(row));
    }
}

void PointDeviceModel::clearOnline()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Taken before forget() erases the entry, which invalidates only that entry's iterator.
        // Departed entries stay listed.
        auto next = std::next(it);
        if (it->second.left.isNull())
            forget(it);
        it = next;
    }
}

void PointDeviceModel::clear()
{
    if (m_entries.empty())
        return;
    // With every entry going at once, a reset replaces the row-by-row signals. The filter text and
    // the departed switch are kept.
    beginResetModel();
    m_rows.clear();
    m_entries.clear();
    m_departed = 0;
    endResetModel();
    setTotalCount(0);
    emit countChanged();
}

// Text of blanks alone trims to empty and shows all counted entries. The total is not recounted
// here.
void PointDeviceModel::setFilterText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_filterText)
        return;
    m_filterText = trimmed;
    refilter();
    emit filterChanged();
}

void PointDeviceModel::setShowDeparted(bool show)
{
    if (show == m_showDeparted)
        return;
    m_showDeparted = show;
    // The total is otherwise adjusted one entry at a time, so a switch that affects many entries
    // needs a full recount.
    int total = 0;
    for (const auto &[node, entry] : m_entries)
        total += counted(entry) ? 1 : 0;
    setTotalCount(total);
    refilter();
    emit filterChanged();
}

// Both the rows before and after are runs of the same sorted order: one walk inserts and
// removes what differs, and the rows that stay are left where they are.
void PointDeviceModel::refilter()
{
    QList<Entry *> all;
    all.reserve(qsizetype(m_entries.size()));
    for (auto &[node, entry] : m_entries)
        all.append(&entry);
    // Must use the order of m_rows, because the walk compares each entry only with the current
    // row.
    std::sort(all.begin(), all.end(), lessThan);
    int row = 0;
    bool changed = false;
    // With A and C shown and B now passing, A matches row 0, B is inserted at row 1, and C then
    // matches row 2.
    for (Entry *entry : std::as_const(all)) {
        const bool wasShown = row < m_rows.size() && m_rows.at(row) == entry;
        const bool shown = passes(*entry);
        if (wasShown && shown) {
            ++row;
        } else if (wasShown) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.removeAt(row);
            endRemoveRows();
            changed = true;
        } else if (shown) {
            beginInsertRows(QModelIndex(), row, row);
            m_rows.insert(row, entry);
            endInsertRows();
            ++row;
            changed = true;
        }
    }
    if (changed)
        emit countChanged();
}

// Emits only on a real change, so callers can pass the computed total unconditionally.
void PointDeviceModel::setTotalCount(int total)
{
    if (total == m_totalCount)
        return;
    m_totalCount = total;
    emit countChanged();
}
