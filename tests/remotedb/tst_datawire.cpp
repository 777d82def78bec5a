/*
 * Checks the wire functions by feeding them frames written out by hand and comparing whole
 * results, so a change in byte order, key set or limit shows up as a failed row. Each table slot
 * lists inputs with their expected results, and the slot of the same name runs once per row.
 * Helpers build inputs that are impractical to type: a tiny zlib stream that inflates to
 * megabytes, and frames with tens of thousands of rows. Several tables pair a limit with the value
 * next to it, so moving a limit by one breaks a row.
 */
#include "datawire.h"

#include <QtEndian>
#include <QtTest>

// The data channel's wire formats against bytes and JSON written by hand.
class TestDataWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the private slots in declaration order. A slot ending in _data is not a test
    // itself: it fills the table for the slot named before the suffix, so the two names must stay
    // in step.
    void requestFrame_data();
    void requestFrame();
    void messageFrame();
    void classify_data();
    void classify();
    void timeoutTexts_data();
    void timeoutTexts();
    void errorReplyHasTwoKeys();
    void parseChunk_data();
    void parseChunk();
    void buildChunkMatchesLayout();
    void uncompress_data();
    void uncompress();
    void largeFrames_data();
    void largeFrames();
};

namespace {

/// A zlib stream made bit by bit: one final block with the fixed Huffman codes, holding the
/// literal 'z' and then copies of 258 bytes at distance 1, so that a few bytes stand for
/// many. Its inflated form is 1 + 258 * copies bytes of 'z'.
QByteArray repeatedStream(int copies)
{
    // The length is passed explicitly because the data is binary. Read as one big-endian number
    // the two bytes are 30721, a multiple of 31, which the zlib header check requires.
    QByteArray out("\x78\x01", 2); // deflate, 32 KiB window, no dictionary, check bits
    quint32 bits = 0;
    int used = 0;
    const auto put = [&](quint32 value, int count) { // header fields, least significant bit first
        // At most 7 bits are pending on entry and callers add at most 7, so the 32-bit buffer
        // cannot overflow. Complete bytes leave at once, and a remainder waits for the next call.
        bits |= value << used;
        used += count;
        while (used >= 8) {
            out.append(char(bits & 0xff));
            bits >>= 8;
            used -= 8;
        }
    };
    const auto code = [&](quint32 value, int count) { // Huffman codes, most significant bit first
        for (int i = count - 1; i >= 0; --i)
            put((value >> i) & 1, 1);
    };
    put(1, 1); // final block
    put(1, 2); // fixed Huffman codes
    // 'z' is 0x7a, so the code is 0x30 + 0x7a = 0xaa. This one literal gives the copies below
    // something to repeat.
    code(0x30 + 'z', 8); // literal 0..143: 00110000 + value
    for (int i = 0; i < copies; ++i) {
        code(0xc5, 8); // length 258: symbol 285, 11000000 + 5, no extra bits
        // Distance 1 makes a copy read the byte just written, so it overlaps itself and yields 258
        // more 'z'. With the length code that costs 13 bits per copy.
        code(0, 5); // distance 1: code 0, no extra bits
    }
    code(0, 7); // end of block: symbol 256
    // The checksum has to start on a byte boundary, so a partly filled last byte is topped up with
    // zero bits.
    if (used > 0)
        put(0, 8 - used);

    // Adler-32 of the inflated bytes, big-endian.
    quint32 a = 1;
    quint32 b = 0;
    const qint64 total = 1 + qint64(258) * copies;
    for (qint64 i = 0; i < total; ++i) {
        // a is one plus the sum of the bytes, and b is the sum of the successive values of a, both
        // modulo 65521. For copies = 0 there is a single 'z' (122), so a = b = 123 and the
        // checksum is 0x007b007b.
        a = (a + 'z') % 65521;
        b = (b + a) % 65521;
    }
    const quint32 adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xff));
    return out;
}

// The four-byte big-endian length that stands before a compressed stream: 5 becomes 00 00 00 05.
// Making it separately lets a row announce a length that the stream does not keep.
QByteArray announced(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

} // namespace

