#include "simpointdevices.h"
#include "simserver.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

bool parseSize(const QString &text, QSize *size)
{
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool okW = false;
    bool okH = false;
    const int w = parts.at(0).toInt(&okW);
    const int h = parts.at(1).toInt(&okH);
    if (!okW || !okH || w < 64 || h < 64 || w > 8192 || h > 8192)
        return false;
    *size = QSize(w, h);
    return true;
}

bool parseFraction(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 0.0 || v > 1.0)
        return false;
    *value = v;
    return true;
}

bool parseInt(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts need a GUI application, a display does not.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kordex-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Session server and terminal simulator: room lookup, video, events and data channels, UDP video."));
    parser.addHelpOption();
    const SimConfig defaults;
    const QCommandLineOption hostOption(QStringLiteral("host"),
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
        defaults.host.toString());
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("HTTP and WebSocket port, 0 = any free one (default 3000)."), QStringLiteral("port"),
        QString::number(defaults.httpPort));
    const QCommandLineOption udpPortOption(QStringLiteral("udp-port"),
        QStringLiteral("UDP video port, 0 = any free one (default 5000)."), QStringLiteral("port"),
        QString::number(defaults.udpPort));
    const QCommandLineOption noUdpOption(QStringLiteral("no-udp"), QStringLiteral("Do not start the UDP service."));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
        QStringLiteral("Bearer token the receiver must send (default demo-token)."), QStringLiteral("token"),
        defaults.token);
    const QCommandLineOption roomOption(QStringLiteral("room"),
        QStringLiteral("Room code that exists from the start (repeatable; default 1234)."), QStringLiteral("code"));
    const QCommandLineOption transportOption(QStringLiteral("transport"),
        QStringLiteral("\"type_connection\" of the rooms: websocket (default) or udp."), QStringLiteral("name"),
        defaults.transport);
    const QCommandLineOption screenOption(QStringLiteral("screen"), QStringLiteral("Screen size (default 1280x800)."),
        QStringLiteral("WxH"),
        QStringLiteral("%1x%2").arg(defaults.screenSize.width()).arg(defaults.screenSize.height()));
    const QCommandLineOption cellOption(QStringLiteral("cell"),
        QStringLiteral("Grid cell edge in pixels (default 64)."), QStringLiteral("px"),
        QString::number(defaults.cellSize));
    const QCommandLineOption fpsOption(QStringLiteral("fps"), QStringLiteral("Frames per second, 1-60 (default 10)."),
        QStringLiteral("n"), QString::number(defaults.fps));
    const QCommandLineOption partsOption(QStringLiteral("parts"), QStringLiteral("Messages per frame (default 1)."),
        QStringLiteral("n"), QString::number(defaults.parts));
    const QCommandLineOption qualityOption(QStringLiteral("quality"),
        QStringLiteral("JPEG quality, 1-100 (default 80)."), QStringLiteral("q"),
        QString::number(defaults.jpegQuality));
    const QCommandLineOption shopOption(QStringLiteral("shop"), QStringLiteral("Shop name in the screen's header."),
        QStringLiteral("name"), defaults.shopName);
    const QCommandLineOption dropOption(QStringLiteral("drop-video-after"),
        QStringLiteral("Abort each video connection after N frames."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption closeCodeOption(QStringLiteral("close-code"),
        QStringLiteral("Close every video channel with this code once it opens."), QStringLiteral("code"),
        QStringLiteral("0"));
    const QCommandLineOption dropEventsOption(QStringLiteral("drop-events-after"),
        QStringLiteral("Abort each events connection after N input events."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption lookupDelayOption(QStringLiteral("lookup-delay"),
        QStringLiteral("Answer room lookups this many ms late (at most 9000)."), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption lookupDelayRoomOption(QStringLiteral("lookup-delay-room"),
        QStringLiteral("Delay only the lookups of this code (repeatable; default: all)."), QStringLiteral("code"));
    const QCommandLineOption restartNumberingOption(QStringLiteral("restart-numbering"),
        QStringLiteral("Number the frames of each new video receiver from N again."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption lookup500Option(
        QStringLiteral("lookup-500"), QStringLiteral("Answer every lookup with HTTP 500."));
    const QCommandLineOption badJsonOption(
        QStringLiteral("lookup-bad-json"), QStringLiteral("Answer every lookup with 200 and a body that is not JSON."));
    const QCommandLineOption lossOption(QStringLiteral("loss"), QStringLiteral("Fraction of UDP fragments lost."),
        QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption dupOption(QStringLiteral("dup"), QStringLiteral("Fraction of UDP fragments duplicated."),
        QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption reorderOption(QStringLiteral("reorder"),
        QStringLiteral("Fraction of UDP fragments held behind the next one."), QStringLiteral("p"),
        QStringLiteral("0"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
        QStringLiteral("Seed of the UDP fault generator (default 1)."), QStringLiteral("n"),
        QString::number(defaults.seed));
    const QCommandLineOption noRregOption(
        QStringLiteral("no-rreg-answer"), QStringLiteral("Ignore UDP registrations, as if they were lost."));
    const QCommandLineOption denyOption(
        QStringLiteral("deny"), QStringLiteral("Answer every UDP control datagram with DENY."));
    const QCommandLineOption resendOption(QStringLiteral("resend-after"),
        QStringLiteral("Resend UDP cells not acknowledged within this many ms (default 300)."), QStringLiteral("ms"),
        QString::number(defaults.resendAfterMs));
    const QCommandLineOption gestureOption(QStringLiteral("cashier-gesture-every"),
        QStringLiteral("Play the cashier's touch gesture every S seconds."), QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption mqttHostOption(QStringLiteral("mqtt-host"),
        QStringLiteral("MQTT broker the point devices connect to (default 127.0.0.1)."), QStringLiteral("host"),
        defaults.mqttHost);
    const QCommandLineOption mqttPortOption(QStringLiteral("mqtt-port"), QStringLiteral("Its port (default 1883)."),
        QStringLiteral("port"), QString::number(defaults.mqttPort));
    const QCommandLineOption pointDomainOption(QStringLiteral("point-domain"),
        QStringLiteral("Domain of the point (default demo)."), QStringLiteral("text"), defaults.pointDomain);
    const QCommandLineOption pointIdOption(QStringLiteral("point-id"),
        QStringLiteral("Point id; devices of this point go online when set."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption pointDevicesOption(QStringLiteral("point-devices"),
        QStringLiteral("Devices of the point, the first is the master (default 3)."), QStringLiteral("n"),
        QString::number(defaults.pointDevices));
    const QCommandLineOption pointAnswerOption(QStringLiteral("point-answer"),
        QStringLiteral("How devices answer commands: ok (default), never, error, no-code."), QStringLiteral("mode"),
        defaults.pointAnswer);
    const QCommandLineOption sendDbDelayOption(QStringLiteral("send-db-delay"),
        QStringLiteral("Milliseconds before a device reports its database sent (default 2000)."), QStringLiteral("ms"),
        QString::number(defaults.sendDbDelayMs));
    parser.addOptions({ mqttHostOption, mqttPortOption, pointDomainOption, pointIdOption, pointDevicesOption,
        pointAnswerOption, sendDbDelayOption });
    parser.addOptions({ hostOption, portOption, udpPortOption, noUdpOption, tokenOption, roomOption, transportOption,
        screenOption, cellOption, fpsOption, partsOption, qualityOption, shopOption, dropOption, closeCodeOption,
        lookup500Option, badJsonOption, lossOption, dupOption, reorderOption, seedOption, noRregOption, denyOption,
        resendOption, gestureOption });
    parser.addOptions({ dropEventsOption, lookupDelayOption, lookupDelayRoomOption });

    // The terminal's databases and the sender on the data channel.
    const QCommandLineOption dbDirOption(QStringLiteral("db-dir"),
        QStringLiteral("Keep each room's databases in DIR/<code> (default: a temporary folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption logsRowsOption(QStringLiteral("logs-rows"),
        QStringLiteral("Rows of the main journal in \"logs\" (default 100000)."), QStringLiteral("n"),
        QString::number(defaults.logsRows));
    const QCommandLineOption attachDelayOption(QStringLiteral("sender-attach-delay"),
        QStringLiteral("The sender attaches this many ms after the data channel opens (default 200)."),
        QStringLiteral("ms"), QString::number(defaults.senderAttachDelayMs));
    const QCommandLineOption senderAbsentOption(
        QStringLiteral("sender-absent"), QStringLiteral("The sender never attaches to the data channel."));
    const QCommandLineOption reattachOption(QStringLiteral("sender-reattach-after"),
        QStringLiteral("After leaving, the sender attaches again this many ms later."), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption detachOnOption(QStringLiteral("data-detach-on"),
        QStringLiteral("The sender leaves instead of answering a request with this op (* = any)."),
        QStringLiteral("op"));
    const QCommandLineOption noAnswerOption(
        QStringLiteral("data-no-answer"), QStringLiteral("Read data requests and never answer them."));
    const QCommandLineOption dataDropOption(QStringLiteral("data-drop-after"),
        QStringLiteral("Cut the data connection without a close frame when the Nth request arrives."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption replyDelayOption(QStringLiteral("data-reply-delay"),
        QStringLiteral("Send every data reply this many ms late."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption replyTwiceOption(
        QStringLiteral("data-reply-twice"), QStringLiteral("Send every data reply twice."));
    const QCommandLineOption strayOption(QStringLiteral("data-stray-replies"),
        QStringLiteral("Precede every data reply with one for an id never sent."));
    const QCommandLineOption moveRowOption(QStringLiteral("move-row-every"),
        QStringLiteral("Every Nth row update finds its row's key changed on the terminal."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption backendFailOption(
        QStringLiteral("backend-send-fails"), QStringLiteral("The terminal's upload to the back-end server fails."));
    const QCommandLineOption backendDelayOption(QStringLiteral("backend-send-delay"),
        QStringLiteral("The upload to the back-end server takes this many ms (default 1500)."), QStringLiteral("ms"),
        QString::number(defaults.backendSendDelayMs));
    const QCommandLineOption windowOption(QStringLiteral("snapshot-window"),
        QStringLiteral("Snapshot chunks in flight without acknowledgement (default 8)."), QStringLiteral("n"),
        QString::number(defaults.snapshotWindow));
    const QCommandLineOption namePrefixOption(QStringLiteral("snapshot-name-prefix"),
        QStringLiteral("Text put before each snapshot file's name, e.g. data/."), QStringLiteral("text"));
    const QCommandLineOption corruptOption(QStringLiteral("snapshot-corrupt-chunk"),
        QStringLiteral("Damage the chunk with this index of each snapshot file."), QStringLiteral("index"),
        QStringLiteral("-1"));
    const QCommandLineOption wrongDigestOption(QStringLiteral("snapshot-wrong-digest"),
        QStringLiteral("Announce a wrong digest for this database's file (point or logs)."), QStringLiteral("db"));
    const QCommandLineOption stallOption(QStringLiteral("snapshot-stall-after"),
        QStringLiteral("Stop sending snapshot chunks after this many."), QStringLiteral("N"), QStringLiteral("-1"));
    const QCommandLineOption snapshotDropOption(QStringLiteral("snapshot-drop-after"),
        QStringLiteral("Cut the data connection after this many snapshot chunks."), QStringLiteral("N"),
        QStringLiteral("-1"));
    const QCommandLineOption transferErrorOption(QStringLiteral("snapshot-error-after"),
        QStringLiteral("Report a transfer error after this many snapshot chunks."), QStringLiteral("N"),
        QStringLiteral("-1"));
    parser.addOptions({ dbDirOption, logsRowsOption, attachDelayOption, senderAbsentOption, reattachOption,
        detachOnOption, noAnswerOption, dataDropOption, replyDelayOption, replyTwiceOption, strayOption, moveRowOption,
        backendFailOption, backendDelayOption, windowOption, namePrefixOption, corruptOption, wrongDigestOption,
        stallOption, snapshotDropOption, transferErrorOption });
    parser.addOption(restartNumberingOption);
    parser.process(app);

    SimConfig config;
    QStringList errors;
    config.dbDir = parser.value(dbDirOption);
    if (!parseInt(parser.value(logsRowsOption), 0, 100000000, &config.logsRows))
        errors << QStringLiteral("--logs-rows must be 0-100000000");
    if (!parseInt(parser.value(attachDelayOption), 0, 600000, &config.senderAttachDelayMs))
        errors << QStringLiteral("--sender-attach-delay must be 0-600000");
    config.senderAbsent = parser.isSet(senderAbsentOption);
    if (!parseInt(parser.value(reattachOption), 0, 600000, &config.senderReattachAfterMs))
        errors << QStringLiteral("--sender-reattach-after must be 0-600000");
    config.dataDetachOnOp = parser.value(detachOnOption);
    config.dataNoAnswer = parser.isSet(noAnswerOption);
    if (!parseInt(parser.value(dataDropOption), 0, 1 << 30, &config.dataDropAfterRequests))
        errors << QStringLiteral("--data-drop-after must be 0 or more");
    if (!parseInt(parser.value(replyDelayOption), 0, 3600000, &config.dataReplyDelayMs))
        errors << QStringLiteral("--data-reply-delay must be 0-3600000");
    config.dataReplyTwice = parser.isSet(replyTwiceOption);
    config.dataStrayReplies = parser.isSet(strayOption);
    if (!parseInt(parser.value(moveRowOption), 0, 1 << 30, &config.moveRowEveryUpdate))
        errors << QStringLiteral("--move-row-every must be 0 or more");
    config.backendSendFails = parser.isSet(backendFailOption);
    if (!parseInt(parser.value(backendDelayOption), 0, 3600000, &config.backendSendDelayMs))
        errors << QStringLiteral("--backend-send-delay must be 0-3600000");
    if (!parseInt(parser.value(windowOption), 1, 4096, &config.snapshotWindow))
        errors << QStringLiteral("--snapshot-window must be 1-4096");
    config.snapshotNamePrefix = parser.value(namePrefixOption);
    if (!parseInt(parser.value(corruptOption), -1, 1 << 30, &config.snapshotCorruptChunk))
        errors << QStringLiteral("--snapshot-corrupt-chunk must be -1 or more");
    config.snapshotWrongDigest = parser.value(wrongDigestOption);
    if (!config.snapshotWrongDigest.isEmpty() && config.snapshotWrongDigest != QLatin1String("point")
        && config.snapshotWrongDigest != QLatin1String("logs"))
        errors << QStringLiteral("--snapshot-wrong-digest must be point or logs");
    if (!parseInt(parser.value(stallOption), -1, 1 << 30, &config.snapshotStallAfter))
        errors << QStringLiteral("--snapshot-stall-after must be -1 or more");
    if (!parseInt(parser.value(snapshotDropOption), -1, 1 << 30, &config.snapshotDropAfter))
        errors << QStringLiteral("--snapshot-drop-after must be -1 or more");
    if (!parseInt(parser.value(transferErrorOption), -1, 1 << 30, &config.snapshotErrorAfter))
        errors << QStringLiteral("--snapshot-error-after must be -1 or more");

    if (!config.host.setAddress(parser.value(hostOption)))
        errors << QStringLiteral("--host must be an IP address");
    int value = 0;
    if (parseInt(parser.value(portOption), 0, 65535, &value))
        config.httpPort = quint16(value);
    else
        errors << QStringLiteral("--port must be 0-65535");
    if (parseInt(parser.value(udpPortOption), 0, 65535, &value))
        config.udpPort = quint16(value);
    else
        errors << QStringLiteral("--udp-port must be 0-65535");
    config.udpEnabled = !parser.isSet(noUdpOption);
    config.token = parser.value(tokenOption);
    if (config.token.isEmpty())
        errors << QStringLiteral("--token must not be empty");
    config.rooms = parser.values(roomOption);
    if (config.rooms.isEmpty())
        config.rooms << QStringLiteral("1234");
    config.transport = parser.value(transportOption);
    if (!parseSize(parser.value(screenOption), &config.screenSize))
        errors << QStringLiteral("--screen must be WxH, 64-8192 each");
    if (!parseInt(parser.value(cellOption), 8, 1024, &config.cellSize))
        errors << QStringLiteral("--cell must be 8-1024");
    if (!parseInt(parser.value(fpsOption), 1, 60, &config.fps))
        errors << QStringLiteral("--fps must be 1-60");
    if (!parseInt(parser.value(partsOption), 1, 1000, &config.parts))
        errors << QStringLiteral("--parts must be 1-1000");
    if (!parseInt(parser.value(qualityOption), 1, 100, &config.jpegQuality))
        errors << QStringLiteral("--quality must be 1-100");
    config.shopName = parser.value(shopOption);
    if (!parseInt(parser.value(dropOption), 0, 1 << 30, &config.dropVideoAfter))
        errors << QStringLiteral("--drop-video-after must be 0 or more");
    if (!parseInt(parser.value(closeCodeOption), 0, 4999, &config.closeCode)
        || (config.closeCode != 0 && config.closeCode < 1000))
        errors << QStringLiteral("--close-code must be 1000-4999");
    if (!parseInt(parser.value(dropEventsOption), 0, 1 << 30, &config.dropEventsAfter))
        errors << QStringLiteral("--drop-events-after must be 0 or more");
    // Below the server's own 10 s limit for an unanswered request.
    if (!parseInt(parser.value(lookupDelayOption), 0, 9000, &config.lookupDelayMs))
        errors << QStringLiteral("--lookup-delay must be 0-9000");
    config.lookupDelayRooms = parser.values(lookupDelayRoomOption);
    if (!parseInt(parser.value(restartNumberingOption), 0, 1 << 30, &config.restartNumberingFrom))
        errors << QStringLiteral("--restart-numbering must be 0 or more");
    config.lookup500 = parser.isSet(lookup500Option);
    config.lookupBadJson = parser.isSet(badJsonOption);
    if (!parseFraction(parser.value(lossOption), &config.loss))
        errors << QStringLiteral("--loss must be 0-1");
    if (!parseFraction(parser.value(dupOption), &config.dup))
        errors << QStringLiteral("--dup must be 0-1");
    if (!parseFraction(parser.value(reorderOption), &config.reorder))
        errors << QStringLiteral("--reorder must be 0-1");
    bool seedOk = false;
    config.seed = parser.value(seedOption).toUInt(&seedOk);
    if (!seedOk)
        errors << QStringLiteral("--seed must be a number");
    config.noRregAnswer = parser.isSet(noRregOption);
    config.deny = parser.isSet(denyOption);
    if (!parseInt(parser.value(resendOption), 1, 60000, &config.resendAfterMs))
        errors << QStringLiteral("--resend-after must be 1-60000");
    if (!parseInt(parser.value(gestureOption), 0, 86400, &config.cashierGestureEverySec))
        errors << QStringLiteral("--cashier-gesture-every must be 0-86400");

    config.mqttHost = parser.value(mqttHostOption);
    if (config.mqttHost.isEmpty())
        errors << QStringLiteral("--mqtt-host must not be empty");
    if (parseInt(parser.value(mqttPortOption), 1, 65535, &value))
        config.mqttPort = quint16(value);
    else
        errors << QStringLiteral("--mqtt-port must be 1-65535");
    config.pointDomain = parser.value(pointDomainOption).trimmed();
    if (config.pointDomain.isEmpty())
        errors << QStringLiteral("--point-domain must not be empty");
    if (!parseInt(parser.value(pointIdOption), 0, 1 << 30, &config.pointId))
        errors << QStringLiteral("--point-id must be 0 or more");
    if (!parseInt(parser.value(pointDevicesOption), 1, 1000, &config.pointDevices))
        errors << QStringLiteral("--point-devices must be 1-1000");
    config.pointAnswer = parser.value(pointAnswerOption);
    if (!QStringList {
            QStringLiteral("ok"), QStringLiteral("never"), QStringLiteral("error"), QStringLiteral("no-code") }
             .contains(config.pointAnswer))
        errors << QStringLiteral("--point-answer must be ok, never, error or no-code");
    if (!parseInt(parser.value(sendDbDelayOption), 0, 3600000, &config.sendDbDelayMs))
        errors << QStringLiteral("--send-db-delay must be 0-3600000");

    QTextStream err(stderr);
    if (!errors.isEmpty()) {
        for (const QString &error : std::as_const(errors))
            err << "kordex-sim: " << error << '\n';
        return 2;
    }

    SimServer server(config);
    QObject::connect(&server, &SimServer::logLine, &server, [](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    });
    if (!server.start()) {
        err << "kordex-sim: " << server.errorString() << '\n';
        return 1;
    }
    std::unique_ptr<SimPointDevices> devices;
    if (config.pointId > 0) {
        devices = std::make_unique<SimPointDevices>(&server, config);
        QObject::connect(devices.get(), &SimPointDevices::logLine, &server, &SimServer::logLine);
        devices->start();
    }
    return app.exec();
}
