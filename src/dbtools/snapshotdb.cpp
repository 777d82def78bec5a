#include "snapshotdb.h"

#include "sqlitereplies.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>

#include <sqlite3.h>

/// Answers one request at a time on the snapshot's thread.
class SnapshotWorker : public QObject
{
    Q_OBJECT

public:
    SnapshotWorker(QMutex *lock, sqlite3 **handles, std::atomic<bool> *swapping, std::atomic<quint64> *epoch)
        : m_lock(lock)
        , m_handles(handles)
        , m_swapping(swapping)
        , m_epoch(epoch)
    {
    }

public slots:
    void answer(quint64 id, const QString &op, const QJsonObject &request, quint64 epoch)
    {
        QJsonObject reply;
        for (;;) {
            // Requests of files since closed were answered with an error already.
            if (epoch != m_epoch->load())
                return;
            // The main thread is replacing the handles: it must get the lock before the next
            // statement starts, or it would wait for that statement to end.
            while (m_swapping->load())
                QThread::yieldCurrentThread();
            QMutexLocker locker(m_lock);
            if (m_swapping->load())
                continue;
            reply = compute(op, request);
            break;
        }
        emit answered(id, reply);
    }

signals:
    void answered(quint64 id, const QJsonObject &reply);

private:
    // The same reading of a request as the terminal's, so the same request gets the same reply.
    QJsonObject compute(const QString &op, const QJsonObject &request)
    {
        const QString db = request.value(QStringLiteral("db")).toString();
        const int index = db == QLatin1String("point") ? 0 : db == QLatin1String("logs") ? 1 : -1;
        sqlite3 *h = index < 0 ? nullptr : m_handles[index];
        if (!h)
            return SqliteReplies::failure(QStringLiteral("unknown database: %1").arg(db));
        const QString table = request.value(QStringLiteral("table")).toString();
        const QJsonArray params = request.value(QStringLiteral("params")).toArray();
        if (op == QLatin1String("db.tables"))
            return SqliteReplies::tables(h);
        if (op == QLatin1String("db.schema"))
            return SqliteReplies::schema(h, table);
        if (op == QLatin1String("db.query"))
            return SqliteReplies::query(h, request.value(QStringLiteral("sql")).toString(), params,
                request.value(QStringLiteral("limit")).toInt(), request.value(QStringLiteral("offset")).toInt());
        if (op == QLatin1String("db.exec"))
            return SqliteReplies::exec(h, request.value(QStringLiteral("sql")).toString(), params);
        if (op == QLatin1String("db.updateRow"))
            return SqliteReplies::updateRow(h, table, request.value(QStringLiteral("pk")).toObject(),
                request.value(QStringLiteral("values")).toObject(),
                request.value(QStringLiteral("sync")).toBool() && index == 0);
        if (op == QLatin1String("db.deleteRow"))
            return SqliteReplies::deleteRow(h, table, request.value(QStringLiteral("pk")).toObject());
        // A snapshot has no terminal behind it to upload or send anything.
        return SqliteReplies::failure(QCoreApplication::translate("SnapshotDb", "Недоступно для снимка БД"));
    }

    QMutex *m_lock;
    sqlite3 **m_handles;
    std::atomic<bool> *m_swapping;
    std::atomic<quint64> *m_epoch;
};

SnapshotDb::SnapshotDb(QObject *parent)
    : QObject(parent)
{
    m_worker = new SnapshotWorker(&m_handlesLock, m_handles, &m_swapping, &m_epoch); // deleted when the thread finishes
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &SnapshotWorker::answered, this, &SnapshotDb::onAnswered, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("snapshotdb"));
    m_thread.start();
}

SnapshotDb::~SnapshotDb()
{
    detach();
    ++m_epoch;
    interruptWork();
    m_thread.quit();
    m_thread.wait();
    // Callbacks still pending are dropped with their owner, as the channel does.
    m_pending.clear();
    closeHandles();
}

void SnapshotDb::setRemoteDb(RemoteDb *db)
{
    if (db == m_remoteDb)
        return;
    detach();
    m_remoteDb = db;
    emit workspaceChanged();
}

QObject *SnapshotDb::remoteDbObject() const
{
    return m_remoteDb;
}

void SnapshotDb::setRemoteDbObject(QObject *db)
{
    setRemoteDb(qobject_cast<RemoteDb *>(db));
}

bool SnapshotDb::attached() const
{
    return m_remoteDb && m_remoteDb->requester() == this;
}

bool SnapshotDb::open(const QUrl &pointFile, const QUrl &logsFile)
{
    return openFiles(pointFile.toLocalFile(), logsFile.toLocalFile());
}

bool SnapshotDb::openFiles(const QString &pointFile, const QString &logsFile)
{
    close();
    m_paths[0] = pointFile;
    m_paths[1] = logsFile;
    QString error;
    m_open = openHandles(false, &error);
    m_error = error;
    if (!m_open) {
        m_paths[0].clear();
        m_paths[1].clear();
    }
    emit changed();
    return m_open;
}

void SnapshotDb::interruptWork()
{
    // Only this thread replaces the handles, so they stay valid here; SQLite allows the
    // interrupt from any thread, and the statement running on the worker ends at once.
    for (sqlite3 *h : m_handles) {
        if (h)
            sqlite3_interrupt(h);
    }
}

