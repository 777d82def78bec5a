/*
 * Holds the bytes of one value together with what is shown about them: kind, pixel size, hex dump
 * and image id. The bytes come whole from a value or a file, or batch by batch from the piece
 * reader, and updateDerived then recomputes the rest and signals the change. Saving requires a
 * complete value: nothing loading, no error, and as many bytes as stated. The stored picture
 * belongs to this object, which releases it when the content changes or the object is destroyed.
 */
#include "blobview.h"

#include "blobbytes.h"
#include "blobimageprovider.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QString BlobKey = QStringLiteral("$blob");

} // namespace

BlobView::BlobView(QObject *parent)
    : QObject(parent)
{
}

BlobView::~BlobView()
{
    if (!m_imageId.isEmpty())
        BlobImageProvider::release(m_imageId);
}

void BlobView::setRemoteDb(RemoteDb *db)
{
    if (db == m_remoteDb)
        return;
    m_remoteDb = db;
    emit workspaceChanged();
}

QObject *BlobView::remoteDbObject() const
{
    return m_remoteDb;
}

void BlobView::setRemoteDbObject(QObject *db)
{
    // An object of another type casts to null and so unsets the workspace.
    setRemoteDb(qobject_cast<RemoteDb *>(db));
}

QUrl BlobView::imageSource() const
{
    if (m_imageId.isEmpty())
        return {};
    // Each store gives a new id, so the URL changes with the content and an Image does not go on
    // showing a cached picture.
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(BlobImageProvider::ProviderId), m_imageId));
}

void BlobView::clear()
{
    // Comes first, so that no late piece is appended to the content that follows.
    m_reader.cancel();
    m_bytes.clear();
    m_size = 0;
    m_loading = false;
    m_error.clear();
    updateDerived();
}

void BlobView::setBytes(const QByteArray &bytes)
{
    // Also stops a read under way. Listeners hear of the change twice, once for the emptied view
    // and once for the new bytes.
    clear();
    m_bytes = bytes;
    m_size = bytes.size();
    updateDerived();
}

void BlobView::updateDerived()
{
    if (!m_imageId.isEmpty())
        BlobImageProvider::release(m_imageId);
    m_imageId.clear();
    m_kind.clear();
    m_pictureSize = QSize();
    // Only whole bytes are a picture; a part would decode to a broken one.
    if (!m_loading && m_bytes.size() == m_size) {
        // An empty value gets here too, with 0 bytes of 0, and simply has no kind.
        m_kind = BlobInspect::pictureKind(m_bytes);
        if (!m_kind.isEmpty()) {
            m_pictureSize = BlobInspect::pictureSize(m_bytes);
            m_imageId = BlobImageProvider::store(m_bytes);
        }
    }
    // Made from partial bytes as well, so after a failed read the part that arrived can still be
    // seen.
    m_hexDump = BlobInspect::hexDump(m_bytes, HexDumpBytes);
    emit changed();
}

// Leaves m_bytes and m_size alone. Callers that want an empty view call clear first, which would
// otherwise wipe the message.
void BlobView::setError(const QString &text)
{
    m_loading = false;
    m_error = text;
    updateDerived();
}

void BlobView::showValue(const QVariant &value)
{
    // A JavaScript object arrives wrapped, not as a map.
    const QJsonValue json = QJsonValue::fromVariant(
        value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value);
    const QJsonValue blob = json.toObject().value(BlobKey);
    if (blob.isString()) {
        setBytes(QByteArray::fromBase64(blob.toString().toLatin1()));
        return;
    }
    clear();
    // Set after clear, which zeroes it. With no bytes held, a size above zero keeps the value from
    // counting as whole.
    m_size = json.toObject().value(QStringLiteral("size")).toInteger();
    setError(QCoreApplication::translate("BlobView", "BLOB передан только размером"));
}

