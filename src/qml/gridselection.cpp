/*
 * Builds a rectangular block on top of a saved selection and applies both in one step. Each
 * select() starts from the base it is given, not from the previous result, so repeated calls with
 * the same snapshot() let the block shrink as well as grow.
 */
#include "gridselection.h"

#include <QAbstractItemModel>
#include <QItemSelection>

GridSelection::GridSelection(QObject *parent)
    : QObject(parent)
{
}

QVariant GridSelection::snapshot(QItemSelectionModel *model) const
{
    if (!model)
        return {};
    return QVariant::fromValue(model->selection());
}

void GridSelection::select(
    QItemSelectionModel *model, const QVariant &base, const QModelIndex &from, const QModelIndex &to) const
{
    if (!model || !model->model() || !from.isValid() || !to.isValid() || from.model() != model->model()
        || to.model() != model->model())
        return;
    // A variant without a selection converts to an empty one, leaving just the block.
    QItemSelection selection = base.value<QItemSelection>();
    const QAbstractItemModel *items = model->model();
    const QModelIndex topLeft = items->index(qMin(from.row(), to.row()), qMin(from.column(), to.column()));
    const QModelIndex bottomRight = items->index(qMax(from.row(), to.row()), qMax(from.column(), to.column()));
    selection.merge(QItemSelection(topLeft, bottomRight), QItemSelectionModel::Select);
    // Replacing is right because the base is already merged in.
    model->select(selection, QItemSelectionModel::ClearAndSelect);
}
