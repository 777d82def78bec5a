#pragma once

#include <QHostAddress>
#include <QSize>
#include <QString>
#include <QStringList>

/// Everything the simulator can be told: addresses, the synthetic screen, and the
/// fault switches. The fault fields may be changed at run time through
/// SimServer::setConfig(); addresses and screen geometry are read once by start().
struct SimConfig
{
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 httpPort = 3000; // 0 picks a free port
    quint16 udpPort = 5000; // 0 picks a free port
    bool udpEnabled = true;
    QString token = QStringLiteral("demo-token");
    QString transport = QStringLiteral("websocket"); // "type_connection" of new rooms
    QStringList rooms; // rooms that exist from the start

    QSize screenSize = QSize(1280, 800);
    int cellSize = 64;
    int fps = 10;
    int parts = 1; // messages per frame
    int jpegQuality = 80;
    QString shopName = QStringLiteral("Магазин «Ромашка»");

    // Faults of the HTTP lookup and the WebSocket channels.
    bool lookup500 = false;
    bool lookupBadJson = false;
    int dropVideoAfter = 0; // abort each video connection after this many frames; 0 = never
    int closeCode = 0; // close every video channel with this code right after it opens; 0 = never
    int dropEventsAfter = 0; // abort each events connection after this many input events; 0 = never
    int lookupDelayMs = 0; // answer lookups this much later
    QStringList lookupDelayRooms; // only lookups of these codes are delayed; empty = all
    int restartNumberingFrom
        = 0; // each new video receiver gets frame numbers from this value again; 0 = they only rise

    // Faults and tuning of the UDP video path.
    double loss = 0.0; // fraction of fragments not sent
    double dup = 0.0; // fraction of fragments sent twice
    double reorder = 0.0; // fraction of fragments held back behind the next one
    quint32 seed = 1;
    bool noRregAnswer = false; // ignore registrations entirely, as if they were lost
    bool deny = false; // refuse every control datagram
    int resendAfterMs = 300; // unacknowledged cells are sent again after this long
    int udpIdleTimeoutMs = 35000; // a receiver silent this long is forgotten

    int cashierGestureEverySec = 0; // 0 = only on request

    // Devices of one point of sale on an MQTT broker; none while pointId is 0.
    QString mqttHost = QStringLiteral("127.0.0.1");
    quint16 mqttPort = 1883;
    QString pointDomain = QStringLiteral("demo");
    int pointId = 0;
    int pointDevices = 3;
    QString pointAnswer = QStringLiteral("ok"); // ok, never, error (not ok with a text), no-code
    int sendDbDelayMs = 2000;

    // The terminal's databases and the sender on the data channel.
    QString dbDir; // keep each room's databases in dbDir/<code>; empty = a temporary folder
    int logsRows = 100000; // rows of the main journal in "logs"
    int senderAttachDelayMs = 200; // the sender attaches this long after the receiver's data channel opens
    bool senderAbsent = false; // the sender does not attach by itself
    int senderReattachAfterMs = 0; // after leaving, the sender attaches again this much later; 0 = only on request
    QString dataDetachOnOp; // the sender leaves instead of answering a request with this op ("*" = any)
    bool dataNoAnswer = false; // requests are read and never answered
    int dataDropAfterRequests = 0; // the connection is cut (no close frame) when the Nth request arrives; 0 = never
    int dataReplyDelayMs = 0; // every reply this much later
    bool dataReplyTwice = false; // every reply is sent twice
    bool dataStrayReplies = false; // every reply is preceded by one for an id never sent
    int moveRowEveryUpdate = 0; // every Nth "db.updateRow" finds its row's key changed on the terminal; 0 = never
    bool backendSendFails = false;
    int backendSendDelayMs = 1500;
    int snapshotWindow = 8; // chunks sent and not yet acknowledged, at most
    int snapshotCompressLevel = 1; // zlib level of the chunks
    QString snapshotNamePrefix; // put before each file's name, e.g. "data/"
    int snapshotCorruptChunk = -1; // the chunk with this index of each file goes out damaged; -1 = none
    QString snapshotWrongDigest; // the database whose file is announced with a wrong digest
    int snapshotStallAfter = -1; // sending stops silently after this many chunks; -1 = never
    int snapshotDropAfter = -1; // the connection is cut after this many chunks; -1 = never
    int snapshotErrorAfter = -1; // "transfer_error" after this many chunks; -1 = never
};