void BlobView::showCell(int row, int column)
{
    clear();
    if (!m_remoteDb)
        return;
    RemoteDbModel *model = m_remoteDb->tableModel();
    if (row < 0 || row >= model->rowCount() || column < 0 || column >= model->columnCount())
        return;
    const QString name = model->columns().at(column);
    const QJsonValue value = model->loadedValue(row, name);
    const QJsonObject blob = value.toObject();
    // Only a BLOB sent as its size goes on to the piece reads; the rest can be shown from what the
    // page already holds.
    if (!blob.contains(BlobKey) || blob.value(BlobKey).isString()) {
        showValue(value.toVariant());
        return;
    }
    m_size = blob.value(QStringLiteral("size")).toInteger();
    if (m_size <= 0 || m_size > MaxBytes) {
        setError(QCoreApplication::translate("BlobView", "BLOB слишком велик для просмотра: %1 байт").arg(m_size));
        return;
    }
    const QJsonObject key = model->rowKey(row);
    QJsonArray keyValues;
    QStringList keyColumns;
    // Both lists grow in the same step, so value i belongs to column i, as the numbered parameters
    // of the piece query require.
    for (auto it = key.begin(); it != key.end(); ++it) {
        keyColumns << it.key();
        keyValues.append(it.value());
    }
    if (keyColumns.isEmpty()) {
        setError(QCoreApplication::translate("BlobView", "У строки нет ключа"));
        return;
    }
    m_bytes.reserve(m_size);
    // Must be set before start, whose callbacks may run before it returns; set afterwards, it
    // would undo the finished state.
    m_loading = true;
    updateDerived();
    // The callbacks capture this, and the reader that keeps them is a member, so they go when the
    // view does.
    m_reader.start(
        m_remoteDb->requester(), m_remoteDb->db(), m_remoteDb->table(), name, keyColumns, keyValues, m_size,
        [this](const QByteArray &bytes) {
            m_bytes += bytes;
            // The last batch sends no signal here, because the end callback follows at once with
            // the full update. For 3000000 bytes the signal comes at 1024000 and 2048000.
            if (m_bytes.size() < m_size)
                emit changed();
            return true;
        },
        [this](const QString &error) {
            if (!error.isEmpty()) {
                setError(error);
                return;
            }
            m_loading = false;
            updateDerived();
        });
}

bool BlobView::saveTo(const QUrl &file, bool overwrite)
{
    const QString path = file.toLocalFile();
    // complete() also wants an empty error, so without this the message of one failed save would
    // block every retry. The size test keeps the error of a read that stopped short.
    if (m_bytes.size() == m_size && !m_loading)
        m_error.clear(); // what an earlier save said
    if (path.isEmpty() || !complete()) {
        m_error = path.isEmpty() ? QCoreApplication::translate("BlobView", "Не выбран файл")
                                 : QCoreApplication::translate("BlobView", "BLOB прочитан не полностью");
        emit changed();
        return false;
    }
    if (QFileInfo::exists(path) && !overwrite) {
        m_error = QCoreApplication::translate("BlobView", "Файл %1 уже существует").arg(QFileInfo(path).fileName());
        emit changed();
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(m_bytes) != m_bytes.size() || !out.commit()) {
        m_error = QCoreApplication::translate("BlobView", "Не удалось записать файл %1: %2")
                      .arg(QFileInfo(path).fileName(), out.errorString());
        emit changed();
        return false;
    }
    return true;
}

bool BlobView::stageFile(int row, int column, const QUrl &file)
{
    // Refused without an error text, unlike the failures below.
    if (!m_remoteDb || !m_remoteDb->writeMode())
        return false;
    QFile in(file.toLocalFile());
    if (!in.open(QIODevice::ReadOnly)) {
        setError(QCoreApplication::translate("BlobView", "Не удалось открыть файл: %1").arg(in.errorString()));
        return false;
    }
    // Tested before reading, so that an oversized file is not loaded into memory; exactly 16 MB
    // still passes.
    if (in.size() > MaxStagedBytes) {
        setError(QCoreApplication::translate("BlobView", "Файл больше %1 МБ").arg(MaxStagedBytes / (1024 * 1024)));
        return false;
    }
    const QByteArray bytes = in.readAll();
    // The model decides whether the cell may change. The view takes the new bytes only after that,
    // so a refusal leaves the earlier ones in place.
    if (!m_remoteDb->tableModel()->stageBlob(row, column, bytes)) {
        setError(QCoreApplication::translate("BlobView", "Ячейку нельзя изменить"));
        return false;
    }
    setBytes(bytes);
    return true;
}