void TestDataWire::requestFrame_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("frame");

    // The expected frames list their keys alphabetically because QJsonObject keeps them sorted,
    // whatever order the payload used. That is what makes a byte-for-byte comparison possible.
    QTest::addRow("tables") << "db.tables" << QByteArray(R"({"db":"point"})") << 1u
                            << QByteArray(R"({"db":"point","id":1,"op":"db.tables"})");
    QTest::addRow("empty payload") << "db.sendToBackend" << QByteArray("{}") << 42u
                                   << QByteArray(R"({"id":42,"op":"db.sendToBackend"})");
    // The arguments of the call win over members of the same name in the payload: the text "7"
    // gives way to the number 3, and "db.exec" to "db.query".
    QTest::addRow("op and id overwritten")
        << "db.query" << QByteArray(R"({"op":"db.exec","id":"7","sql":"SELECT 1","params":[],"limit":200})") << 3u
        << QByteArray(R"({"id":3,"limit":200,"op":"db.query","params":[],"sql":"SELECT 1"})");
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so an id squeezed through
    // an int would come out negative here.
    QTest::addRow("large id") << "db.tables" << QByteArray("{}") << 4000000000u
                              << QByteArray(R"({"id":4000000000,"op":"db.tables"})");
    QTest::addRow("text stays UTF-8") << "db.updateRow" << QByteArray(R"({"values":{"name":"Чай"}})") << 5u
                                      << QByteArray(R"({"id":5,"op":"db.updateRow","values":{"name":"Чай"}})");
}

void TestDataWire::requestFrame()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, payload);
    QFETCH(quint32, id);
    QFETCH(QByteArray, frame);
    QCOMPARE(buildDataRequest(op, QJsonDocument::fromJson(payload).object(), id), frame);
}

void TestDataWire::messageFrame()
{
    // Unlike a request, a message takes no id argument, so an id in the body goes through
    // unchanged. An op in the body is still replaced, as the second comparison shows.
    QCOMPARE(buildDataMessage("db.ack", QJsonObject { { "transferId", 2 }, { "index", 17 }, { "id", 9 } }),
        QByteArray(R"({"id":9,"index":17,"op":"db.ack","transferId":2})"));
    QCOMPARE(buildDataMessage("db.cancel", QJsonObject { { "transferId", 2 }, { "op", "x" } }),
        QByteArray(R"({"op":"db.cancel","transferId":2})"));
}

void TestDataWire::classify_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");

    QTest::addRow("attached") << QByteArray(R"({"event":"sender_connected"})") << int(DataFrameKind::SenderConnected);
    // The event decides even when an id is present, so this frame must not be taken for the reply
    // to request 3.
    QTest::addRow("left") << QByteArray(R"({"event":"sender_disconnected","id":3})")
                          << int(DataFrameKind::SenderDisconnected);
    QTest::addRow("consumer event") << QByteArray(R"({"event":"transfer_error","transferId":1,"error":"x"})")
                                    << int(DataFrameKind::Event);
    QTest::addRow("reply") << QByteArray(R"({"id":3,"ok":true})") << int(DataFrameKind::Reply);
    QTest::addRow("reply without ok") << QByteArray(R"({"id":3})") << int(DataFrameKind::Reply);
    // Only a non-empty text counts as an event. With an empty or non-text one the id decides, and
    // the frame is a reply.
    QTest::addRow("empty event is a reply") << QByteArray(R"({"event":"","id":4})") << int(DataFrameKind::Reply);
    QTest::addRow("non-text event is a reply") << QByteArray(R"({"event":5,"id":4})") << int(DataFrameKind::Reply);
    // An ok member alone does not make a reply: without an id there is no request to match it to.
    QTest::addRow("neither") << QByteArray(R"({"ok":true})") << int(DataFrameKind::Ignored);
    QTest::addRow("array") << QByteArray(R"([{"id":1}])") << int(DataFrameKind::Ignored);
    QTest::addRow("not JSON") << QByteArray("id=1") << int(DataFrameKind::Ignored);
    QTest::addRow("truncated") << QByteArray(R"({"id":1,"ok":tr)") << int(DataFrameKind::Ignored);
    QTest::addRow("empty") << QByteArray() << int(DataFrameKind::Ignored);
}

void TestDataWire::classify()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QCOMPARE(int(classifyDataFrame(parseDataFrame(text))), kind);
}

void TestDataWire::timeoutTexts_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");
    const QString lost = QStringLiteral("Терминал не подключён к каналу данных");
    const QString silent = QStringLiteral("Терминал не ответил");
    QTest::addRow("short") << 50 << lost;
    // The limit is inclusive: a wait of 10000 ms still gives the text about a terminal that is not
    // connected, and 10001 ms gives the one about a terminal that did not answer.
    QTest::addRow("database request") << 10000 << lost;
    QTest::addRow("just over") << 10001 << silent;
    QTest::addRow("backend send") << 300000 << silent;
    QTest::addRow("snapshot") << 600000 << silent;
}