bool SnapshotDb::openHandles(bool writable, QString *error)
{
    m_swapping = true;
    interruptWork();
    QMutexLocker locker(&m_handlesLock);
    const auto done = qScopeGuard([this] { m_swapping = false; });
    for (sqlite3 *&h : m_handles) {
        sqlite3_close(h);
        h = nullptr;
    }
    if (m_paths[0].isEmpty() && m_paths[1].isEmpty()) {
        *error = QCoreApplication::translate("SnapshotDb", "Не выбран файл БД");
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (m_paths[i].isEmpty())
            continue;
        if (!QFileInfo(m_paths[i]).isFile()) {
            *error = QCoreApplication::translate("SnapshotDb", "Файл не найден: %1").arg(m_paths[i]);
            break;
        }
        // A URI names the file so that "mode" applies; every character that a URI reads
        // specially is escaped, so a file name cannot add parameters of its own.
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(QFileInfo(m_paths[i]).absoluteFilePath(), "/")
            + (writable ? "?mode=rw" : "?mode=ro");
        sqlite3 *h = nullptr;
        const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI;
        if (sqlite3_open_v2(uri.constData(), &h, flags, nullptr) != SQLITE_OK) {
            *error = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
            sqlite3_close(h);
            break;
        }
        sqlite3_busy_timeout(h, 2000);
        // Not a database at all shows here, not at the first page.
        char *message = nullptr;
        const QByteArray setup = writable ? "SELECT count(*) FROM sqlite_schema"
                                          : "PRAGMA query_only = 1; SELECT count(*) FROM sqlite_schema";
        if (sqlite3_exec(h, setup.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            *error = QStringLiteral("%1: %2").arg(QFileInfo(m_paths[i]).fileName(), QString::fromUtf8(message));
            sqlite3_free(message);
            sqlite3_close(h);
            break;
        }
        // sqlite3_interrupt() is lost when the worker has taken the lock but not yet started
        // its statement; this check runs inside every statement, so a handle swap waiting for
        // the lock ends the statement within a few thousand steps however late it started.
        // Set after the check above, which runs while the swap flag is still up.
        sqlite3_progress_handler(
            h, 1000, [](void *swapping) { return static_cast<std::atomic<bool> *>(swapping)->load() ? 1 : 0; },
            &m_swapping);
        m_handles[i] = h;
    }
    if (!error->isEmpty()) {
        for (sqlite3 *&h : m_handles) {
            sqlite3_close(h);
            h = nullptr;
        }
        return false;
    }
    m_writable = writable;
    return true;
}

bool SnapshotDb::setWritable(bool writable)
{
    if (!m_open || writable == m_writable)
        return m_open;
    QString error;
    // A statement running on the worker is interrupted (its reply says so) rather than waited for.
    if (!openHandles(writable, &error)) {
        m_error = error;
        // Back to reading, which worked before.
        QString again;
        m_open = openHandles(false, &again);
        emit changed();
        return false;
    }
    m_error.clear();
    emit changed();
    return true;
}

void SnapshotDb::closeHandles()
{
    m_swapping = true;
    interruptWork();
    QMutexLocker locker(&m_handlesLock);
    const auto done = qScopeGuard([this] { m_swapping = false; });
    for (sqlite3 *&h : m_handles) {
        sqlite3_close(h);
        h = nullptr;
    }
}

void SnapshotDb::close()
{
    ++m_epoch; // before the interrupt, so that nothing queued starts afterwards
    detach();
    failPending(QCoreApplication::translate("SnapshotDb", "Снимок БД закрыт"));
    closeHandles();
    const bool wasOpen = m_open || m_writable || !m_paths[0].isEmpty() || !m_paths[1].isEmpty();
    m_open = false;
    m_writable = false;
    m_paths[0].clear();
    m_paths[1].clear();
    if (wasOpen)
        emit changed();
}

void SnapshotDb::attach()
{
    if (!m_remoteDb || !m_open || attached())
        return;
    m_remoteDb->useRequester(this);
    emit changed();
}

void SnapshotDb::detach()
{
    if (!attached())
        return;
    m_remoteDb->useRequester(nullptr);
    emit changed();
}

void SnapshotDb::request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    if (!m_open) {
        callback(SqliteReplies::failure(QCoreApplication::translate("SnapshotDb", "Снимок БД не открыт")));
        return;
    }
    const quint64 id = m_nextId++;
    m_pending.insert(id, std::move(callback));
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, id, op, payload, epoch = m_epoch.load()] { worker->answer(id, op, payload, epoch); },
        Qt::QueuedConnection);
}

void SnapshotDb::onAnswered(quint64 id, const QJsonObject &reply)
{
    // Taken out first: the callback may send the next request.
    const ReplyCallback callback = m_pending.take(id);
    if (callback)
        callback(reply);
}

void SnapshotDb::failPending(const QString &text)
{
    const QList<quint64> ids = m_pending.keys();
    for (const quint64 id : ids)
        onAnswered(id, SqliteReplies::failure(text));
}

#include "snapshotdb.moc"
