/*
 * Pins down the binary layout of frame messages and their datagram fragments, along with two
 * helpers: serial number comparison and reading a JPEG's declared size. Headers are made with the
 * builders, some then damaged or cut, and handed to the matching parser, which has to accept or
 * reject them. Messages also go the whole way, split into fragments, parsed and joined again. The
 * JPEG cases are written out as raw hex instead, so they don't depend on an encoder. The tests
 * share no state and can run in any order.
 */
#include "framewire.h"

#include <QtTest>

// Qt Test runs the private slots as tests and calls a slot's _data companion first, repeating the
// test for each row it adds.
class TestFrameWire : public QObject
{
    Q_OBJECT

private slots:
    void frameHeader_data();
    void frameHeader();
    void frameHeaderFields();
    void fragmentHeader_data();
    void fragmentHeader();
    void fragmentsCoverMessage_data();
    void fragmentsCoverMessage();
    void serialOrder_data();
    void serialOrder();
    void jpegDeclaredSize_data();
    void jpegDeclaredSize();
};

namespace {

// The header is built normally and its first four bytes are then overwritten, so magic must be
// exactly four characters long; another length would shift the fields behind it.
QByteArray rawHeader(const char *magic, quint32 frameId, quint16 partIndex, quint16 partCount)
{
    FrameHeader header;
    header.frameId = frameId;
    header.partIndex = partIndex;
    header.partCount = partCount;
    header.screenWidth = 1280;
    header.screenHeight = 800;
    header.cellSize = 64;
    // The builder writes any part numbers; only the reader judges them.
    return buildFrameHeader(header).replace(0, 4, magic);
}

} // namespace

void TestFrameWire::frameHeader_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("frameId");
    QTest::addColumn<int>("partIndex");
    QTest::addColumn<int>("partCount");

    QTest::addRow("single part") << rawHeader("RCT0", 7, 0, 1) << true << 7u << 0 << 1;
    // Indexes count from zero, so 2 is the highest one valid with a count of 3. The frame id is
    // the largest 32-bit value, which has to survive without sign trouble.
    QTest::addRow("last of three") << rawHeader("RCT0", 0xFFFFFFFF, 2, 3) << true << 0xFFFFFFFFu << 2 << 3;
    // Bytes after the header don't make it invalid, because a real message carries its rectangle
    // records there.
    QTest::addRow("records follow") << rawHeader("RCT0", 1, 0, 1) + QByteArray(100, 'x') << true << 1u << 0 << 1;
    QTest::addRow("19 bytes") << rawHeader("RCT0", 7, 0, 1).left(19) << false << 0u << 0 << 0;
    QTest::addRow("empty") << QByteArray() << false << 0u << 0 << 0;
    QTest::addRow("wrong magic") << rawHeader("RCT1", 7, 0, 1) << false << 0u << 0 << 0;
    QTest::addRow("lower-case magic") << rawHeader("rct0", 7, 0, 1) << false << 0u << 0 << 0;
    QTest::addRow("fragment magic") << rawHeader("IMG0", 7, 0, 1) << false << 0u << 0 << 0;
    // With no parts even index 0 is out of range.
    QTest::addRow("part count 0") << rawHeader("RCT0", 7, 0, 0) << false << 0u << 0 << 0;
    QTest::addRow("part index = count") << rawHeader("RCT0", 7, 3, 3) << false << 0u << 0 << 0;
    QTest::addRow("part index > count") << rawHeader("RCT0", 7, 9, 3) << false << 0u << 0 << 0;
}

void TestFrameWire::frameHeader()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);

    FrameHeader header;
    QCOMPARE(parseFrameHeader(message, &header), valid);
    // The zeros in the invalid rows are placeholders. What the parser leaves in the header after a
    // rejection is not checked.
    if (!valid)
        return;
    QFETCH(uint, frameId);
    QFETCH(int, partIndex);
    QFETCH(int, partCount);
    QCOMPARE(header.frameId, frameId);
    // QCOMPARE wants both sides of one type, hence the casts to the int used by the columns.
    QCOMPARE(int(header.partIndex), partIndex);
    QCOMPARE(int(header.partCount), partCount);
}

