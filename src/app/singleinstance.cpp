#include "singleinstance.h"

#include "applog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

// A code or a link is far shorter; whatever is longer is not from a start of ours.
constexpr qsizetype MaxLineLength = 4096;
// A peer that connects and says nothing is dropped after this long.
constexpr int ReadTimeoutMs = 3000;

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

QString SingleInstance::serverName()
{
#ifdef Q_OS_UNIX
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("kordex-receiver"));
#endif
    // A named pipe of Windows lives in one namespace for all users: the user's name in it
    // keeps the users apart, and the server's access option keeps others out of it.
    const QByteArray user = QCryptographicHash::hash(userName().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("kordex-receiver-") + QString::fromLatin1(user);
}

bool SingleInstance::handOver(const QByteArray &line, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running receiver answers once it has the whole line, so that this start does not
    // end before its request is safe.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen()
{
    const QString name = serverName();
    // Another receiver may be there after all (a replay does not hand over, and two starts
    // may race). Qt's listen with access options replaces whatever socket has the name, so
    // it must only run where nobody answers: the socket is then one left behind.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000)) {
            qCInfo(lcApp) << "another receiver already listens at" << name;
            return false;
        }
    }
    if (m_server.listen(name))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        if (m_server.listen(name))
            return true;
    }
    qCInfo(lcApp) << "second starts cannot reach this receiver:" << m_server.errorString();
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        connect(timer, &QTimer::timeout, socket, drop);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, drop] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxLineLength)
                    drop();
                return;
            }
            const QByteArray line = socket->readLine();
            if (line.size() > MaxLineLength) {
                drop();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
            socket->disconnect(this);
            deliver(line.chopped(1));
        });
        timer->start(ReadTimeoutMs);
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    }
}

void SingleInstance::startDelivering()
{
    m_delivering = true;
    const QList<QByteArray> pending = std::exchange(m_pending, {});
    for (const QByteArray &line : pending)
        Q_EMIT lineReceived(line);
}

void SingleInstance::deliver(const QByteArray &line)
{
    if (m_delivering)
        Q_EMIT lineReceived(line);
    else if (m_pending.size() < 16)
        m_pending << line;
}
