/*
 * Serves JSON rows to views in three layers: the received values in m_rows, the staged edits in
 * m_edits and the save errors in m_rowErrors. Reads go through currentCell(), which prefers an
 * edit to the loaded value; typed text and BLOBs both end in stageValue(). Edits and errors are
 * keyed by row number, so replacing or removing rows has to adjust them in the same step. A saver
 * can read editedRows(), rowEdits() and rowKey(), then report back with applySavedRow() or
 * setRowError().
 */
#include "remotedbmodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Widths look at this many rows at most, so they cost the same for a page as for a journal.
constexpr int WidthSampleRows = 50;

// Number of bytes a Base64 text decodes to, the way QByteArray::fromBase64 decodes it:
// characters outside the standard alphabet are skipped, every alphabet character brings
// six bits. Counting instead of decoding keeps data() free of allocations for big BLOBs.
qsizetype base64DecodedSize(const QString &text)
{
    qsizetype digits = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/')
            ++digits;
    }
    // The division drops the bits of an unfinished byte: "QUI=" has three digits, 18 bits, so 2
    // bytes. The padding sign is not counted.
    return digits * 6 / 8;
}

QString numberText(const QJsonValue &value)
{
    // toInteger() gives the default for anything that is not a whole number within qint64;
    // the second call tells a real 0 from that default.
    const qint64 whole = value.toInteger(0);
    // For 0.5 the two calls give 0 and 1, so it goes on to the double branch; for 0 both give 0
    // and the text is "0".
    if (whole != 0 || value.toInteger(1) == 0)
        return QString::number(whole);
    // The shortest text that reads back as the same double: 4454.61 stays 4454.61, and an
    // edit or a copy of that text still gives the exact stored value.
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString RemoteDbModel::displayText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("NULL");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Object: {
        const QJsonObject blob = value.toObject();
        // An object with Base64 text under "$blob" has its size counted from that text; otherwise
        // its own "size" number is shown, or 0 if it has none.
        const QJsonValue data = blob.value(QLatin1String("$blob"));
        const qint64 bytes
            = data.isString() ? base64DecodedSize(data.toString()) : blob.value(QLatin1String("size")).toInteger(0);
        return QStringLiteral("<BLOB %1 байт>").arg(bytes);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        break;
    }
    return QString();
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

bool RemoteDbModel::contains(int row, int column) const
{
    return row >= 0 && row < m_rows.size() && column >= 0 && column < m_columns.size();
}

QJsonValue RemoteDbModel::loadedCell(int row, int column) const
{
    // A row may hold fewer values than there are columns. The missing cells read as Undefined,
    // which displayText() shows as "NULL".
    const QJsonArray &values = m_rows.at(row);
    return column < values.size() ? values.at(column) : QJsonValue(QJsonValue::Undefined);
}

QJsonValue RemoteDbModel::currentCell(int row, int column) const
{
    const auto edits = m_edits.constFind(row);
    if (edits != m_edits.cend()) {
        const auto edit = edits->constFind(m_columns.at(column));
        if (edit != edits->constEnd())
            return *edit;
    }
    return loadedCell(row, column);
}

bool RemoteDbModel::isEdited(int row, int column) const
{
    const auto edits = m_edits.constFind(row);
    return edits != m_edits.cend() && edits->contains(m_columns.at(column));
}

bool RemoteDbModel::isCellEditable(int column, const QJsonValue &loaded) const
{
    // The decision rests on the loaded value, not the staged one. A cell loaded as a BLOB refuses
    // typed text even after a new BLOB is staged, while a text cell with a staged BLOB can still
    // be typed over.
    return m_editable && !m_hiddenColumns.contains(m_columns.at(column)) && !loaded.isObject();
}

QJsonValue RemoteDbModel::cellValueFromText(int column, const QString &text) const
{
    // The exact, case-sensitive word NULL stands for the null value, matching what displayText()
    // shows, so committing an untouched null cell stages nothing.
    if (text == QLatin1String("NULL"))
        return QJsonValue(QJsonValue::Null);
    return typedValue(columnType(column), text);
}

QVariant RemoteDbModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !contains(index.row(), index.column()))
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return displayText(currentCell(row, column));
    case IsNullRole:
        return currentCell(row, column).isNull();
    case IsEditedRole:
        return isEdited(row, column);
    case IsEditableRole:
        return isCellEditable(column, loadedCell(row, column));
    case RowErrorRole:
        return m_rowErrors.value(row);
    default:
        return {};
    }
}

