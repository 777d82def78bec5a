#pragma once

#include "simconfig.h"
#include "simpointdevice.h"

#include <QObject>

#include <memory>
#include <vector>

class SimServer;

/// The devices of one point of sale (the first one is the master), connected to the
/// configured broker. Sessions they are asked for open rooms on server.
class SimPointDevices : public QObject
{
    Q_OBJECT

public:
    SimPointDevices(SimServer *server, const SimConfig &config, QObject *parent = nullptr);
    ~SimPointDevices() override;

    void start();
    /// Every device clears its presence and says goodbye.
    void stop();

    QString baseTopic() const;
    QStringList nodes() const;
    SimPointDevice *device(const QString &node) const;
    /// True when every device still running is connected and has announced itself.
    bool allOnline() const;
    /// Drops a device without a goodbye; false for an unknown node.
    bool kill(const QString &node);

    const SimConfig &config() const { return m_config; }
    /// "ok", "never", "error" or "no-code"; applies from the next command.
    void setAnswer(const QString &mode) { m_config.pointAnswer = mode; }

signals:
    void logLine(const QString &line);

private:
    SimConfig m_config; // the devices read the answer switches from here
    std::vector<std::unique_ptr<SimPointDevice>> m_devices;
    QStringList m_killed;
};
