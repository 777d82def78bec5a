#pragma once

// The simulator on a thread of its own, as the terminal runs on a machine of its own: its
// queries and its encoding of pages must not be counted as the receiver's time.

#include "simserver.h"

#include <QObject>
#include <QThread>

#include <memory>

class ThreadedSim
{
public:
    explicit ThreadedSim(const SimConfig &config)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        // Its members are values, not children: it is built on its thread rather than moved there.
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_sim = std::make_unique<SimServer>(config);
                m_started = m_sim->start();
                m_serverUrl = m_sim->serverUrl();
                m_udpPort = m_sim->udpPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedSim()
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_sim.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedSim(const ThreadedSim &) = delete;
    ThreadedSim &operator=(const ThreadedSim &) = delete;

    /// Room "1234" on ports of the system's choosing, with a small, slow screen: the
    /// benchmarks that run it measure the database side.
    static SimConfig terminalConfig()
    {
        SimConfig config;
        config.httpPort = 0;
        config.udpPort = 0;
        config.token = QStringLiteral("bench-token");
        config.rooms = { QStringLiteral("1234") };
        config.fps = 5;
        config.screenSize = QSize(320, 200);
        config.senderAttachDelayMs = 20;
        return config;
    }

    bool started() const { return m_started; }
    QString serverUrl() const { return m_serverUrl; }
    quint16 udpPort() const { return m_udpPort; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<SimServer> m_sim;
    bool m_started = false;
    QString m_serverUrl;
    quint16 m_udpPort = 0;
};