bool RemoteDbModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    return setCell(index.row(), index.column(), value.toString());
}

QVariant RemoteDbModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_columns.size() ? m_columns.at(section) : QString();
    return section + 1;
}

Qt::ItemFlags RemoteDbModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !contains(index.row(), index.column()))
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (isCellEditable(index.column(), loadedCell(index.row(), index.column())))
        result |= Qt::ItemIsEditable;
    return result;
}

QHash<int, QByteArray> RemoteDbModel::roleNames() const
{
    return {
        { Qt::DisplayRole, QByteArrayLiteral("display") },
        { Qt::EditRole, QByteArrayLiteral("edit") },
        { IsNullRole, QByteArrayLiteral("isNull") },
        { IsEditedRole, QByteArrayLiteral("isEdited") },
        { IsEditableRole, QByteArrayLiteral("isEditable") },
        { RowErrorRole, QByteArrayLiteral("rowError") },
    };
}

QVariantMap RemoteDbModel::cell(int row, int column) const
{
    if (!contains(row, column))
        return {};
    const QJsonValue current = currentCell(row, column);
    return {
        { QStringLiteral("text"), displayText(current) },
        { QStringLiteral("isNull"), current.isNull() },
        { QStringLiteral("isEdited"), isEdited(row, column) },
        { QStringLiteral("isEditable"), isCellEditable(column, loadedCell(row, column)) },
        { QStringLiteral("error"), m_rowErrors.value(row) },
    };
}

int RemoteDbModel::rowState(int row) const
{
    // A failed save outranks pending edits: setRowError() keeps the row's edits, so a row can be
    // in both maps.
    if (m_rowErrors.contains(row))
        return RowFailed;
    return m_edits.contains(row) ? RowEdited : RowClean;
}

bool RemoteDbModel::stageBlob(int row, int column, const QByteArray &bytes)
{
    // A BLOB cell is no text to type into, but it can take a file's bytes.
    if (!contains(row, column) || !m_editable || m_hiddenColumns.contains(m_columns.at(column)))
        return false;
    return stageValue(row, column, QJsonObject { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } });
}

bool RemoteDbModel::setCell(int row, int column, const QString &text)
{
    if (!contains(row, column))
        return false;
    const QJsonValue loaded = loadedCell(row, column);
    if (!isCellEditable(column, loaded))
        return false;
    return stageValue(row, column, cellValueFromText(column, text));
}

// The common end of typed and BLOB edits. It keeps two rules: an edit equal to the loaded value is
// not stored, and a row without edits has no entry, so hasEdits() and editedRowCount() can simply
// look at the map. With 5 loaded, staging 7 adds an edit; staging 5 again removes it, and the
// row's entry too if it was the last.
bool RemoteDbModel::stageValue(int row, int column, const QJsonValue &value)
{
    const QJsonValue loaded = loadedCell(row, column);
    if (value == currentCell(row, column))
        return true;

    const QString &name = m_columns.at(column);
    QJsonObject edits = m_edits.take(row);
    if (value == loaded)
        edits.remove(name);
    else
        edits.insert(name, value);
    if (!edits.isEmpty())
        m_edits.insert(row, edits);

    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {});
    emit editsChanged();
    bumpRevision();
    return true;
}

void RemoteDbModel::revertCell(int row, int column)
{
    const QString name = column >= 0 && column < m_columns.size() ? m_columns.at(column) : QString();
    const auto edits = m_edits.find(row);
    if (edits == m_edits.end() || !edits->contains(name))
        return;
    edits->remove(name);
    // With the last edit gone, the row's save error goes too. Each cell of the row reports that
    // error, so rowChanged() announces the whole row; it also bumps the revision, which the other
    // branch does itself.
    if (edits->isEmpty()) {
        m_edits.erase(edits);
        m_rowErrors.remove(row);
        rowChanged(row);
    } else {
        const QModelIndex changed = index(row, column);
        emit dataChanged(changed, changed, {});
        bumpRevision();
    }
    emit editsChanged();
}

void RemoteDbModel::discardEdits()
{
    if (m_edits.isEmpty() && m_rowErrors.isEmpty())
        return;
    m_edits.clear();
    m_rowErrors.clear();
    // An empty table has no valid index to report. The empty role list means that every role may
    // have changed.
    if (!m_rows.isEmpty() && !m_columns.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, int(m_columns.size()) - 1), {});
    emit editsChanged();
    bumpRevision();
}

