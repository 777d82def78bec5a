#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

/// What the value window needs to know of a table cell holding a BLOB, which the table
/// model's cell map does not say: whether it is one, and its value as the grid shows it
/// now (an unsaved file's bytes included).
class BlobCells : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit BlobCells(QObject *parent = nullptr);

    /// model: a RemoteDbModel. True when the cell's current value is a BLOB placeholder.
    Q_INVOKABLE bool isBlob(QObject *model, int row, int column) const;
    /// True when the cell holds an unsaved BLOB edit.
    Q_INVOKABLE bool isStaged(QObject *model, int row, int column) const;
    /// Shows the cell's current value (an unsaved edit first) in view, a BlobView, without
    /// the value passing through script, which would turn its map into a script object.
    Q_INVOKABLE void showCurrent(QObject *view, QObject *model, int row, int column) const;
    Q_INVOKABLE static bool fileExists(const QUrl &file);
};
