#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QString>

/// Pictures held in BLOBs for QML's Image ("image://dbblob/<id>"), decoded on Qt's thread
/// pool so that a large one never stops the window, and scaled down past a pixel cap.
/// BlobView puts the bytes here; start-up registers one provider under ProviderId.
class BlobImageProvider : public QQuickAsyncImageProvider
{
public:
    static constexpr const char *ProviderId = "dbblob";
    /// Pictures with more pixels are decoded scaled down to about this many.
    static constexpr qint64 MaxDecodedPixels = 16 * 1024 * 1024;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    /// Keeps bytes under a new id for the provider; the id is given back.
    static QString store(const QByteArray &bytes);
    static void release(const QString &id);
    static QByteArray bytes(const QString &id);

    /// Decodes bytes as the provider does (any thread).
    static QImage decode(const QByteArray &bytes, const QSize &requestedSize);

private:
    static QMutex s_lock; // guards s_store and s_nextId
    static QHash<QString, QByteArray> s_store;
    static quint64 s_nextId;
};
