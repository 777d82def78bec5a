// Writes the starting corpus of every fuzz target, made with the project's own builders:
//   fuzz_seeds DIR  ->  DIR/<target>/<seed>
#include "datawire.h"
#include "dbfiles.h"
#include "framewire.h"
#include "testframes.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdio>

namespace {

// Set in main before the seed functions run, since write() resolves each target's directory
// against it.
QDir root;
// Stays true once a write has failed; the other seeds are still written, and main turns it into
// the exit code.
bool failed = false;

// Puts one seed at root/target/name, making the target's directory when needed. A second run
// replaces the old content, because the file is truncated on opening.
void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    // The result is not looked at here: without the directory the open below fails, and that is
    // what gets reported.
    QDir().mkpath(root.filePath(target));
    QFile file(root.filePath(target + u'/' + name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        failed = true;
    }
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a whole frame message: the header, then a colour picture at the top left and a greyscale
// one near the right edge. The screen must be at least 8 pixels wide, or the x of the second
// record would wrap as a quint16.
QByteArray frameMessage(quint32 frameId, const QSize &screen, int cellSize)
{
    // A new QImage holds undefined pixels, so the first fill covers all of it and keeps the seed
    // the same from run to run.
    QImage image(16, 16, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(30, 120, 200));
    painter.fillRect(0, 0, 8, 8, Qt::white);
    // Painting has to end before the image is encoded and converted below.
    painter.end();
    FrameHeader header;
    header.frameId = frameId;
    header.partCount = 1;
    header.screenWidth = quint16(screen.width());
    header.screenHeight = quint16(screen.height());
    header.cellSize = quint16(cellSize);
    // Must equal the number of rect records appended to the header below.
    header.rectCount = 2;
    // The second picture is 16 pixels wide but starts 8 before the right edge, so it reaches past
    // the screen: at width 64 it covers x from 56 to 71.
    return buildFrameHeader(header) + buildRectRecord(0, 0, encodeJpeg(image, 80))
        + buildRectRecord(
            quint16(screen.width() - 8), 4, encodeJpeg(image.convertToFormat(QImage::Format_Grayscale8), 50));
}

void frameSeeds()
{
    write(QStringLiteral("fuzz_framemessage"), QStringLiteral("two-rects"), frameMessage(7, QSize(64, 48), 16));
    // The second seed uses the largest quint32 as its frame id, so the next id after it is 0.
    write(
        QStringLiteral("fuzz_framemessage"), QStringLiteral("wrapping-id"), frameMessage(0xFFFFFFFF, QSize(40, 40), 8));
    // The steered half reads: frame id, sizes, cell, record counts, then per record x, y,
    // picture, changes and cut.
    write(QStringLiteral("fuzz_framemessage"), QStringLiteral("steered"),
        QByteArray::fromHex("00000001"
                            "20"
                            "18"
                            "0f"
                            "02"
                            "00"
                            "0010"
                            "0008"
                            "01"
                            "00"
                            "00"
                            "0100"
                            "0020"
                            "03"
                            "01"
                            "0010"
                            "ff"
                            "00"));

    // Each datagram goes with its length byte, and the target puts the magic in front of
    // those of odd length: a fragment goes in whole at an even length or without its magic
    // at an odd one. Pieces stay small enough for one length byte.
    const auto datagram = [](const QByteArray &fragment) {
        // Dropping the four magic bytes keeps the parity of the length, so one test settles the
        // form. A fragment of 24 bytes leaves 20, even, and goes in whole; one of 25 leaves 21,
        // odd, and goes in without its magic.
        const QByteArray bare = fragment.mid(4);
        const QByteArray &sent = bare.size() % 2 ? bare : fragment;
        // One byte can state a length of 255 at most, which is why the callers cut messages into
        // pieces of 200 bytes or fewer.
        return QByteArray(1, char(sent.size())) + sent;
    };
    const QByteArray message = frameMessage(3, QSize(32, 32), 16);
    // Rounds up so that a short last piece is counted: 400 bytes give 2 pieces, 401 give 3.
    const int pieces = int((message.size() + 199) / 200);
    QByteArray datagrams;
    // Pieces are appended last to first, so the one with index 0 arrives at the end.
    for (int index = pieces - 1; index >= 0; --index)
        datagrams.append(datagram(buildFragment(41, quint16(index), quint16(pieces), message.mid(index * 200, 200))));
    write(QStringLiteral("fuzz_fragments"), QStringLiteral("one-message"), datagrams);
    QByteArray parts;
    // Payloads of 20, 21 and 22 bytes alternate in parity, so datagrams with and without their
    // magic both occur.
    for (int index = 0; index < 3; ++index)
        parts.append(datagram(buildFragment(9, quint16(index), 3, QByteArray(20 + index, char('a' + index)))));
    write(QStringLiteral("fuzz_fragments"), QStringLiteral("three-parts"), parts);
}

void dataSeeds()
{
    write(QStringLiteral("fuzz_datawire"), QStringLiteral("request"),
        buildDataRequest(QStringLiteral("db.query"), { { QStringLiteral("sql"), QStringLiteral("SELECT 1") } }, 12));
    write(QStringLiteral("fuzz_datawire"), QStringLiteral("event"),
        compact({ { QStringLiteral("event"), QStringLiteral("sender_connected") } }));
    write(QStringLiteral("fuzz_datawire"), QStringLiteral("chunk"),
        buildChunkFrame(5, 0, compressChunk("some bytes of a file")));

    // Replies to the three waiting requests, in and out of order, errors, events and a
    // reply that asks the second callback to follow up.
    const QString lines = QStringList {
        QStringLiteral(R"({"id":$1,"ok":true,"columns":["a"],"rows":[[1]]})"),
        QStringLiteral(R"({"id":$0,"ok":false,"error":"no such table: t"})"),
        QStringLiteral(R"({"id":$1,"ok":true})"),
        QStringLiteral(R"({"event":"transfer_error","transferId":1,"error":"disk"})"),
        QStringLiteral(R"({"id":$2,"ok":true,"more":1})"),
        QStringLiteral(R"({"id":4,"ok":true})"),
    }.join(u'\n');
    // The second request is answered first and then once more, while the id 4 is a plain number
    // and not a placeholder.
    write(QStringLiteral("fuzz_datachannel"), QStringLiteral("replies"), lines.toUtf8());
    // A reply whose id names the first request only once cut to 32 bits, then its own.
    write(QStringLiteral("fuzz_datachannel"), QStringLiteral("wrapped-id"),
        QByteArray(R"({"id":#0,"ok":true})"
                   "\n"
                   R"({"id":$0,"ok":true})"));
    // The third request is answered only after the sender has gone and come back, and the second
    // gets no answer at all.
    write(QStringLiteral("fuzz_datachannel"), QStringLiteral("detach-between"),
        QByteArray(R"({"id":$0,"ok":true})"
                   "\n"
                   R"({"event":"sender_disconnected"})"
                   "\n"
                   R"({"event":"sender_connected"})"
                   "\n"
                   R"({"id":$2,"ok":true})"));

    // Downloads: every chunk in order, out of order and twice, one corrupt, and a transfer error.
    const auto record = [](int kind, const QByteArray &bytes) {
        // A record is a kind byte, a length of two bytes with the high one first, then the
        // content; 300 bytes are announced as 0x01 0x2C. Content over 65535 bytes would not fit,
        // as the higher bits of its size are dropped.
        return QByteArray(1, char(kind)) + char(bytes.size() >> 8) + char(bytes.size() & 0xFF) + bytes;
    };
    const QList<AnnouncedFile> &files = announcedFiles();
    const QByteArray first = chunkOf(files[0], 0);
    const QByteArray second = chunkOf(files[0], 1);
    const QByteArray logs = chunkOf(files[1], 0);
    write(QStringLiteral("fuzz_dbdownloader"), QStringLiteral("complete"),
        record(0, first) + record(0, second) + record(0, logs));
    // The second file's chunk comes twice, and the first file's chunks come in reverse.
    write(QStringLiteral("fuzz_dbdownloader"), QStringLiteral("reordered-twice"),
        record(0, logs) + record(0, second) + record(0, logs) + record(0, first));
    QByteArray corrupt = logs;
    // XOR with 0x55 flips four bits, so the byte differs whatever it was, while the length stays
    // the same. The change is made on a copy, since logs is used again below.
    corrupt[corrupt.size() - 3] = char(corrupt[corrupt.size() - 3] ^ 0x55);
    write(QStringLiteral("fuzz_dbdownloader"), QStringLiteral("corrupt"), record(0, first) + record(0, corrupt));
    // The explicit size 2 keeps the zero byte, at which a plain C string would end.
    write(QStringLiteral("fuzz_dbdownloader"), QStringLiteral("steered"),
        record(1, QByteArray("\x01\x00", 2) + files[1].content) + record(1, QByteArray("\x01\x05", 2) + "abc"));
    // The chunk goes first, so the error arrives when part of the download is already there.
    write(QStringLiteral("fuzz_dbdownloader"), QStringLiteral("transfer-error"),
        record(0, logs)
            + record(2,
                compact({ { QStringLiteral("event"), QStringLiteral("transfer_error") },
                    { QStringLiteral("transferId"), 1 },
                    { QStringLiteral("error"), QStringLiteral("read failed") } })));
}

// The first byte of each seed picks the target's branch by its remainder modulo 5: 0 and 1 are
// presence, 2 is the reply topic, and 4 is the reply to a command sent just before, with "$id"
// replaced by that command's id.
void pointSeeds()
{
    const QJsonObject presence {
        { QStringLiteral("uuid"), QStringLiteral("pos-1") },
        { QStringLiteral("name"), QStringLiteral("Касса 1") },
        { QStringLiteral("type"), QStringLiteral("pos") },
        { QStringLiteral("version_code"), QStringLiteral("412") },
        { QStringLiteral("is_master"), true },
    };
    // The zero after the node name ends it; what follows is the payload.
    write(QStringLiteral("fuzz_pointmessage"), QStringLiteral("presence"),
        QByteArray(1, '\0') + "pos-1" + '\0' + compact(presence));
    // Nothing follows the zero, so the payload is empty, the same message the target sends to
    // clear its device list.
    write(QStringLiteral("fuzz_pointmessage"), QStringLiteral("cleared"), QByteArray(1, '\1') + "pos-1" + '\0');
    write(QStringLiteral("fuzz_pointmessage"), QStringLiteral("reply"),
        QByteArray(1, '\2')
            + compact({ { QStringLiteral("id"), QStringLiteral("r-1") }, { QStringLiteral("ok"), true },
                { QStringLiteral("code"), QStringLiteral("123456") } }));
    // Replies to a waiting start of a session (4) and upload of the database (4 | 0x80).
    write(QStringLiteral("fuzz_pointmessage"), QStringLiteral("session-code"),
        QByteArray(1, '\4') + R"({"id":"$id","ok":true,"code":"482913"})");
    write(QStringLiteral("fuzz_pointmessage"), QStringLiteral("upload-failed"),
        QByteArray(1, char(0x84)) + R"({"id":"$id","ok":false,"error":"нет связи с сервером"})");
}

void textSeeds()
{
    // The name holds quotes and a backslash followed by the letter n, so both need escaping in
    // JSON. The items cover whole, fractional and exponent numbers, a boolean, null and empty
    // containers.
    const QJsonObject nested {
        { QStringLiteral("name"), QStringLiteral("Чек \"№1\"\\n") },
        { QStringLiteral("items"), QJsonArray { 1, 2.5, -3e10, true, QJsonValue(), QJsonArray {}, QJsonObject {} } },
        { QStringLiteral("total"), QJsonObject { { QStringLiteral("sum"), 100 } } },
    };
    write(QStringLiteral("fuzz_jsontext"), QStringLiteral("compact"), compact(nested));
    write(QStringLiteral("fuzz_jsontext"), QStringLiteral("indented"),
        QJsonDocument(nested).toJson(QJsonDocument::Indented));
    // Cutting three characters leaves both objects open inside the number 100, and the "]" on the
    // second line cannot follow the comma.
    write(QStringLiteral("fuzz_jsontext"), QStringLiteral("broken"), compact(nested).chopped(3) + "\n,]");

    const QChar field(0x1F), entry(0x1E), part(0x1D);
    // The head must have exactly three entries, match flag, search text and raw condition, because
    // the target reads the columns from the fourth field and conditions from the fifth on. An
    // empty entry still holds its place.
    const auto filter = [&](const QStringList &head, const QStringList &columns, const QStringList &conditions) {
        return (head.join(field) + field + columns.join(entry) + field + conditions.join(field)).toUtf8();
    };
    // The last name contains quotes and a question mark, which would count as a bound parameter if
    // the name were not quoted properly.
    const QStringList columns {
        QStringLiteral("id") + part + QStringLiteral("INTEGER"),
        QStringLiteral("name") + part + QStringLiteral("TEXT"),
        QStringLiteral("data") + part + QStringLiteral("BLOB"),
        QStringLiteral("a \"quoted\" ?") + part + QStringLiteral("REAL"),
    };
    // The search text holds the LIKE wildcards % and _, and the "in" list mixes comma, semicolon
    // and newline.
    write(QStringLiteral("fuzz_sqltext"), QStringLiteral("conditions"),
        filter({ QStringLiteral("1"), QStringLiteral("50%_off"), QString() }, columns,
            { QStringList { QStringLiteral("id"), QStringLiteral("in"), QStringLiteral("1, 2;3\n4") }.join(part),
                QStringList { QStringLiteral("name"), QStringLiteral("contains"), QStringLiteral("a\\b") }.join(part),
                QStringList { QStringLiteral("a \"quoted\" ?"), QStringLiteral("ge"), QStringLiteral("2.5") }.join(
                    part),
                QStringList { QStringLiteral("data"), QStringLiteral("empty"), QString(), QStringLiteral("1") }.join(
                    part) }));
    // Every other operator once, on columns of each type, any of them matching.
    QStringList others;
    // These conditions have three parts, so the target gives them no "active" key.
    for (const char *op : { "eq", "gt", "lt", "le", "startsWith", "endsWith", "notContains", "notEmpty" })
        others.append(QStringList { QStringLiteral("name"), QString::fromLatin1(op), QStringLiteral("7") }.join(part));
    others.append(QStringList { QStringLiteral("id"), QStringLiteral("eq"), QStringLiteral("-0x1F") }.join(part));
    // The fourth part "0" makes this condition inactive.
    others.append(
        QStringList { QStringLiteral("id"), QStringLiteral("gt"), QStringLiteral("1"), QStringLiteral("0") }.join(
            part));
    write(QStringLiteral("fuzz_sqltext"), QStringLiteral("operators"),
        filter({ QStringLiteral("0"), QStringLiteral(" x "), QString() }, columns, others));
    // The raw condition ends in a line comment, which would swallow a closing bracket placed on
    // the same line.
    write(QStringLiteral("fuzz_sqltext"), QStringLiteral("raw"),
        filter({ QStringLiteral("0"), QString(), QStringLiteral("id > 3 -- trailing") }, columns,
            { QStringList { QStringLiteral("name"), QStringLiteral("ne"), QStringLiteral("x") }.join(part) }));
    // Without a 0x1F the input is a single field, so the target stops after isReadSql. The words
    // in the string and the comment are bait; the real write is the INSERT after the WITH part.
    write(QStringLiteral("fuzz_sqltext"), QStringLiteral("with-insert"),
        "WITH x AS (SELECT 'delete' /* update */) INSERT INTO t SELECT * FROM x");
    write(QStringLiteral("fuzz_sqltext"), QStringLiteral("pragma"), "-- note\n/* a */ PRAGMA table_info(\"t\")");
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is built, which loads the platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after Qt has taken its own options out of argc, so only DIR may be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    root = QDir(QString::fromLocal8Bit(argv[1]));
    frameSeeds();
    dataSeeds();
    pointSeeds();
    textSeeds();
    return failed ? 1 : 0;
}
