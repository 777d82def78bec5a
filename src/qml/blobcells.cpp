/*
 * Answers questions about one cell of a RemoteDbModel, in which an object holding the "$blob" key
 * stands for a BLOB. isBlob() and showCurrent() go through currentValue(), which puts a row's edit
 * before the loaded value, while isStaged() looks at the edits alone.
 */
#include "blobcells.h"

#include "blobview.h"
#include "remotedbmodel.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

namespace {

const QLatin1String BlobKey("$blob");

QJsonValue currentValue(QObject *object, int row, int column)
{
    auto *model = qobject_cast<RemoteDbModel *>(object);
    // Undefined makes isBlob() false and reaches the view as an invalid variant.
    if (!model || row < 0 || row >= model->rows() || column < 0 || column >= model->columns().size())
        return QJsonValue(QJsonValue::Undefined);
    const QString name = model->columns().at(column);
    const QJsonObject edits = model->rowEdits(row);
    // Tested by key, not by value, so an edit to null still hides the loaded value.
    if (edits.contains(name))
        return edits.value(name);
    return model->loadedValue(row, name);
}

} // namespace

BlobCells::BlobCells(QObject *parent)
    : QObject(parent)
{
}

bool BlobCells::isBlob(QObject *model, int row, int column) const
{
    const QJsonValue value = currentValue(model, row, column);
    return value.isObject() && value.toObject().contains(BlobKey);
}

bool BlobCells::isStaged(QObject *object, int row, int column) const
{
    auto *model = qobject_cast<RemoteDbModel *>(object);
    if (!model || row < 0 || row >= model->rows() || column < 0 || column >= model->columns().size())
        return false;
    // A column without an edit gives Undefined here, which is not an object.
    const QJsonValue edit = model->rowEdits(row).value(model->columns().at(column));
    return edit.isObject() && edit.toObject().contains(BlobKey);
}

void BlobCells::showCurrent(QObject *view, QObject *model, int row, int column) const
{
    if (auto *blobView = qobject_cast<BlobView *>(view))
        blobView->showValue(currentValue(model, row, column).toVariant());
}

bool BlobCells::fileExists(const QUrl &file)
{
    return file.isLocalFile() && QFileInfo::exists(file.toLocalFile());
}