void TestDataWire::timeoutTexts()
{
    QFETCH(int, timeoutMs);
    QFETCH(QString, text);
    QCOMPARE(dataTimeoutText(timeoutMs), text);
}

void TestDataWire::errorReplyHasTwoKeys()
{
    QCOMPARE(QJsonDocument(dataErrorReply("Терминал не ответил")).toJson(QJsonDocument::Compact),
        QByteArray(R"({"error":"Терминал не ответил","ok":false})"));
}

void TestDataWire::parseChunk_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("transferId");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<QByteArray>("content");

    // The layout is four magic bytes, then the transfer id and the index as big-endian 32-bit
    // numbers, then the content up to the end. Here 00000100 reads as index 256; a little-endian
    // reader would get 65536.
    QTest::addRow("chunk") << QByteArray::fromHex("44424330"
                                                  "00000002"
                                                  "00000100"
                                                  "0000000578")
                           << true << 2u << 256u << QByteArray::fromHex("0000000578");
    QTest::addRow("high ids") << QByteArray::fromHex("44424330"
                                                     "fffffffe"
                                                     "80000001"
                                                     "aa")
                              << true << 0xfffffffeu << 0x80000001u << QByteArray::fromHex("aa");
    // Twelve bytes are the smallest valid frame, and its content is empty. The next row is one
    // byte shorter and must be refused.
    QTest::addRow("header only") << QByteArray::fromHex("44424330"
                                                        "00000001"
                                                        "00000000")
                                 << true << 1u << 0u << QByteArray();
    QTest::addRow("11 bytes") << QByteArray::fromHex("44424330"
                                                     "00000001"
                                                     "000000")
                              << false << 0u << 0u << QByteArray();
    QTest::addRow("other magic") << QByteArray::fromHex("44424331"
                                                        "00000001"
                                                        "00000000"
                                                        "00")
                                 << false << 0u << 0u << QByteArray();
    // At 20 bytes this is long enough for a chunk header, so only the first four bytes can cause
    // the refusal.
    QTest::addRow("video frame") << QByteArray("RCT0") + QByteArray(16, '\0') << false << 0u << 0u << QByteArray();
}

void TestDataWire::parseChunk()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QFETCH(quint32, transferId);
    QFETCH(quint32, index);
    QFETCH(QByteArray, content);
    ChunkFrame chunk;
    // A marker value that no row uses, to show that a refused frame leaves the caller's structure
    // as it was.
    chunk.transferId = 77;
    QCOMPARE(parseChunkFrame(frame, &chunk), ok);
    if (!ok) {
        QCOMPARE(chunk.transferId, 77u); // untouched
        return;
    }
    QCOMPARE(chunk.transferId, transferId);
    QCOMPARE(chunk.index, index);
    QCOMPARE(chunk.content.toByteArray(), content);
}

void TestDataWire::buildChunkMatchesLayout()
{
    // The length 6 is needed because the content starts with zero bytes, where a length taken from
    // the string would stop. The escape \x01 ends before the x, which is not a hex digit.
    QCOMPARE(buildChunkFrame(0x01020304, 5, QByteArrayView("\x00\x00\x00\x01xy", 6)),
        QByteArray::fromHex("44424330"
                            "01020304"
                            "00000005"
                            "000000017879"));
    // What the builder makes, the reader reads, and the content comes back.
    const QByteArray data(ChunkDataSize, 'k');
    const QByteArray frame = buildChunkFrame(9, 3, compressChunk(data));
    ChunkFrame chunk;
    QVERIFY(parseChunkFrame(frame, &chunk));
    QCOMPARE(chunk.transferId, 9u);
    QCOMPARE(chunk.index, 3u);
    QCOMPARE(uncompressChunk(chunk.content), data);
}