int RemoteDbModel::columnWidth(int column) const
{
    if (column < 0 || column >= m_columns.size() || isColumnHidden(column))
        return 0;
    // A rough pixel estimate: 8 per character plus 24, held between 60 and 320. A header "id"
    // counts as 4 characters, giving 56 and so 60; a 40-character value gives 344 and so 320.
    // Loaded values are measured, so typing does not change a width.
    qsizetype chars = m_columns.at(column).size() + 2;
    const int sampled = std::min(int(m_rows.size()), WidthSampleRows);
    for (int row = 0; row < sampled; ++row)
        chars = std::max(chars, displayText(loadedCell(row, column)).size());
    return int(std::clamp<qsizetype>(8 * chars + 24, 60, 320));
}

bool RemoteDbModel::isColumnHidden(int column) const
{
    const QString name = column >= 0 && column < m_columns.size() ? m_columns.at(column) : QString();
    return m_hiddenColumns.contains(name);
}

QString RemoteDbModel::columnType(int column) const
{
    return column >= 0 && column < m_columnTypes.size() ? m_columnTypes.at(column) : QString();
}

bool RemoteDbModel::isKeyColumn(int column) const
{
    return column >= 0 && column < m_columns.size() && m_keyColumns.contains(m_columns.at(column));
}

// Lays the chosen cells out in the smallest rectangle that holds them. Selecting (0,0) and (1,2)
// gives two lines of three fields, with empty fields for the cells not selected, so that columns
// still line up when pasted. cellCount must not be null; it gets the number of distinct visible
// cells, gaps not included.
QString RemoteDbModel::copyText(const QModelIndexList &indexes, int *cellCount) const
{
    // Rows and columns both fit in 32 bits, so one integer names a cell.
    const auto key = [](int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); };
    QSet<quint64> cells;
    int top = 0, bottom = -1, left = 0, right = -1;
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || !contains(index.row(), index.column()) || isColumnHidden(index.column()))
            continue;
        if (cells.isEmpty()) {
            top = bottom = index.row();
            left = right = index.column();
        } else {
            top = std::min(top, index.row());
            bottom = std::max(bottom, index.row());
            left = std::min(left, index.column());
            right = std::max(right, index.column());
        }
        cells.insert(key(index.row(), index.column()));
    }
    *cellCount = int(cells.size());
    if (cells.isEmpty())
        return QString();

    // Null is copied as an empty field, not as the word NULL that the cell shows. Staged edits are
    // copied in place of the loaded values.
    const auto cellText = [this](int row, int column) {
        const QJsonValue value = currentCell(row, column);
        return value.isNull() ? QString() : displayText(value);
    };
    // A single cell keeps its tabs and line breaks, since there is no grid that they could break.
    if (cells.size() == 1)
        return cellText(top, left);

    // Hidden columns between the edges are left out altogether, so they leave no empty field
    // behind.
    QList<int> visible;
    for (int column = left; column <= right; ++column) {
        if (!isColumnHidden(column))
            visible.append(column);
    }
    QString text;
    for (int row = top; row <= bottom; ++row) {
        if (row > top)
            text += u'\n';
        bool first = true;
        for (const int column : std::as_const(visible)) {
            if (!first)
                text += u'\t';
            first = false;
            if (cells.contains(key(row, column))) {
                QString field = cellText(row, column);
                field.replace(u'\t', u' ').replace(u'\n', u' ');
                text += field;
            }
        }
    }
    return text;
}

int RemoteDbModel::copyCells(const QModelIndexList &indexes) const
{
    int count = 0;
    const QString text = copyText(indexes, &count);
    if (count == 0)
        return 0;
    // Only a GUI application has a clipboard to put the text on.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    return count;
}

// Edits and errors refer to the old row numbers, so they are dropped inside the same reset. The
// other signals follow endResetModel(), when handlers can read the new rows. Key columns, hidden
// columns and the editable flag stay.
void RemoteDbModel::resetData(const QStringList &columns, const QJsonArray &rows, const QStringList &types)
{
    beginResetModel();
    m_columns = columns;
    m_columnTypes = types;
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (const QJsonValue row : rows)
        m_rows.append(row.toArray());
    m_edits.clear();
    m_rowErrors.clear();
    endResetModel();
    emit sizeChanged();
    emit editsChanged();
    bumpRevision();
}

void RemoteDbModel::appendRows(const QJsonArray &rows)
{
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    // Both bounds are inclusive: with 100 rows loaded and 50 arriving, the range is 100 to 149.
    // Existing row numbers do not move, so edits and errors stay attached.
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    for (const QJsonValue row : rows)
        m_rows.append(row.toArray());
    endInsertRows();
    emit sizeChanged();
}

