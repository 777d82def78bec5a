#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQmlEngine>

/// One record of a table model, held while a question, an editor or a window is open on
/// it. Row numbers move when a row above is removed, and a reload puts other records
/// under the same numbers; the model's own persistent index follows both, so whatever
/// acts on the record later reads `row` then, not the number it was opened with.
class RecordHandle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    /// Where the record is now; -1 while none is held or after it went.
    Q_PROPERTY(int row READ row NOTIFY rowChanged)

public:
    explicit RecordHandle(QObject *parent = nullptr);

    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    /// Read from the persistent index itself, so that whoever hears of a removal before
    /// this handle does already reads where the record went.
    int row() const;

    /// Starts following the record now at that row; a row outside the model holds nothing.
    Q_INVOKABLE void hold(int row);
    Q_INVOKABLE void release();

signals:
    void modelChanged();
    void rowChanged();
    /// The record held was removed, or the model's rows were replaced; emitted once.
    void lost();

private:
    void update();

    QPointer<QAbstractItemModel> m_model;
    QPersistentModelIndex m_index;
    int m_lastRow = -1;
};
