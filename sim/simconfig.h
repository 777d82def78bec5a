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
    quint16 httpPort = 3000;       // 0 picks a free port
    quint16 udpPort = 5000;        // 0 picks a free port
    bool udpEnabled = true;
    QString token = QStringLiteral("demo-token");
    QString transport = QStringLiteral("websocket"); // "type_connection" of new rooms
    QStringList rooms;             // rooms that exist from the start

    QSize screenSize = QSize(1280, 800);
    int cellSize = 64;
    int fps = 10;
    int parts = 1;                 // messages per frame
    int jpegQuality = 80;
    QString shopName = QStringLiteral("Магазин «Ромашка»");

    // Faults of the HTTP lookup and the WebSocket channels.
    bool lookup500 = false;
    bool lookupBadJson = false;
    int dropVideoAfter = 0;        // abort each video connection after this many frames; 0 = never
    int closeCode = 0;             // close every video channel with this code right after it opens; 0 = never
    int restartNumberingFrom = 0;  // each new video receiver gets frame numbers from this value again; 0 = they only rise

    // Faults and tuning of the UDP video path.
    double loss = 0.0;             // fraction of fragments not sent
    double dup = 0.0;              // fraction of fragments sent twice
    double reorder = 0.0;          // fraction of fragments held back behind the next one
    quint32 seed = 1;
    bool noRregAnswer = false;     // ignore registrations entirely, as if they were lost
    bool deny = false;             // refuse every control datagram
    int resendAfterMs = 300;       // unacknowledged cells are sent again after this long
    int udpIdleTimeoutMs = 35000;  // a receiver silent this long is forgotten

    int cashierGestureEverySec = 0; // 0 = only on request
};
