/*
 * Serves pictures to QML from a process-wide map of byte arrays keyed by a running number. A
 * caller stores bytes and gets an id, the engine asks for that id, and a response object decodes
 * the bytes on a pool thread and signals when it is done. The map may be reached from several
 * threads, so each access takes the lock, while decoding runs outside it.
 */
#include "blobimageprovider.h"

#include "blobbytes.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>

#include <cmath>

QMutex BlobImageProvider::s_lock;
QHash<QString, QByteArray> BlobImageProvider::s_store;
quint64 BlobImageProvider::s_nextId = 1;

namespace {

class BlobImageResponse : public QQuickImageResponse, public QRunnable
{
public:
    BlobImageResponse(QByteArray bytes, const QSize &requestedSize)
        : m_bytes(std::move(bytes))
        , m_requestedSize(requestedSize)
    {
        setAutoDelete(false); // the engine deletes the response
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override { return m_image.isNull() ? QStringLiteral("not a picture") : QString(); }

    void run() override
    {
        m_image = BlobImageProvider::decode(m_bytes, m_requestedSize);
        m_bytes.clear();
        // Comes after m_image is set, because the engine asks for the texture or the error once it
        // hears this signal.
        emit finished();
    }

private:
    QByteArray m_bytes;
    QSize m_requestedSize;
    QImage m_image;
};

} // namespace

QQuickImageResponse *BlobImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The bytes are taken here, so releasing the id later does not disturb a decode already
    // queued.
    auto *response = new BlobImageResponse(bytes(id), requestedSize);
    QThreadPool::globalInstance()->start(response);
    return response;
}

QString BlobImageProvider::store(const QByteArray &bytes)
{
    QMutexLocker locker(&s_lock);
    const QString id = QString::number(s_nextId++);
    s_store.insert(id, bytes);
    return id;
}

void BlobImageProvider::release(const QString &id)
{
    QMutexLocker locker(&s_lock);
    s_store.remove(id);
}

QByteArray BlobImageProvider::bytes(const QString &id)
{
    QMutexLocker locker(&s_lock);
    // An unknown or released id gives an empty array, which decode turns into a null image and the
    // response into an error text.
    return s_store.value(id);
}

QImage BlobImageProvider::decode(const QByteArray &bytes, const QSize &requestedSize)
{
    const QString kind = BlobInspect::pictureKind(bytes);
    if (kind.isEmpty())
        return {};
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind.toLatin1());
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return {};
    // Fits the request without enlarging: 4000x3000 asked for at 800x800 becomes 800x600, while
    // 100x50 stays as it is. A request with a zero side means full size.
    QSize target = requestedSize.isValid() && !requestedSize.isEmpty()
        ? full.scaled(requestedSize, Qt::KeepAspectRatio).boundedTo(full)
        : full;
    // A picture that claims a huge size is decoded small, not allocated whole.
    const qint64 pixels = qint64(target.width()) * target.height();
    if (pixels > MaxDecodedPixels) {
        // Each side shrinks by the square root of the excess: 8192x8192 has four times the allowed
        // pixels, so the factor is 0.5 and the result 4096x4096.
        const double factor = std::sqrt(double(MaxDecodedPixels) / double(pixels));
        target = QSize(qMax(1, int(target.width() * factor)), qMax(1, int(target.height() * factor)));
    }
    if (target != full)
        reader.setScaledSize(target);
    return reader.read();
}
