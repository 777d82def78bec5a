#pragma once

#include "blobpiecereader.h"
#include "remotedb.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

/// One BLOB cell for the value window: a picture (PNG, JPEG, GIF, BMP) with its pixel and
/// byte size, shown through the "dbblob" image provider, or a bounded hex dump; saving the
/// bytes to a file, and staging a file's bytes as the cell's new value in write mode. A
/// BLOB too large to travel in a page is read from the terminal in pieces.
class BlobView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The workspace (the "remoteDb" context property) whose table cells are shown.
    Q_PROPERTY(QObject *workspace READ remoteDbObject WRITE setRemoteDbObject NOTIFY workspaceChanged)
    Q_PROPERTY(qint64 byteSize READ byteSize NOTIFY changed)
    /// Every byte is here (false while a large BLOB is being read, or when it could not be).
    Q_PROPERTY(bool complete READ complete NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString pictureKind READ pictureKind NOTIFY changed)
    Q_PROPERTY(bool isPicture READ isPicture NOTIFY changed)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY changed)
    /// The first HexDumpBytes bytes; "…" on the last line when more follow.
    Q_PROPERTY(QString hexDump READ hexDump NOTIFY changed)
    /// For an Image's source while the bytes are a picture; empty otherwise.
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    static constexpr int HexDumpBytes = 4096;
    static constexpr int PieceBytes = BlobPieceReader::PieceBytes;
    static constexpr int PiecesPerRequest = BlobPieceReader::PiecesPerRequest;
    /// Largest BLOB read from the terminal, and largest file staged as a new value.
    static constexpr qint64 MaxBytes = 32 * 1024 * 1024;
    static constexpr qint64 MaxStagedBytes = 16 * 1024 * 1024;

    explicit BlobView(QObject *parent = nullptr);
    ~BlobView() override;

    RemoteDb *remoteDb() const { return m_remoteDb; }
    void setRemoteDb(RemoteDb *db);
    QObject *remoteDbObject() const;
    void setRemoteDbObject(QObject *db);
    qint64 byteSize() const { return m_size; }
    bool complete() const { return !m_loading && m_error.isEmpty() && m_bytes.size() == m_size; }
    bool loading() const { return m_loading; }
    QString pictureKind() const { return m_kind; }
    bool isPicture() const { return !m_kind.isEmpty(); }
    QSize pictureSize() const { return m_pictureSize; }
    QString hexDump() const { return m_hexDump; }
    QUrl imageSource() const;
    QString error() const { return m_error; }
    QByteArray bytes() const { return m_bytes; }

    /// A cell value as the terminal sent it ({"$blob": Base64} or {"$blob": true, "size": n}).
    Q_INVOKABLE void showValue(const QVariant &value);
    /// A cell of the workspace's open table; a BLOB sent only as its size is read in pieces.
    Q_INVOKABLE void showCell(int row, int column);
    Q_INVOKABLE void clear();
    void setBytes(const QByteArray &bytes);
    /// Writes the bytes to file; an existing file only with overwrite. False with error set.
    Q_INVOKABLE bool saveTo(const QUrl &file, bool overwrite = false);
    /// Stages the file's bytes as the new value of a table cell (write mode only); saved
    /// with the other edits.
    Q_INVOKABLE bool stageFile(int row, int column, const QUrl &file);

signals:
    void workspaceChanged();
    void changed();

private:
    void setError(const QString &text);
    void updateDerived();

    QPointer<RemoteDb> m_remoteDb;
    QByteArray m_bytes;
    qint64 m_size = 0;
    bool m_loading = false;
    QString m_kind;
    QSize m_pictureSize;
    QString m_hexDump;
    QString m_imageId;
    QString m_error;
    // The piece reads of the cell being fetched.
    BlobPieceReader m_reader;
};