void TestDataWire::uncompress_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("data");

    // zlib's stream of "hello", behind its length as qCompress writes it.
    const QByteArray hello = QByteArray::fromHex("789ccb48cdc9c90700062c0215");
    QTest::addRow("hello") << QByteArray::fromHex("00000005") + hello << QByteArray("hello");
    // An empty result is the only sign of failure, so a stream announced as zero bytes long gives
    // the same result as a damaged one.
    QTest::addRow("announced zero") << QByteArray::fromHex("00000000") + hello << QByteArray();
    // 0x00040001 is 262145, a length that is refused although the stream behind it is sound.
    QTest::addRow("announced too long") << QByteArray::fromHex("00040001") + hello << QByteArray();
    QTest::addRow("announced 4 GiB") << QByteArray::fromHex("ffffffff") + hello << QByteArray();
    // Eight of the thirteen bytes remain, so the stream loses its last compressed byte and the
    // whole checksum.
    QTest::addRow("truncated") << QByteArray::fromHex("00000005") + hello.left(8) << QByteArray();
    // Only the last checksum byte differs, 16 instead of 15. The text would still inflate to
    // "hello", so this row proves that the checksum is compared.
    QTest::addRow("damaged") << QByteArray::fromHex("00000005789ccb48cdc9c9070006") + QByteArray::fromHex("2c0216")
                             << QByteArray();
    QTest::addRow("length only") << QByteArray::fromHex("00000005") << QByteArray();
    QTest::addRow("empty") << QByteArray() << QByteArray();
    QTest::addRow("full chunk") << qCompress(QByteArray(ChunkDataSize, '\0')) << QByteArray(ChunkDataSize, '\0');
    // An announced length within bounds does not let more than a chunk through.
    QByteArray oversized = qCompress(QByteArray(ChunkDataSize + 1, 'z'));
    // Overwrites the length written by qCompress, so that the prefix announces 1 byte while the
    // stream holds ChunkDataSize + 1.
    oversized[0] = 0;
    oversized[1] = 0;
    oversized[2] = 0;
    oversized[3] = 1;
    QTest::addRow("longer than announced") << oversized << QByteArray();

    // The hand-made stream itself inflates as it should.
    const int fullCopies = (ChunkDataSize - 1) / 258; // 1016 copies: 262 129 bytes
    const int fullLength = 1 + 258 * fullCopies;
    QTest::addRow("hand-made stream") << announced(fullLength) + repeatedStream(fullCopies)
                                      << QByteArray(fullLength, 'z');
    // 16 MiB in about 100 KiB, behind a short and behind a full-chunk announcement: inflating
    // stops at the announcement instead of following the stream.
    const QByteArray bomb = repeatedStream(65025);
    QTest::addRow("bomb announced short") << announced(5) + bomb << QByteArray();
    QTest::addRow("bomb announced as a chunk") << announced(ChunkDataSize) + bomb << QByteArray();
    // The announced length must match exactly. This row inflates to one byte more than announced,
    // and the next but one to one byte less: "hello" has 5 bytes, not 6.
    QTest::addRow("one byte over") << announced(fullLength - 1) + repeatedStream(fullCopies) << QByteArray();
    QTest::addRow("shorter than announced") << QByteArray::fromHex("00000006") + hello << QByteArray();
    // Cutting six bytes removes the four checksum bytes and the end-of-block code, so the stream
    // never finishes.
    QTest::addRow("truncated hand-made stream")
        << announced(fullLength) + repeatedStream(fullCopies).chopped(6) << QByteArray();
    QTest::addRow("bytes after the stream") << QByteArray::fromHex("00000005") + hello + '\0' << QByteArray();
}

void TestDataWire::uncompress()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, data);
    // Damaged data is reported by the empty result alone, without a printed warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(uncompressChunk(content), data);
}

namespace {

/// count elements such as [7,"row 7",null,{"k":[true,1.5e3]}], comma-separated.
QString rowsText(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(R"(%1[%2,"row %2",null,{"k":[true,1.5e3,"\u00e9\n"]}])").arg(i ? "," : "").arg(i);
    return text;
}

} // namespace

