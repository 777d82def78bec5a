// The UDP control datagrams against bytes written out by hand: what the receiver sends
// and what it makes of the server's verdicts.
#include "udpcontrolwire.h"

#include <QTest>

// Checks the builder, the parser and the verdict reader with one data table each. A control
// datagram is a type, a code and a token on separate lines, with a payload as an optional fourth
// line. Building and parsing are compared with separate literals rather than with each other, so a
// mistake made the same way in both would still show.
class TestUdpControlWire : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void parse_data();
    void parse();
    void verdict_data();
    void verdict();
};

void TestUdpControlWire::build_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("bytes");

    // An empty payload adds no fourth line: RREG, 1234 and tok, each closed by 0a, give 5 + 5 + 4
    // = 14 bytes.
    QTest::addRow("registration") << QByteArray("RREG") << "1234" << QByteArray("tok") << QByteArray()
                                  << QByteArray("\x52\x52\x45\x47\x0a\x31\x32\x33\x34\x0a\x74\x6f\x6b\x0a");
    QTest::addRow("acknowledgement of frame 77")
        << QByteArray("RACK") << "1234" << QByteArray("tok") << QByteArray("77")
        << QByteArray("\x52\x41\x43\x4b\x0a\x31\x32\x33\x34\x0a\x74\x6f\x6b\x0a\x37\x37\x0a");
    QTest::addRow("finish") << QByteArray("RFINISH") << "42" << QByteArray("t") << QByteArray()
                            << QByteArray("RFINISH\n42\nt\n");
    // The code goes out as UTF-8: "Ж" is D0 96.
    QTest::addRow("non-ascii code") << QByteArray("RREG") << QString::fromUtf8("\xd0\x96") << QByteArray("t")
                                    << QByteArray() << QByteArray("RREG\n\xd0\x96\nt\n");
}

void TestUdpControlWire::build()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, code);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, bytes);
    QCOMPARE(buildUdpControl(type, code, token, payload), bytes);
}

void TestUdpControlWire::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("payload");

    QTest::addRow("three lines") << QByteArray("RREG\n1234\ntok\n") << true << QByteArray("RREG") << "1234"
                                 << QByteArray("tok") << QByteArray();
    QTest::addRow("four lines") << QByteArray("RACK\n1234\ntok\n77\n") << true << QByteArray("RACK") << "1234"
                                << QByteArray("tok") << QByteArray("77");
    // The closing line feed is optional: this row expects the same four values as the one above.
    QTest::addRow("last line feed missing") << QByteArray("RACK\n1234\ntok\n77") << true << QByteArray("RACK") << "1234"
                                            << QByteArray("tok") << QByteArray("77");
    // The text after the last line feed is not counted as an empty third line, so this datagram is
    // refused for want of a token.
    QTest::addRow("two lines") << QByteArray("RREG\n1234\n") << false << QByteArray() << QString() << QByteArray()
                               << QByteArray();
    QTest::addRow("five lines") << QByteArray("RACK\n1\nt\n7\nx\n") << false << QByteArray() << QString()
                                << QByteArray() << QByteArray();
    QTest::addRow("empty") << QByteArray() << false << QByteArray() << QString() << QByteArray() << QByteArray();
}

void TestUdpControlWire::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    UdpControlMessage message;
    QCOMPARE(parseUdpControl(bytes, &message), ok);
    // The fields are not compared after a refusal, so the empty values in the refused rows only
    // fill the columns.
    if (!ok)
        return;
    QTEST(message.type, "type");
    QTEST(message.code, "code");
    QTEST(message.token, "token");
    QTEST(message.payload, "payload");
}

void TestUdpControlWire::verdict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The enum is carried as int, which QtTest can store and print without a metatype declaration
    // for UdpVerdict.
    QTest::addColumn<int>("verdict");
    QTest::addRow("OK") << QByteArray("\x4f\x4b") << int(UdpVerdict::Accepted);
    QTest::addRow("OK with a line feed") << QByteArray("OK\n") << int(UdpVerdict::Accepted);
    // Blanks around the word are dropped, but the rest must match whole and in upper case, as the
    // next two rows show.
    QTest::addRow("DENY between blanks") << QByteArray("  DENY\n") << int(UdpVerdict::Refused);
    QTest::addRow("lower case") << QByteArray("ok") << int(UdpVerdict::Other);
    QTest::addRow("longer word") << QByteArray("OKAY") << int(UdpVerdict::Other);
    QTest::addRow("empty") << QByteArray() << int(UdpVerdict::Other);
}

void TestUdpControlWire::verdict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, verdict);
    QCOMPARE(int(parseUdpVerdict(bytes)), verdict);
    // These two checks do not use the row's data; they tie the bytes written for a verdict to the
    // reader, true to Accepted and false to Refused.
    QCOMPARE(parseUdpVerdict(udpVerdictBytes(true)), UdpVerdict::Accepted);
    QCOMPARE(parseUdpVerdict(udpVerdictBytes(false)), UdpVerdict::Refused);
}

QTEST_MAIN(TestUdpControlWire)
#include "tst_udpcontrolwire.moc"