void TestFrameWire::frameHeaderFields()
{
    FrameHeader written;
    // The bytes within these values differ, so a swapped byte order shows. The part index, 0x0102
    // (258), must also stay below the count, 0x0203 (515), or the parser would reject the header.
    written.frameId = 0x01020304;
    written.partIndex = 0x0102;
    written.partCount = 0x0203;
    written.screenWidth = 1920;
    written.screenHeight = 1080;
    written.cellSize = 64;
    written.rectCount = 0xABCD;
    const QByteArray bytes = buildFrameHeader(written);
    QCOMPARE(bytes.size(), FrameHeaderSize);
    // Big-endian on the wire.
    QCOMPARE(bytes.mid(4, 4), QByteArray::fromHex("01020304"));
    // The rectangle count sits at offset 18. The hostile session test patches it at that same
    // offset, so moving the field breaks both.
    QCOMPARE(bytes.mid(18, 2), QByteArray::fromHex("abcd"));

    FrameHeader read;
    QVERIFY(parseFrameHeader(bytes, &read));
    QCOMPARE(read.frameId, written.frameId);
    QCOMPARE(read.partIndex, written.partIndex);
    QCOMPARE(read.partCount, written.partCount);
    QCOMPARE(read.screenWidth, written.screenWidth);
    QCOMPARE(read.screenHeight, written.screenHeight);
    QCOMPARE(read.cellSize, written.cellSize);
    QCOMPARE(read.rectCount, written.rectCount);

    // A record is two 16-bit numbers, a 32-bit data length (3 for "abc") and then the data, with
    // no padding.
    QCOMPARE(buildRectRecord(0x0102, 0x0304, "abc"), QByteArray::fromHex("0102030400000003") + "abc");
}

void TestFrameWire::fragmentHeader_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("messageId");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");

    const QByteArray good = buildFragment(0xA1B2C3D4, 1, 2, "payload");
    QTest::addRow("with payload") << good << true << 0xA1B2C3D4u << 1 << 2;
    // A fragment without payload is valid; an empty message is sent as one.
    QTest::addRow("header only") << buildFragment(5, 0, 1, {}) << true << 5u << 0 << 1;
    QTest::addRow("15 bytes") << good.left(15) << false << 0u << 0 << 0;
    // Apart from the magic this is the accepted datagram, so the magic alone must cause the
    // rejection.
    QTest::addRow("wrong magic") << QByteArray("IMG1") + good.mid(4) << false << 0u << 0 << 0;
    QTest::addRow("count 0") << buildFragment(5, 0, 0, "x") << false << 0u << 0 << 0;
    QTest::addRow("index = count") << buildFragment(5, 4, 4, "x") << false << 0u << 0 << 0;
    QTest::addRow("index > count") << buildFragment(5, 0xFFFF, 2, "x") << false << 0u << 0 << 0;
}

void TestFrameWire::fragmentHeader()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, valid);

    FragmentHeader header;
    QCOMPARE(parseFragmentHeader(datagram, &header), valid);
    if (!valid)
        return;
    QFETCH(uint, messageId);
    QFETCH(int, index);
    QFETCH(int, count);
    QCOMPARE(header.messageId, messageId);
    QCOMPARE(int(header.fragmentIndex), index);
    QCOMPARE(int(header.fragmentCount), count);
}

void TestFrameWire::fragmentsCoverMessage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fragments");

    // An empty message still takes one fragment, not zero.
    QTest::addRow("empty") << 0 << 1;
    QTest::addRow("one byte") << 1 << 1;
    QTest::addRow("exactly one payload") << FragmentPayloadSize << 1;
    QTest::addRow("one byte more") << FragmentPayloadSize + 1 << 2;
    // Seven bytes short of 50 full payloads: the last fragment is only partly filled, but the
    // count still rounds up to 50.
    QTest::addRow("many") << 50 * FragmentPayloadSize - 7 << 50;
}

void TestFrameWire::fragmentsCoverMessage()
{
    QFETCH(int, size);
    QFETCH(int, fragments);

    QByteArray message(size, Qt::Uninitialized);
    // The array starts uninitialized, so it is filled with a known pattern: 0, 7, 14 and so on,
    // cut to one byte. Index 37 gives 259, stored as 3. The pattern repeats only after 256 bytes.
    for (int i = 0; i < size; ++i)
        message[i] = char(i * 7);
    const QList<QByteArray> datagrams = buildFragments(99, message);
    QCOMPARE(datagrams.size(), fragments);

    QByteArray joined;
    for (int i = 0; i < datagrams.size(); ++i) {
        FragmentHeader header;
        QVERIFY(parseFragmentHeader(datagrams[i], &header));
        QCOMPARE(header.messageId, 99u);
        QCOMPARE(int(header.fragmentIndex), i);
        QCOMPARE(int(header.fragmentCount), fragments);
        // Only the upper limit is checked here; the fragment count and the joined bytes cover the
        // rest.
        QVERIFY(datagrams[i].size() <= FragmentHeaderSize + FragmentPayloadSize);
        joined += datagrams[i].mid(FragmentHeaderSize);
    }
    QCOMPARE(joined, message);
}