void RemoteDbModel::clear()
{
    resetData({}, {}, {});
    m_keyColumns.clear();
    m_hiddenColumns.clear();
}

// Switching editing off keeps the edits already staged; it only stops new ones.
void RemoteDbModel::setEditable(bool editable)
{
    if (m_editable == editable)
        return;
    m_editable = editable;
    if (!m_rows.isEmpty() && !m_columns.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, int(m_columns.size()) - 1), { IsEditableRole });
    bumpRevision();
}

void RemoteDbModel::setKeyColumns(const QStringList &columns)
{
    m_keyColumns = columns;
}

void RemoteDbModel::setHiddenColumns(const QStringList &columns)
{
    m_hiddenColumns = columns;
}

// QHash keeps its keys in no set order, so they are sorted to give ascending row numbers.
QList<int> RemoteDbModel::editedRows() const
{
    QList<int> rows = m_edits.keys();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QJsonObject RemoteDbModel::rowEdits(int row) const
{
    return m_edits.value(row);
}

QString RemoteDbModel::rowError(int row) const
{
    return m_rowErrors.value(row);
}

// With 7 loaded and 9 staged in a key column, the key holds 7, the value the row was received
// with. A key column that the model lacks gives Undefined, and QJsonObject::insert() leaves such a
// value out, so the key comes back without it.
QJsonObject RemoteDbModel::rowKey(int row) const
{
    QJsonObject key;
    for (const QString &column : m_keyColumns)
        key.insert(column, loadedValue(row, column));
    return key;
}

QJsonValue RemoteDbModel::loadedValue(int row, const QString &column) const
{
    const int index = int(m_columns.indexOf(column));
    if (row < 0 || row >= m_rows.size() || index < 0)
        return QJsonValue(QJsonValue::Undefined);
    return loadedCell(row, index);
}

// Moves confirmed values into the loaded row. An edit is dropped only if it equals the saved
// value: if 7 was saved while 8 has been typed since, the cell loads 7 and keeps 8 staged. Edits
// to columns not in values also stay, so the row may remain edited.
void RemoteDbModel::applySavedRow(int row, const QJsonObject &values)
{
    if (row < 0 || row >= m_rows.size())
        return;
    QJsonArray &loaded = m_rows[row];
    QJsonObject edits = m_edits.take(row);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const int column = int(m_columns.indexOf(it.key()));
        if (column < 0)
            continue;
        // A short row grows to reach the column; the cells in between stay NULL.
        while (loaded.size() <= column)
            loaded.append(QJsonValue(QJsonValue::Null));
        loaded.replace(column, it.value());
        const auto edit = edits.constFind(it.key());
        if (edit != edits.constEnd() && *edit == it.value())
            edits.remove(it.key());
    }
    if (!edits.isEmpty())
        m_edits.insert(row, edits);
    m_rowErrors.remove(row);
    rowChanged(row);
    emit editsChanged();
}

void RemoteDbModel::setRowError(int row, const QString &text)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rowErrors.insert(row, text);
    rowChanged(row);
}

// Rows, edits and errors shift together between the begin and end calls, so that a view reading
// the model after endRemoveRows() finds each edit on its own row.
void RemoteDbModel::removeRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    m_edits = shiftedAfterRemoval(m_edits, row);
    m_rowErrors = shiftedAfterRemoval(m_rowErrors, row);
    endRemoveRows();
    emit sizeChanged();
    emit editsChanged();
    bumpRevision();
}

template <typename T> QHash<int, T> RemoteDbModel::shiftedAfterRemoval(const QHash<int, T> &entries, int removed)
{
    // With row 3 removed, the entry of row 2 stays, that of row 3 is dropped and that of row 5
    // moves to 4.
    QHash<int, T> shifted;
    shifted.reserve(entries.size());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (it.key() < removed)
            shifted.insert(it.key(), it.value());
        else if (it.key() > removed)
            shifted.insert(it.key() - 1, it.value());
    }
    return shifted;
}

void RemoteDbModel::rowChanged(int row)
{
    if (m_columns.isEmpty())
        return;
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1), {});
    bumpRevision();
}

// dataChanged() does not re-evaluate a QML binding that calls cell() or rowState(); a binding that
// also reads revision is re-evaluated when this signal goes out.
void RemoteDbModel::bumpRevision()
{
    ++m_revision;
    emit revisionChanged();
}
