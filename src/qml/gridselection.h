#pragma once

#include <QItemSelectionModel>
#include <QModelIndex>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

/// Rectangle selections for the grids. The QML TableView of this Qt generation offers a
/// selection model but no way to select a block of cells from QML in one step, and a
/// cell-by-cell loop would emit one selection change per cell.
class GridSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit GridSelection(QObject *parent = nullptr);

    /// The current selection, to be handed back to select() as its base.
    Q_INVOKABLE QVariant snapshot(QItemSelectionModel *model) const;
    /// Makes the selection base (a snapshot, or nothing) plus the block spanned by the two
    /// cells, whatever their order.
    Q_INVOKABLE void select(
        QItemSelectionModel *model, const QVariant &base, const QModelIndex &from, const QModelIndex &to) const;
};