void TestDataWire::largeFrames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kept"); // rows kept, -1 for a frame that is not read at all
    QTest::addColumn<qint64>("total"); // the count named in the totals member, 0 for none

    const int bound = int(DataFrameArrayBound);
    // The blanks before the object here and after it in tail are deliberate: white space around
    // the object must be accepted, while other trailing text is refused below.
    const QString head = QStringLiteral(R"( {"id":3, "ok":true, "columns":["v"], "rows": [)");
    const QString tail = QStringLiteral(R"(], "hasMore":false} )");
    // Large enough to be walked; small frames are parsed whole.
    const QString many = rowsText(60000);
    QVERIFY(many.size() > DataFrameBoundedFrom);
    // A long text member that takes a frame over the size threshold by itself, so frames with few
    // or no rows go through the walking code too.
    const QString padding = QStringLiteral(R"(,"note":")") + QString(int(DataFrameBoundedFrom), QLatin1Char('x'))
        + QStringLiteral(R"(")");

    // All 60000 rows are counted but only the first ones, up to the bound, are kept, and the
    // totals member reports the full count. At exactly the bound nothing is left out and no totals
    // member appears.
    QTest::newRow("rows over the bound") << head + many + tail << bound << qint64(60000);
    QTest::newRow("rows at the bound, long text after")
        << head + rowsText(bound) + QStringLiteral("]") + padding + QStringLiteral("}") << bound << qint64(0);
    QTest::newRow("empty rows, long text")
        << head + QStringLiteral("]") + padding + QStringLiteral("}") << 0 << qint64(0);
    QTest::newRow("totals sent by the peer are not believed")
        << head + many + QStringLiteral(R"(],"$truncated":{"rows":5},"hasMore":false})") << bound << qint64(60000);
    // The peer's own totals member is dropped from small frames as well, so its presence always
    // means that rows were left out here.
    QTest::newRow("small frame with totals of its own")
        << QStringLiteral(R"({"id":3,"ok":true,"rows":[[1]],"$truncated":{"rows":9}})") << 1 << qint64(0);
    // Anything that is not one well-formed object reads as an empty one, also when the
    // fault lies among the rows that are not kept.
    QTest::newRow("garbage after the object") << head + many + tail + QStringLiteral("x") << -1 << qint64(0);
    QTest::newRow("second object") << head + many + tail + QStringLiteral("{}") << -1 << qint64(0);
    QTest::newRow("broken row past the bound") << head + many + QStringLiteral(R"(,[1,}])") + tail << -1 << qint64(0);
    QTest::newRow("bad escape past the bound") << head + many + QStringLiteral(R"(,["\q"])") + tail << -1 << qint64(0);
    QTest::newRow("control character in a string")
        << head + many + QStringLiteral(",[\"a\tb\"]") + tail << -1 << qint64(0);
    QTest::newRow("unterminated string") << head + many + QStringLiteral(R"(,["abc)") << -1 << qint64(0);
    QTest::newRow("array never closed") << head + many << -1 << qint64(0);
    QTest::newRow("bad number") << head + many + QStringLiteral(",[1.]") + tail << -1 << qint64(0);
    QTest::newRow("leading zero") << head + many + QStringLiteral(",[012]") + tail << -1 << qint64(0);
    // The counterpart to the bad numbers above: these forms are valid JSON. The extra row lies
    // past the bound, so it is not kept but still raises the count to 60001.
    QTest::newRow("numbers the parser takes")
        << head + many + QStringLiteral(",[0,-0,0.5,-0.25e-3,10E+2,7]") + tail << bound << qint64(60001);
    QTest::newRow("bad literal") << head + many + QStringLiteral(",[nul]") + tail << -1 << qint64(0);
    QTest::newRow("key that is not a string")
        << QStringLiteral("{id:3") + padding + QStringLiteral("}") << -1 << qint64(0);
    // The brackets balance, so the depth of 2000 arrays is the only reason for refusal.
    QTest::newRow("nested too deep") << QStringLiteral(R"({"rows":[)") + QString(2000, QLatin1Char('['))
            + QString(2000, QLatin1Char(']')) + QStringLiteral("]") + padding + QStringLiteral("}")
                                     << -1 << qint64(0);
    QTest::newRow("array, not an object") << QStringLiteral("[") + many + QStringLiteral("]") << -1 << qint64(0);
}

void TestDataWire::largeFrames()
{
    QFETCH(QString, text);
    QFETCH(int, kept);
    QFETCH(qint64, total);

    const QJsonObject frame = parseDataFrame(QStringView(text));
    if (kept < 0) {
        QCOMPARE(frame, QJsonObject());
        return;
    }
    // What is kept is what the whole-text parser reads, minus the rows left out.
    QJsonObject whole = parseDataFrame(text.toUtf8());
    QVERIFY(!whole.isEmpty());
    whole.remove(DataFrameTotalsKey);
    QJsonArray rows = whole.value("rows").toArray();
    while (rows.size() > kept)
        rows.removeLast();
    whole.insert("rows", rows);
    QJsonObject expected = whole;
    if (total > 0)
        expected.insert(DataFrameTotalsKey, QJsonObject { { "rows", total } });
    // Checked separately because the loop above only shortens: had the reference held fewer rows
    // than kept, the comparison of the objects alone could still pass.
    QCOMPARE(frame.value("rows").toArray().size(), kept);
    QCOMPARE(frame, expected);
}

// Supplies main() for the test program. The moc include after it is needed because a class with
// Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TestDataWire)
#include "tst_datawire.moc"
