#pragma once

// The files a terminal announces in the downloader's fuzz target, and their contents, so
// that the target and the seed generator agree on every byte.

#include "datawire.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

struct AnnouncedFile
{
    quint32 transferId;
    QString name;
    QByteArray content;
};

/// Two chunks, one chunk with a directory in its name, and an empty file.
inline const QList<AnnouncedFile> &announcedFiles()
{
    static const QList<AnnouncedFile> files = [] {
        QByteArray big(ChunkDataSize + 1000, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 % 251);
        return QList<AnnouncedFile> {
            { 1, QStringLiteral("point.db"), big },
            { 2, QStringLiteral("/data/kordex/logs.db"), QByteArray("SQLite format 3\0 and a little more", 34) },
            { 3, QStringLiteral("empty.db"), QByteArray() },
        };
    }();
    return files;
}

inline qint64 chunkCount(const AnnouncedFile &file)
{
    return (file.content.size() + ChunkDataSize - 1) / ChunkDataSize;
}

/// The reply to the snapshot request with the given id.
inline QString snapshotReply(quint32 id)
{
    QJsonArray files;
    for (const AnnouncedFile &file : announcedFiles()) {
        files.append(QJsonObject {
            { QStringLiteral("transferId"), qint64(file.transferId) },
            { QStringLiteral("name"), file.name },
            { QStringLiteral("size"), qint64(file.content.size()) },
            { QStringLiteral("chunks"), chunkCount(file) },
            { QStringLiteral("sha256"),
                QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex()) },
        });
    }
    const QJsonObject reply {
        { QStringLiteral("id"), qint64(id) },
        { QStringLiteral("ok"), true },
        { QStringLiteral("files"), files },
    };
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

/// The chunk frame a well-behaved terminal sends for chunk index of file.
inline QByteArray chunkOf(const AnnouncedFile &file, quint32 index)
{
    return buildChunkFrame(
        file.transferId, index, compressChunk(file.content.mid(qsizetype(index) * ChunkDataSize, ChunkDataSize)));
}
