#pragma once

#include "dbrequester.h"
#include "remotedb.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QThread>
#include <QUrl>

struct sqlite3;
class SnapshotWorker;

/// A downloaded snapshot ("point" and "logs" files) answering the workspace's requests as
/// the terminal would, from local SQLite files, on a worker thread of its own so that a
/// long query never stops the window. The files open read-only; writing to them takes a
/// call of its own, and even then nothing reaches a terminal.
class SnapshotDb : public QObject, public DbRequester
{
    Q_OBJECT
    QML_ELEMENT
    /// The workspace (the "remoteDb" context property) that attach() points at the files.
    Q_PROPERTY(QObject *remoteDb READ remoteDbObject WRITE setRemoteDbObject NOTIFY remoteDbChanged)
    Q_PROPERTY(bool opened READ isOpen NOTIFY changed)
    Q_PROPERTY(bool writable READ writable NOTIFY changed)
    /// The workspace's requests go to these files now.
    Q_PROPERTY(bool attached READ attached NOTIFY changed)
    Q_PROPERTY(QString pointFile READ pointFile NOTIFY changed)
    Q_PROPERTY(QString logsFile READ logsFile NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit SnapshotDb(QObject *parent = nullptr);
    ~SnapshotDb() override;

    RemoteDb *remoteDb() const { return m_remoteDb; }
    void setRemoteDb(RemoteDb *db);
    QObject *remoteDbObject() const;
    void setRemoteDbObject(QObject *db);
    bool isOpen() const { return m_open; }
    bool writable() const { return m_writable; }
    bool attached() const;
    QString pointFile() const { return m_paths[0]; }
    QString logsFile() const { return m_paths[1]; }
    QString error() const { return m_error; }

    /// Opens the files read-only; either may be empty (its database then answers with an
    /// error). False, with error set, when a given file cannot be opened as a database.
    Q_INVOKABLE bool open(const QUrl &pointFile, const QUrl &logsFile);
    /// Reopens the files for writing (true) or read-only again (false); a statement still
    /// running is interrupted.
    Q_INVOKABLE bool setWritable(bool writable);
    /// Detaches, fails what is still pending and closes the files.
    Q_INVOKABLE void close();
    /// The workspace sends its requests here / back to the terminal.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();

    bool openFiles(const QString &pointFile, const QString &logsFile);
    /// No time-out: the files always answer, a long query only later.
    void request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs) override;
    bool isReady() const override { return m_open; }

signals:
    void remoteDbChanged();
    void changed();

private:
    void onAnswered(quint64 id, const QJsonObject &reply);
    bool openHandles(bool writable, QString *error);
    void closeHandles();
    void interruptWork();
    void failPending(const QString &text);

    QPointer<RemoteDb> m_remoteDb;
    QString m_paths[2];
    bool m_open = false;
    bool m_writable = false;
    QString m_error;
    quint64 m_nextId = 1;
    QHash<quint64, ReplyCallback> m_pending;

    // The connections are used by the worker while it answers and swapped by the main
    // thread while it waits: m_handlesLock guards both handles.
    QMutex m_handlesLock;
    sqlite3 *m_handles[2] = { nullptr, nullptr };

    QThread m_thread;
    SnapshotWorker *m_worker = nullptr; // lives on m_thread, deleted when it finishes
};
