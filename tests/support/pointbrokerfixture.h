#pragma once

// Shared set-up for tests of the point broker: a real mosquitto on a free loopback port,
// fresh settings pointing at it (a private INI file, an in-memory secret store) and a
// broker on a clock driven by hand. A test class derives from it and calls
// startPointBroker() from init() and stopPointBroker() from cleanup().

#include "manualmonotonicclock.h"
#include "memorysecretstore.h"
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "pointbroker.h"
#include "receiversettings.h"
#include "testwait.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class PointBrokerFixture
{
protected:
    /// False when the broker did not start.
    bool startPointBroker()
    {
        m_mosquitto = std::make_unique<MosquittoBroker>();
        if (!m_mosquitto->start())
            return false;
        m_settings = std::make_unique<ReceiverSettings>(m_dir.filePath(QStringLiteral("r%1.ini").arg(++m_iniCount)),
            std::make_unique<MemorySecretStore>(&m_secrets));
        m_settings->setMqttHost(QStringLiteral("127.0.0.1"));
        m_settings->setMqttPort(m_mosquitto->port());
        m_clock = std::make_unique<ManualMonotonicClock>();
        m_broker = std::make_unique<PointBroker>(m_settings.get(), *m_clock);
        return true;
    }

    /// Shows the end of the broker's log when the test failed, then tears all down.
    void stopPointBroker()
    {
        if (QTest::currentTestFailed() && m_mosquitto)
            qInfo().noquote() << m_mosquitto->log().right(3000);
        m_broker.reset();
        m_clock.reset();
        m_settings.reset();
        m_mosquitto.reset();
    }

    bool watchReady(const QString &domain = QStringLiteral("shop"), int pointId = 7)
    {
        m_broker->watch(domain, pointId);
        return QTest::qWaitFor([&] { return m_broker->ready(); }, TestWait::Timeout);
    }

    QTemporaryDir m_dir;
    QHash<QString, QString> m_secrets;
    int m_iniCount = 0;
    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<ManualMonotonicClock> m_clock;
    std::unique_ptr<PointBroker> m_broker;
};
