/*
 * Turns the command line into a SimConfig and runs the simulator with it. The Switches table
 * drives the whole path: commandLineOption() registers a row with the parser, an overload of
 * read() picked by the member's type stores its value, and requirement() words the complaint if
 * the value is refused. Defaults travel as text through the parser, so a switch left out takes the
 * same route as one that was given. main() collects the refusals and starts the server only when
 * there are none, then adds the point devices if a point id is set and enters the event loop.
 */
#include "simpointdevices.h"
#include "simserver.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <variant>

namespace {

// A count with no useful upper end: its error text says "N or more".
constexpr int Unbounded = 1 << 30;

/// What a switch's value must be beyond its type and range.
enum class Check
{
    // For numbers and sizes the range still applies; for texts, lists and addresses there is no
    // further check beyond what their type demands.
    None,
    Clears, // a flag that turns its member off
    ZeroOrRange, // 0 for "never", otherwise within the range
    NotEmpty,
    TrimmedNotEmpty,
    Choice, // one of the choices
    ChoiceOrUnset, // one of the choices, or not given at all
};

using Member = std::variant<bool SimConfig::*, int SimConfig::*, quint16 SimConfig::*, quint32 SimConfig::*,
    double SimConfig::*, QString SimConfig::*, QStringList SimConfig::*, QHostAddress SimConfig::*, QSize SimConfig::*>;

// Both ends are inclusive. For a QSize the range holds for width and height separately, and for a
// double the whole-number ends are compared with the fraction. Flags, texts, lists, addresses and
// quint32 members do not consult it, so their rows may leave it empty.
struct Range
{
    int low = 0;
    int high = 0;
};

/// One switch of the command line: its name, the name of its value (none for a flag), the
/// help text, the SimConfig member it sets, and the values it takes. Its default is what
/// that member holds in a fresh SimConfig.
struct Switch
{
    // Written without the leading dashes. The same text registers the switch, looks up its value
    // and names it in error lines.
    const char *name;
    // A null pointer makes the switch a flag: commandLineOption() then gives it neither a value
    // nor a default. A bool member needs null here, because its read() only asks whether the
    // switch was set.
    const char *valueName;
    const char *help;
    // The type held here selects both the read() overload and the branch of defaultValues(), so a
    // new member type needs an alternative in Member and support in both.
    Member member;
    Range range = {};
    Check check = Check::None;
    // Must be set for Choice and ChoiceOrUnset, whose values are compared with these words
    // exactly, including case.
    const char *choices = nullptr; // separated by '|'
};

// In the order --help lists them.
const Switch Switches[] = {
    { "mqtt-host", "host", "MQTT broker the point devices connect to (default 127.0.0.1).", &SimConfig::mqttHost, {},
        Check::NotEmpty },
    { "mqtt-port", "port", "Its port (default 1883).", &SimConfig::mqttPort, { 1, 65535 } },
    { "point-domain", "text", "Domain of the point (default demo).", &SimConfig::pointDomain, {},
        Check::TrimmedNotEmpty },
    { "point-id", "n", "Point id; devices of this point go online when set.", &SimConfig::pointId, { 0, Unbounded } },
    { "point-devices", "n", "Devices of the point, the first is the master (default 3).", &SimConfig::pointDevices,
        { 1, 1000 } },
    { "point-answer", "mode", "How devices answer commands: ok (default), never, error, no-code.",
        &SimConfig::pointAnswer, {}, Check::Choice, "ok|never|error|no-code" },
    { "send-db-delay", "ms", "Milliseconds before a device reports its database sent (default 2000).",
        &SimConfig::sendDbDelayMs, { 0, 3600000 } },
    { "host", "address", "Address to listen on (default 127.0.0.1).", &SimConfig::host },
    { "port", "port", "HTTP and WebSocket port, 0 = any free one (default 3000).", &SimConfig::httpPort, { 0, 65535 } },
    { "udp-port", "port", "UDP video port, 0 = any free one (default 5000).", &SimConfig::udpPort, { 0, 65535 } },
    { "no-udp", nullptr, "Do not start the UDP service.", &SimConfig::udpEnabled, {}, Check::Clears },
    { "token", "token", "Bearer token the receiver must send (default demo-token).", &SimConfig::token, {},
        Check::NotEmpty },
    { "room", "code", "Room code that exists from the start (repeatable; default 1234).", &SimConfig::rooms },
    { "transport", "name", "\"type_connection\" of the rooms: websocket (default) or udp.", &SimConfig::transport },
    { "screen", "WxH", "Screen size (default 1280x800).", &SimConfig::screenSize, { 64, 8192 } },
    { "cell", "px", "Grid cell edge in pixels (default 64).", &SimConfig::cellSize, { 8, 1024 } },
    { "fps", "n", "Frames per second, 1-60 (default 10).", &SimConfig::fps, { 1, 60 } },
    { "parts", "n", "Messages per frame (default 1).", &SimConfig::parts, { 1, 1000 } },
    { "quality", "q", "JPEG quality, 1-100 (default 80).", &SimConfig::jpegQuality, { 1, 100 } },
    { "shop", "name", "Shop name in the screen's header.", &SimConfig::shopName },
    { "drop-video-after", "N", "Abort each video connection after N frames.", &SimConfig::dropVideoAfter,
        { 0, Unbounded } },
    { "close-code", "code", "Close every video channel with this code once it opens.", &SimConfig::closeCode,
        { 1000, 4999 }, Check::ZeroOrRange },
    { "lookup-500", nullptr, "Answer every lookup with HTTP 500.", &SimConfig::lookup500 },
    { "lookup-bad-json", nullptr, "Answer every lookup with 200 and a body that is not JSON.",
        &SimConfig::lookupBadJson },
    { "loss", "p", "Fraction of UDP fragments lost.", &SimConfig::loss, { 0, 1 } },
    { "dup", "p", "Fraction of UDP fragments duplicated.", &SimConfig::dup, { 0, 1 } },
    { "reorder", "p", "Fraction of UDP fragments held behind the next one.", &SimConfig::reorder, { 0, 1 } },
    { "seed", "n", "Seed of the UDP fault generator (default 1).", &SimConfig::seed },
    { "no-rreg-answer", nullptr, "Ignore UDP registrations, as if they were lost.", &SimConfig::noRregAnswer },
    { "deny", nullptr, "Answer every UDP control datagram with DENY.", &SimConfig::deny },
    { "resend-after", "ms", "Resend UDP cells not acknowledged within this many ms (default 300).",
        &SimConfig::resendAfterMs, { 1, 60000 } },
    { "cashier-gesture-every", "S", "Play the cashier's touch gesture every S seconds.",
        &SimConfig::cashierGestureEverySec, { 0, 86400 } },
    { "drop-events-after", "N", "Abort each events connection after N input events.", &SimConfig::dropEventsAfter,
        { 0, Unbounded } },
    // Below the server's own 10 s limit for an unanswered request.
    { "lookup-delay", "ms", "Answer room lookups this many ms late (at most 9000).", &SimConfig::lookupDelayMs,
        { 0, 9000 } },
    { "lookup-delay-room", "code", "Delay only the lookups of this code (repeatable; default: all).",
        &SimConfig::lookupDelayRooms },

    // The terminal's databases and the sender on the data channel.
    { "db-dir", "dir", "Keep each room's databases in DIR/<code> (default: a temporary folder).", &SimConfig::dbDir },
    { "logs-rows", "n", "Rows of the main journal in \"logs\" (default 100000).", &SimConfig::logsRows,
        { 0, 100000000 } },
    { "sender-attach-delay", "ms", "The sender attaches this many ms after the data channel opens (default 200).",
        &SimConfig::senderAttachDelayMs, { 0, 600000 } },
    { "sender-absent", nullptr, "The sender never attaches to the data channel.", &SimConfig::senderAbsent },
    { "sender-reattach-after", "ms", "After leaving, the sender attaches again this many ms later.",
        &SimConfig::senderReattachAfterMs, { 0, 600000 } },
    { "data-detach-on", "op", "The sender leaves instead of answering a request with this op (* = any).",
        &SimConfig::dataDetachOnOp },
    { "data-no-answer", nullptr, "Read data requests and never answer them.", &SimConfig::dataNoAnswer },
    { "data-drop-after", "N", "Cut the data connection without a close frame when the Nth request arrives.",
        &SimConfig::dataDropAfterRequests, { 0, Unbounded } },
    { "data-reply-delay", "ms", "Send every data reply this many ms late.", &SimConfig::dataReplyDelayMs,
        { 0, 3600000 } },
    { "data-reply-twice", nullptr, "Send every data reply twice.", &SimConfig::dataReplyTwice },
    { "data-stray-replies", nullptr, "Precede every data reply with one for an id never sent.",
        &SimConfig::dataStrayReplies },
    { "move-row-every", "N", "Every Nth row update finds its row's key changed on the terminal.",
        &SimConfig::moveRowEveryUpdate, { 0, Unbounded } },
    { "backend-send-fails", nullptr, "The terminal's upload to the back-end server fails.",
        &SimConfig::backendSendFails },
    { "backend-send-delay", "ms", "The upload to the back-end server takes this many ms (default 1500).",
        &SimConfig::backendSendDelayMs, { 0, 3600000 } },
    { "snapshot-window", "n", "Snapshot chunks in flight without acknowledgement (default 8).",
        &SimConfig::snapshotWindow, { 1, 4096 } },
    { "snapshot-name-prefix", "text", "Text put before each snapshot file's name, e.g. data/.",
        &SimConfig::snapshotNamePrefix },
    { "snapshot-corrupt-chunk", "index", "Damage the chunk with this index of each snapshot file.",
        &SimConfig::snapshotCorruptChunk, { -1, Unbounded } },
    { "snapshot-wrong-digest", "db", "Announce a wrong digest for this database's file (point or logs).",
        &SimConfig::snapshotWrongDigest, {}, Check::ChoiceOrUnset, "point|logs" },
    { "snapshot-stall-after", "N", "Stop sending snapshot chunks after this many.", &SimConfig::snapshotStallAfter,
        { -1, Unbounded } },
    { "snapshot-drop-after", "N", "Cut the data connection after this many snapshot chunks.",
        &SimConfig::snapshotDropAfter, { -1, Unbounded } },
    { "snapshot-error-after", "N", "Report a transfer error after this many snapshot chunks.",
        &SimConfig::snapshotErrorAfter, { -1, Unbounded } },

    { "restart-numbering", "N", "Number the frames of each new video receiver from N again.",
        &SimConfig::restartNumberingFrom, { 0, Unbounded } },
};

// Leaves *value untouched when it refuses. An empty text fails toInt(), so a numeric switch given
// with an empty value is refused, not read as 0.
bool parseInt(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

/// A member's value in a fresh SimConfig as the parser's default; none for flags and empty texts.
template <typename T> QStringList defaultValues(const T &value)
{
    // bool has to be tested before the arithmetic branch, since std::is_arithmetic_v is true for
    // bool as well. The texts made here are parsed again by read(), so each branch must produce a
    // form that its overload accepts, such as 1280x800 for a size.
    if constexpr (std::is_same_v<T, bool>)
        return {};
    else if constexpr (std::is_arithmetic_v<T>)
        return { QString::number(value) };
    else if constexpr (std::is_same_v<T, QString>)
        return value.isEmpty() ? QStringList() : QStringList { value };
    else if constexpr (std::is_same_v<T, QStringList>)
        return value;
    else if constexpr (std::is_same_v<T, QHostAddress>)
        return { value.toString() };
    else
        return { QStringLiteral("%1x%2").arg(value.width()).arg(value.height()) };
}

// Each read() takes the switch's value into its member and says whether it is acceptable.

bool read(const QCommandLineParser &parser, const Switch &option, bool *value)
{
    *value = parser.isSet(QLatin1String(option.name)) != (option.check == Check::Clears);
    // Clears flips the comparison above: --no-udp given stores true != true, which is false, and
    // left out it stores true. The flag's presence alone decides, so a bool member's value in a
    // fresh SimConfig does not survive this call.
    return true;
}

// Besides the int switches, this serves the quint16 ones, which pass a temporary int.
bool read(const QCommandLineParser &parser, const Switch &option, int *value)
{
    const Range range = option.range;
    if (option.check != Check::ZeroOrRange)
        return parseInt(parser.value(QLatin1String(option.name)), range.low, range.high, value);
    // The range has a gap between 0 and its low end, so the text is first parsed from 0 and the
    // gap is tested afterwards. With 1000-4999, 0 and 1000 pass while 999 is refused. The refused
    // number is already stored by then, which does not matter because main() returns before using
    // the config.
    return parseInt(parser.value(QLatin1String(option.name)), 0, range.high, value)
        && (*value == 0 || *value >= range.low);
}

// Reads into an int first, so that a number too large is refused by the range and not wrapped:
// 70000 would otherwise become port 4464. The row's high end must stay at or below 65535 for the
// cast to be exact.
bool read(const QCommandLineParser &parser, const Switch &option, quint16 *value)
{
    int number = 0;
    if (!read(parser, option, &number))
        return false;
    *value = quint16(number);
    return true;
}

bool read(const QCommandLineParser &parser, const Switch &option, quint32 *value)
{
    // The row's range is not looked at. toUInt() itself refuses negative numbers, text that is not
    // a number and values above 4294967295.
    bool ok = false;
    *value = parser.value(QLatin1String(option.name)).toUInt(&ok);
    return ok;
}

bool read(const QCommandLineParser &parser, const Switch &option, double *value)
{
    bool ok = false;
    const double v = parser.value(QLatin1String(option.name)).toDouble(&ok);
    // Both ends count as valid: with a range of 0 to 1, a fraction of 0 or 1 passes and 1.5 is
    // refused.
    if (!ok || v < option.range.low || v > option.range.high)
        return false;
    *value = v;
    return true;
}

bool read(const QCommandLineParser &parser, const Switch &option, QString *value)
{
    *value = parser.value(QLatin1String(option.name));
    // For rows without choices this yields a single empty entry, which is harmless because only
    // the two choice checks look at the list.
    const QStringList choices = QString::fromLatin1(option.choices).split(QLatin1Char('|'));
    // Every Check value is listed and there is no default, so a compiler that warns about
    // unhandled enumerators points here when a new one is added.
    switch (option.check) {
    case Check::NotEmpty:
        return !value->isEmpty();
    // The trimmed text is what gets stored, so " demo " becomes "demo" and a value of blanks alone
    // is refused.
    case Check::TrimmedNotEmpty:
        *value = value->trimmed();
        return !value->isEmpty();
    case Check::Choice:
        return choices.contains(*value);
    // A switch left out arrives as an empty text, because defaultValues() registers no default for
    // an empty string.
    case Check::ChoiceOrUnset:
        return value->isEmpty() || choices.contains(*value);
    case Check::None:
    case Check::Clears:
    case Check::ZeroOrRange:
        break;
    }
    return true;
}

// Takes the values of a repeatable switch in the order given. Given values replace the default
// list and do not extend it: --room 5 --room 6 yields 5 and 6 without 1234.
bool read(const QCommandLineParser &parser, const Switch &option, QStringList *values)
{
    *values = parser.values(QLatin1String(option.name));
    return true;
}

// Only literal IP addresses parse. A host name such as localhost is refused, as setAddress() does
// no lookup.
bool read(const QCommandLineParser &parser, const Switch &option, QHostAddress *address)
{
    return address->setAddress(parser.value(QLatin1String(option.name)));
}

bool read(const QCommandLineParser &parser, const Switch &option, QSize *size)
{
    // Lower-casing lets 1280X800 pass as well. The split must give exactly two parts, so 1280 and
    // 1280x800x2 are both refused.
    const QStringList parts = parser.value(QLatin1String(option.name)).toLower().split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool okW = false;
    bool okH = false;
    const int w = parts.at(0).toInt(&okW);
    const int h = parts.at(1).toInt(&okH);
    const Range range = option.range;
    // Each side is held to the same range: with 64-8192, 1280x800 passes and 40x800 does not.
    if (!okW || !okH || w < range.low || h < range.low || w > range.high || h > range.high)
        return false;
    *size = QSize(w, h);
    return true;
}

/// The end of the error line "--name must …" for a value read() refused.
QString requirement(const Switch &option)
{
    const Range range = option.range;
    // These types are settled before the check and range are looked at. Address and quint32 rows
    // carry an empty range, which would otherwise be worded as "be 0-0".
    if (std::holds_alternative<QHostAddress SimConfig::*>(option.member))
        return QStringLiteral("be an IP address");
    if (std::holds_alternative<QSize SimConfig::*>(option.member))
        return QStringLiteral("be WxH, %1-%2 each").arg(range.low).arg(range.high);
    if (std::holds_alternative<quint32 SimConfig::*>(option.member))
        return QStringLiteral("be a number");
    switch (option.check) {
    case Check::NotEmpty:
    case Check::TrimmedNotEmpty:
        return QStringLiteral("not be empty");
    case Check::Choice:
    case Check::ChoiceOrUnset: {
        QStringList choices = QString::fromLatin1(option.choices).split(QLatin1Char('|'));
        // Taking the last word off lets it be joined with "or": ok|never|error|no-code becomes "be
        // ok, never, error or no-code".
        const QString last = choices.takeLast();
        return QStringLiteral("be %1 or %2").arg(choices.join(QStringLiteral(", ")), last);
    }
    case Check::None:
    case Check::Clears:
    case Check::ZeroOrRange:
        break;
    }
    // Unbounded is left out of the text, yet parseInt() still enforces it as the upper limit.
    if (range.high == Unbounded)
        return QStringLiteral("be %1 or more").arg(range.low);
    return QStringLiteral("be %1-%2").arg(range.low).arg(range.high);
}

// The defaults registered here are what parser.value() and parser.values() return for a switch
// that was not given, which is why the read() overloads need no special case for it.
QCommandLineOption commandLineOption(const Switch &option, const SimConfig &defaults)
{
    QCommandLineOption result(QString::fromLatin1(option.name), QString::fromLatin1(option.help));
    if (option.valueName) {
        result.setValueName(QString::fromLatin1(option.valueName));
        result.setDefaultValues(
            std::visit([&](auto member) { return defaultValues(defaults.*member); }, option.member));
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts need a GUI application, a display does not.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the environment variable
    // has to be set before it.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kordex-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Session server and terminal simulator: room lookup, video, events and data channels, UDP video."));
    parser.addHelpOption();
    SimConfig defaults;
    // Set before the options are built, so that the room shows as a default in --help and is used
    // when no --room is given.
    defaults.rooms = QStringList { QStringLiteral("1234") };
    for (const Switch &option : Switches)
        parser.addOption(commandLineOption(option, defaults));
    // process() ends the program by itself for --help, an unknown switch or a missing value. What
    // follows sees only a command line that parsed.
    parser.process(app);

    SimConfig config = defaults;
    QStringList errors;
    // The loop goes on after a refusal, so one run reports every bad value at once.
    for (const Switch &option : Switches) {
        // The visitor is instantiated for each member type, and the pointer type of
        // &(config.*member) then picks the read() overload. The conversion is explicit in no other
        // place, so a member's type alone decides how its text is parsed.
        const bool ok = std::visit([&](auto member) { return read(parser, option, &(config.*member)); }, option.member);
        if (!ok)
            errors << QStringLiteral("--%1 must %2").arg(QLatin1String(option.name), requirement(option));
    }

    QTextStream err(stderr);
    if (!errors.isEmpty()) {
        for (const QString &error : std::as_const(errors))
            err << "kordex-sim: " << error << '\n';
        // Exit code 2 stands for refused values and 1, further down, for a server that did not
        // start, so a calling script can tell them apart. Returning also destroys the stream,
        // which flushes the messages.
        return 2;
    }

    SimServer server(config);
    // Connected before start(), so that lines logged while starting are printed too.
    QObject::connect(&server, &SimServer::logLine, &server, [](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        // Output to a pipe or file is block-buffered, so without the flush a program reading the
        // log would get its lines late.
        std::fflush(stdout);
    });
    if (!server.start()) {
        err << "kordex-sim: " << server.errorString() << '\n';
        return 1;
    }
    // Declared after the server and therefore destroyed before it, so the server pointer handed to
    // the devices stays valid for their whole life.
    std::unique_ptr<SimPointDevices> devices;
    // The switch accepts 0, which means that no devices are started.
    if (config.pointId > 0) {
        devices = std::make_unique<SimPointDevices>(&server, config);
        // Forwards signal to signal, so device lines come out through the same printing lambda as
        // the server's.
        QObject::connect(devices.get(), &SimPointDevices::logLine, &server, &SimServer::logLine);
        devices->start();
    }
    return app.exec();
}
