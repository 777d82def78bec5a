#pragma once

// Shared by the Quick Test set-ups of the database tab and its toolbox: the services the
// documents use, on a started simulator, and what the QML cases reach of the terminal.

#include "receiverfixture.h"
#include "remotedb.h"
#include "simdatabase.h"
#include "videoreceiver.h"

#include <QJsonArray>
#include <QObject>
#include <QVariant>

/// The session's receiver and the database facade on the fixture's settings; torn down
/// before the simulator they talk to.
struct DbTabServices
{
    explicit DbTabServices(const SimConfig &config = ReceiverFixture::defaultConfig())
        : fx(config)
        , receiver(fx.settings.get())
        , remoteDb(fx.settings.get())
    {
    }

    /// A journal short enough to page through quickly, and a terminal that attaches soon.
    static SimConfig terminalConfig()
    {
        SimConfig config = ReceiverFixture::defaultConfig();
        config.logsRows = 500;
        config.senderAttachDelayMs = 20;
        return config;
    }

    ReceiverFixture fx;
    VideoReceiver receiver;
    RemoteDb remoteDb;
};

/// The session, a slow link, and a look at the terminal's own databases to see what
/// really arrived there.
class SimTerminalControl : public QObject
{
    Q_OBJECT

public:
    explicit SimTerminalControl(DbTabServices *services)
        : m_fx(&services->fx)
        , m_receiver(&services->receiver)
    {
    }

    Q_INVOKABLE void connectSession() { m_receiver->connectVideo(QStringLiteral("1234")); }
    Q_INVOKABLE void disconnectSession() { m_receiver->disconnectFromServer(); }

    /// Every data-channel reply this much later, as from a terminal on a poor link; 0 = at once.
    Q_INVOKABLE void setReplyDelay(int ms)
    {
        SimConfig config = m_fx->sim->config();
        config.dataReplyDelayMs = ms;
        m_fx->sim->setConfig(config);
    }

    /// The first value of the first row of a query run on the terminal's own database.
    Q_INVOKABLE QVariant scalar(const QString &db, const QString &sql) const
    {
        SimRoom *room = m_fx->sim->room(QStringLiteral("1234"));
        if (!room || !room->data().database())
            return {};
        const QJsonObject reply = room->data().database()->query(db, sql, QJsonArray(), 1, 0);
        return reply.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0).toVariant();
    }

protected:
    ReceiverFixture *m_fx;
    VideoReceiver *m_receiver;
};