void TestFrameWire::serialOrder_data()
{
    QTest::addColumn<uint>("a");
    QTest::addColumn<uint>("b");
    QTest::addColumn<int>("sign");

    QTest::addRow("equal") << 10u << 10u << 0;
    QTest::addRow("newer") << 11u << 10u << 1;
    QTest::addRow("older") << 9u << 10u << -1;
    // Order is judged across the 32-bit wrap: 0 - 0xFFFFFFFF leaves 1, so 0 counts as newer.
    QTest::addRow("wrapped is newer") << 0u << 0xFFFFFFFFu << 1;
    // 0xFFFFFFF0 - 5 is 0xFFFFFFEB, which is -21 as a signed number, so the huge value is the
    // older one.
    QTest::addRow("before wrap is older") << 0xFFFFFFF0u << 5u << -1;
    // 0x7FFFFFFF is the largest positive signed difference. One step further the sign flips, as
    // the next row shows.
    QTest::addRow("half range ahead") << 0x7FFFFFFFu << 0u << 1;
    QTest::addRow("half range plus one is behind") << 0x80000000u << 0u << -1;
}

void TestFrameWire::serialOrder()
{
    QFETCH(uint, a);
    QFETCH(uint, b);
    QFETCH(int, sign);
    const qint32 diff = serialDiff(a, b);
    // Reduces the difference to 1, 0 or -1, so the rows fix the direction and not the distance.
    QCOMPARE((diff > 0) - (diff < 0), sign);
}

void TestFrameWire::jpegDeclaredSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // SOI, an APP0 segment of 16 bytes, then a baseline frame header: length 17,
    // precision 8, height 0x0120 (288), width 0x0340 (832), three components.
    const QByteArray soi = QByteArray::fromHex("ffd8");
    // A segment's length counts its own two bytes but not the marker: 0x0010 is 2 plus 14 bytes of
    // content.
    const QByteArray app0 = QByteArray::fromHex("ffe000104a46494600010100000100010000");
    const QByteArray sof0 = QByteArray::fromHex("ffc0001108012003400301220002110103110100");
    QTest::addRow("baseline") << soi + app0 + sof0 << true << 832 << 288;
    QTest::addRow("progressive") << soi + QByteArray::fromHex("ffc2000b080001000101011100") << true << 1 << 1;
    // A Huffman table (C4) is not a frame header even though it sits among them.
    QTest::addRow("table before the frame header")
        << soi + QByteArray::fromHex("ffc400050000000000") + sof0 << true << 832 << 288;
    // JPEG allows extra FF bytes before a marker, so the reader must skip them and not take FF for
    // a marker code.
    QTest::addRow("fill bytes before a marker") << soi + QByteArray::fromHex("ffffff") + sof0 << true << 832 << 288;
    QTest::addRow("stray bytes between segments")
        << soi + app0 + QByteArray::fromHex("0000") + sof0 << true << 832 << 288;
    // Both dimensions are unsigned 16-bit values; reading them as signed would give -1 here.
    QTest::addRow("largest size") << soi + QByteArray::fromHex("ffc0000b08ffffffff01011100") << true << 65535 << 65535;
    QTest::addRow("scan before any frame header")
        << soi + QByteArray::fromHex("ffda000803010000003f00") + sof0 << false << 0 << 0;
    // The search ends at the end-of-image marker, even though a good frame header follows.
    QTest::addRow("end of image first") << soi + QByteArray::fromHex("ffd9") + sof0 << false << 0 << 0;
    QTest::addRow("height 0 (given later)")
        << soi + QByteArray::fromHex("ffc0000b080000004001011100") << false << 0 << 0;
    // Seven bytes reach just past the height, so the width is missing and the reader must not run
    // beyond the buffer.
    QTest::addRow("frame header cut short") << soi + sof0.left(7) << false << 0 << 0;
    // A length below 2 can't even cover the length field, so the reader gives up and doesn't look
    // for the intact header behind it.
    QTest::addRow("segment length 1") << soi + QByteArray::fromHex("ffe00001") + sof0 << false << 0 << 0;
    QTest::addRow("no start of image") << app0 + sof0 << false << 0 << 0;
    QTest::addRow("empty") << QByteArray() << false << 0 << 0;
}

void TestFrameWire::jpegDeclaredSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    QFETCH(int, width);
    QFETCH(int, height);
    int w = 0;
    int h = 0;
    QCOMPARE(readJpegSize(bytes.constData(), bytes.size(), &w, &h), found);
    // On failure only the return value counts; the contents of w and h are left open.
    if (found) {
        QCOMPARE(w, width);
        QCOMPARE(h, height);
    }
}

// No application object is created, since these tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestFrameWire)
#include "tst_framewire.moc"
