/*
 * Follows one row of a model through a persistent index and tells listeners when its number
 * changes or the row goes. The index holds the truth, while m_lastRow is only the number last
 * announced. Every connected model signal ends in update, which compares the two.
 */
#include "recordhandle.h"

RecordHandle::RecordHandle(QObject *parent)
    : QObject(parent)
{
}

void RecordHandle::setModel(QAbstractItemModel *model)
{
    if (model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    // Done while m_model is still the old model, so rowChanged goes out before modelChanged.
    release();
    m_model = model;
    if (m_model) {
        // The persistent index has already moved (or gone) when these arrive.
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RecordHandle::update);
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &RecordHandle::update);
        connect(m_model, &QAbstractItemModel::rowsMoved, this, &RecordHandle::update);
        connect(m_model, &QAbstractItemModel::columnsRemoved, this, &RecordHandle::update);
        connect(m_model, &QAbstractItemModel::layoutChanged, this, &RecordHandle::update);
        connect(m_model, &QAbstractItemModel::modelReset, this, &RecordHandle::update);
    }
    emit modelChanged();
}

int RecordHandle::row() const
{
    if (m_lastRow < 0 || !m_index.isValid())
        return -1;
    return m_index.row();
}

void RecordHandle::hold(int row)
{
    const bool inside = m_model && row >= 0 && row < m_model->rowCount() && m_model->columnCount() > 0;
    m_index = inside ? QPersistentModelIndex(m_model->index(row, 0)) : QPersistentModelIndex();
    const int before = m_lastRow;
    m_lastRow = m_index.isValid() ? m_index.row() : -1;
    if (m_lastRow != before)
        emit rowChanged();
}

void RecordHandle::release()
{
    m_index = QPersistentModelIndex();
    if (m_lastRow == -1)
        return;
    m_lastRow = -1;
    emit rowChanged();
}

void RecordHandle::update()
{
    if (m_lastRow < 0)
        return;
    // Holding row 5, a removal of row 2 gives 4 and rowChanged alone; a removal of row 5 gives -1,
    // then rowChanged and lost. With m_lastRow at -1, later model signals stop at the check above.
    const int now = m_index.isValid() ? m_index.row() : -1;
    if (now == m_lastRow)
        return;
    m_lastRow = now;
    if (now < 0)
        m_index = QPersistentModelIndex();
    emit rowChanged();
    if (now < 0)
        emit lost();
}
