/*
 * Gives database tests a live simulator server and a workspace talking to it. Construction starts
 * the server on its own port; connect() then opens a room, and useDb(), openTable() and
 * setFilters() each send a step and wait until the workspace is idle again, returning false on
 * timeout. Call started() first, then connect(), since the later methods use the server, the room
 * code and the workspace without checking them.
 */
#pragma once

// A database workspace connected to the simulator's terminal on loopback, with a room of
// its own whose files start from the sample data.

#include "eventloopwait.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "secretstore.h"
#include "simdatabase.h"
#include "simserver.h"
#include "testwait.h"

#include <QTemporaryDir>

#include <memory>

class SimWorkspace
{
public:
    explicit SimWorkspace(int logsRows = 5000)
    {
        SimConfig config;
        config.httpPort = 0;
        config.udpEnabled = false;
        config.token = QStringLiteral("sim-token");
        config.senderAttachDelayMs = 20;
        config.logsRows = logsRows;
        sim = std::make_unique<SimServer>(config);
        // A failed start drops the server, and that null pointer is what started() reports.
        if (!sim->start())
            sim.reset();
    }

    bool started() const { return sim != nullptr; }

    /// A fresh room and a workspace connected to it, with the table list read.
    bool connect()
    {
        // The old workspace goes before the settings it was built on, and its room is closed
        // before a new one is made.
        db.reset();
        settings.reset();
        if (!code.isEmpty())
            sim->closeRoom(code);
        code = sim->createRoom();
        settings = std::make_unique<ReceiverSettings>(dir.filePath(QStringLiteral("r.ini")), nullptr);
        settings->setToken(sim->config().token);
        db = std::make_unique<RemoteDb>(settings.get());
        db->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/%2/data/receiver").arg(sim->httpPort()).arg(code)), code);
        return waitUntil([&] { return db->ready() && !db->tables().isEmpty() && !db->busy(); });
    }

    bool useDb(const QString &name)
    {
        db->setDb(name);
        return waitUntil([&] { return !db->busy() && !db->tables().isEmpty(); });
    }

    bool openTable(const QString &name)
    {
        db->openTable(name);
        // An idle workspace is not enough: the columns must have arrived and the row total must no
        // longer be negative.
        return waitUntil([&] { return !db->busy() && db->tableModel()->columnCount() > 0 && db->totalRows() >= 0; });
    }

    bool setFilters(const QVariantList &conditions, const QString &search, const QString &rawWhere = QString())
    {
        db->setFilters(conditions, true, search, rawWhere);
        return waitUntil([&] { return !db->busy() && db->totalRows() >= 0; });
    }

    void setReplyDelay(int ms)
    {
        // The whole configuration is copied and set back, so the token and row count stay as they
        // were.
        SimConfig config = sim->config();
        config.dataReplyDelayMs = ms;
        sim->setConfig(config);
    }

    SimDatabase *terminalDb() { return sim->room(code)->data().database(); }
    QString filePath(const QString &name) { return terminalDb()->filePath(name); }

    // Members are destroyed from the bottom up: the workspace, its settings, the server, and last
    // the directory holding the settings file.
    QTemporaryDir dir;
    std::unique_ptr<SimServer> sim;
    QString code;
    std::unique_ptr<ReceiverSettings> settings;
    std::unique_ptr<RemoteDb> db;
};

inline QVariantMap condition(const QString &column, const QString &op, const QString &value = QString())
{
    return { { QStringLiteral("column"), column }, { QStringLiteral("op"), op }, { QStringLiteral("value"), value } };
}
