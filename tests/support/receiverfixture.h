#pragma once

// Shared set-up for tests that drive a real VideoReceiver against the simulator on
// loopback: a private INI file, an in-memory secret store and a started SimServer.

#include "memorysecretstore.h"
#include "receiversettings.h"
#include "simserver.h"
#include "testwait.h"
#include "videoreceiver.h"

#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class ReceiverFixture
{
public:
    explicit ReceiverFixture(SimConfig config = defaultConfig())
        : sim(std::make_unique<SimServer>(config))
    {
        started = sim->start();
        settings = makeSettings();
        settings->setServerUrl(sim->serverUrl());
        settings->setToken(config.token);
        settings->setUdpPort(sim->udpPort());
    }

    static SimConfig defaultConfig()
    {
        SimConfig config;
        config.httpPort = 0;
        config.udpPort = 0;
        config.token = QStringLiteral("test-token");
        config.rooms = { QStringLiteral("1234") };
        config.fps = 20;
        config.screenSize = QSize(320, 200);
        return config;
    }

    std::unique_ptr<ReceiverSettings> makeSettings()
    {
        return std::make_unique<ReceiverSettings>(
            dir.filePath(QStringLiteral("r%1.ini").arg(++iniCount)), std::make_unique<MemorySecretStore>(&secrets));
    }

    /// Starts a session on code and waits until its first frame is shown.
    static bool startSession(VideoReceiver &receiver, const QString &code = QStringLiteral("1234"))
    {
        receiver.connectVideo(code);
        return waitForStatus(receiver, QStringLiteral("Подключено"));
    }

    /// Waits until the receiver's status equals text; false after the timeout.
    static bool waitForStatus(const VideoReceiver &receiver, const QString &text, int timeout = TestWait::Timeout)
    {
        return QTest::qWaitFor([&] { return receiver.status() == text; }, timeout);
    }
    static bool waitForStatusPrefix(
        const VideoReceiver &receiver, const QString &prefix, int timeout = TestWait::Timeout)
    {
        return QTest::qWaitFor([&] { return receiver.status().startsWith(prefix); }, timeout);
    }

    QTemporaryDir dir;
    QHash<QString, QString> secrets;
    int iniCount = 0;
    std::unique_ptr<SimServer> sim;
    std::unique_ptr<ReceiverSettings> settings;
    bool started = false;
};
