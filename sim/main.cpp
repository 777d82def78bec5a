#include "simserver.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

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
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("address"), defaults.host.toString());
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("HTTP and WebSocket port, 0 = any free one (default 3000)."),
                                        QStringLiteral("port"), QString::number(defaults.httpPort));
    const QCommandLineOption udpPortOption(QStringLiteral("udp-port"), QStringLiteral("UDP video port, 0 = any free one (default 5000)."),
                                           QStringLiteral("port"), QString::number(defaults.udpPort));
    const QCommandLineOption noUdpOption(QStringLiteral("no-udp"), QStringLiteral("Do not start the UDP service."));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Bearer token the receiver must send (default demo-token)."),
                                         QStringLiteral("token"), defaults.token);
    const QCommandLineOption roomOption(QStringLiteral("room"),
                                        QStringLiteral("Room code that exists from the start (repeatable; default 1234)."),
                                        QStringLiteral("code"));
    const QCommandLineOption transportOption(QStringLiteral("transport"),
                                             QStringLiteral("\"type_connection\" of the rooms: websocket (default) or udp."),
                                             QStringLiteral("name"), defaults.transport);
    const QCommandLineOption screenOption(QStringLiteral("screen"), QStringLiteral("Screen size (default 1280x800)."),
                                          QStringLiteral("WxH"),
                                          QStringLiteral("%1x%2").arg(defaults.screenSize.width()).arg(defaults.screenSize.height()));
    const QCommandLineOption cellOption(QStringLiteral("cell"), QStringLiteral("Grid cell edge in pixels (default 64)."),
                                        QStringLiteral("px"), QString::number(defaults.cellSize));
    const QCommandLineOption fpsOption(QStringLiteral("fps"), QStringLiteral("Frames per second, 1-60 (default 10)."),
                                       QStringLiteral("n"), QString::number(defaults.fps));
    const QCommandLineOption partsOption(QStringLiteral("parts"), QStringLiteral("Messages per frame (default 1)."),
                                         QStringLiteral("n"), QString::number(defaults.parts));
    const QCommandLineOption qualityOption(QStringLiteral("quality"), QStringLiteral("JPEG quality, 1-100 (default 80)."),
                                           QStringLiteral("q"), QString::number(defaults.jpegQuality));
    const QCommandLineOption shopOption(QStringLiteral("shop"), QStringLiteral("Shop name in the screen's header."),
                                        QStringLiteral("name"), defaults.shopName);
    const QCommandLineOption dropOption(QStringLiteral("drop-video-after"),
                                        QStringLiteral("Abort each video connection after N frames."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption closeCodeOption(QStringLiteral("close-code"),
                                             QStringLiteral("Close every video channel with this code once it opens."),
                                             QStringLiteral("code"), QStringLiteral("0"));
    const QCommandLineOption restartNumberingOption(QStringLiteral("restart-numbering"),
                                                    QStringLiteral("Number the frames of each new video receiver from N again."),
                                                    QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption lookup500Option(QStringLiteral("lookup-500"), QStringLiteral("Answer every lookup with HTTP 500."));
    const QCommandLineOption badJsonOption(QStringLiteral("lookup-bad-json"),
                                           QStringLiteral("Answer every lookup with 200 and a body that is not JSON."));
    const QCommandLineOption lossOption(QStringLiteral("loss"), QStringLiteral("Fraction of UDP fragments lost."),
                                        QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption dupOption(QStringLiteral("dup"), QStringLiteral("Fraction of UDP fragments duplicated."),
                                       QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption reorderOption(QStringLiteral("reorder"),
                                           QStringLiteral("Fraction of UDP fragments held behind the next one."),
                                           QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the UDP fault generator (default 1)."),
                                        QStringLiteral("n"), QString::number(defaults.seed));
    const QCommandLineOption noRregOption(QStringLiteral("no-rreg-answer"),
                                          QStringLiteral("Ignore UDP registrations, as if they were lost."));
    const QCommandLineOption denyOption(QStringLiteral("deny"), QStringLiteral("Answer every UDP control datagram with DENY."));
    const QCommandLineOption resendOption(QStringLiteral("resend-after"),
                                          QStringLiteral("Resend UDP cells not acknowledged within this many ms (default 300)."),
                                          QStringLiteral("ms"), QString::number(defaults.resendAfterMs));
    const QCommandLineOption gestureOption(QStringLiteral("cashier-gesture-every"),
                                           QStringLiteral("Play the cashier's touch gesture every S seconds."),
                                           QStringLiteral("S"), QStringLiteral("0"));
    parser.addOptions({hostOption, portOption, udpPortOption, noUdpOption, tokenOption, roomOption, transportOption,
                       screenOption, cellOption, fpsOption, partsOption, qualityOption, shopOption, dropOption,
                       closeCodeOption, lookup500Option, badJsonOption, lossOption, dupOption, reorderOption,
                       seedOption, noRregOption, denyOption, resendOption, gestureOption});
    parser.addOption(restartNumberingOption);
    parser.process(app);

    SimConfig config;
    QStringList errors;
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
    return app.exec();
}
