#pragma once

// A real mosquitto broker for tests and benchmarks: started on a free loopback port with a
// configuration written to a scratch directory, stopped and restarted on the same port,
// optionally with a password file or a TLS listener whose certificates are made with
// openssl at run time.

#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

class MosquittoBroker
{
public:
    MosquittoBroker() = default;
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    /// Only these user names and passwords are let in.
    bool requirePassword(const QString &user, const QString &password)
    {
        m_passwordFile = m_dir.filePath(QStringLiteral("passwd"));
        QFile::remove(m_passwordFile);
        return run(QStringLiteral("mosquitto_passwd"),
            { QStringLiteral("-b"), QStringLiteral("-c"), m_passwordFile, user, password });
    }

    /// Access rules in mosquitto's ACL file syntax, for the users of requirePassword().
    bool setAcl(const QByteArray &rules)
    {
        QFile file(path("acl"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(rules);
        m_acl = true;
        return true;
    }

    /// Serves TLS with a certificate for the given subject names (by default 127.0.0.1 and
    /// localhost) issued by a fresh test CA, whose certificate caFile() names.
    bool useTls(const QByteArray &names = "DNS:localhost,IP:127.0.0.1")
    {
        const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
        QFile file(ext);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("subjectAltName=" + names + "\n");
        file.close();
        const QStringList ec { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
        m_tls = run(QStringLiteral("openssl"),
                    QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
                        + QStringList { QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                            path("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Test CA") })
            && run(QStringLiteral("openssl"),
                QStringList { QStringLiteral("req") } + ec
                    + QStringList { QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                        path("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost") })
            && run(QStringLiteral("openssl"),
                { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                    QStringLiteral("-CA"), path("ca.crt"), QStringLiteral("-CAkey"), path("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path("server.crt"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext });
        return m_tls;
    }
    QString caFile() const { return path("ca.crt"); }

    /// Starts on the port of an earlier start, or on a free one the first time.
    bool start()
    {
        if (m_process.state() != QProcess::NotRunning)
            return true;
        if (m_port == 0 && !pickPort())
            return false;
        if (!writeConfig())
            return false;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), { QStringLiteral("-c"), path("mosquitto.conf") });
        if (!m_process.waitForStarted(TestWait::Timeout))
            return false;
        for (int waited = 0; waited < TestWait::Timeout; waited += 20) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(20);
        }
        m_log += m_process.readAll();
        qWarning("mosquitto did not start: %s", m_log.constData());
        return false;
    }

    /// Terminates the broker; its clients see their connections closed.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(TestWait::Timeout)) {
            m_process.kill();
            m_process.waitForFinished(TestWait::Timeout);
        }
        m_log += m_process.readAll();
    }

    /// Publishes every (topic, payload) at QoS 0 over one connection written by hand, as a
    /// peer without any client library's limits would, retained when asked, then says
    /// goodbye. The broker handles a connection's packets in order, so all are stored once
    /// the goodbye has been read. False if the broker did not take the connection or did
    /// not close it after the goodbye.
    static bool publishRaw(quint16 port, const QList<QPair<QString, QByteArray>> &messages, bool retain = false)
    {
        auto packet = [](char type, const QByteArray &body) {
            QByteArray bytes(1, type);
            qsizetype length = body.size();
            do { // remaining length, seven bits at a time
                char digit = char(length % 128);
                length /= 128;
                if (length > 0)
                    digit = char(digit | 0x80);
                bytes += digit;
            } while (length > 0);
            return bytes + body;
        };
        auto string = [](const QByteArray &text) {
            return QByteArray(1, char(text.size() >> 8)) + char(text.size() & 0xff) + text;
        };
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(TestWait::Timeout))
            return false;
        // CONNECT: protocol name and level 4, clean session, keep-alive 60 s, client id.
        socket.write(packet(0x10, string("MQTT") + QByteArray("\x04\x02\x00\x3c", 4) + string("raw-peer")));
        QByteArray connack;
        while (connack.size() < 4 && socket.waitForReadyRead(TestWait::Timeout))
            connack += socket.readAll();
        if (connack != QByteArray("\x20\x02\x00\x00", 4))
            return false;
        for (const auto &[topic, payload] : messages) {
            socket.write(packet(retain ? 0x31 : 0x30, string(topic.toUtf8()) + payload));
            // A flood goes out as the socket drains, never all of it in memory at once.
            while (socket.bytesToWrite() > (1 << 20) && socket.waitForBytesWritten(TestWait::Timeout)) { }
        }
        socket.write(QByteArray("\xe0\x00", 2)); // DISCONNECT
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(TestWait::Timeout)) { }
        return socket.waitForDisconnected(TestWait::Timeout) || socket.state() == QAbstractSocket::UnconnectedState;
    }
    static bool publishRaw(quint16 port, const QString &topic, const QByteArray &payload)
    {
        return publishRaw(port, { { topic, payload } });
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    QByteArray log() { return m_log + m_process.readAll(); }

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(TestWait::Timeout) || process.exitCode() != 0) {
            qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
            return false;
        }
        return true;
    }

    bool pickPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        return true;
    }

    bool writeConfig()
    {
        QFile file(path("mosquitto.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // No queue limit of the broker's own: with its default it drops messages for a
        // reader slowed down by a sanitizer, and the tests are about what the receiver keeps.
        QByteArray conf
            = "listener " + QByteArray::number(m_port) + " 127.0.0.1\npersistence false\nmax_queued_messages 0\n";
        // Started as root, the broker would switch to its own user and lose access to
        // the scratch directory.
#ifdef Q_OS_UNIX
        if (const passwd *pw = getpwuid(geteuid()))
            conf += "user " + QByteArray(pw->pw_name) + "\n";
#endif
        if (m_passwordFile.isEmpty())
            conf += "allow_anonymous true\n";
        else
            conf += "allow_anonymous false\npassword_file " + m_passwordFile.toLocal8Bit() + "\n";
        if (m_acl)
            conf += "acl_file " + path("acl").toLocal8Bit() + "\n";
        if (m_tls)
            conf += "cafile " + caFile().toLocal8Bit() + "\ncertfile " + path("server.crt").toLocal8Bit() + "\nkeyfile "
                + path("server.key").toLocal8Bit() + "\n";
        file.write(conf);
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_passwordFile;
    bool m_tls = false;
    bool m_acl = false;
    QByteArray m_log;
};
