// The MQTT journal's bounds and texts: payloads cut on a character boundary with their
// full size kept, JSON indented only when it parses, the newest 500 kept, and the copied
// text in the order the messages came.
#include "pointtrafficlog.h"

#include <QTest>

// Records messages in a fresh PointTrafficLog and reads them back two ways, through the model's
// roles and through the copied text. One test is table-driven and checks what is kept of a single
// payload; the other overfills the journal and checks which messages stay and in what order.
class TestPointTrafficLog : public QObject
{
    Q_OBJECT

private slots:
    void payloadKept_data();
    void payloadKept();
    void newestKept();
};

void TestPointTrafficLog::payloadKept_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("keptBytes");
    QTest::addColumn<bool>("indentedDiffers");

    // 22 ASCII bytes plus five Cyrillic letters of two bytes each make the 32.
    QTest::newRow("compact JSON") << QByteArray(R"({"uuid":"a","name":"Касса"})") << false << 32 << true;
    QTest::newRow("not JSON") << QByteArray("hello <b>") << false << 9 << false;
    QTest::newRow("empty (a device left)") << QByteArray() << false << 0 << false;
    QTest::newRow("ASCII over the bound") << QByteArray(5000, 'x') << true << PointTrafficLog::MaxKeptPayload << false;
    // Two-byte letters with one byte before them: the bound falls inside a letter.
    QTest::newRow("Cyrillic over the bound, cut inside a letter")
        << (QByteArray("a") + QString(3000, QChar(0x0416)).toUtf8()) << true << PointTrafficLog::MaxKeptPayload - 1
        << false;
    QTest::newRow("Cyrillic over the bound, cut after a letter")
        << QString(3000, QChar(0x0416)).toUtf8() << true << PointTrafficLog::MaxKeptPayload << false;
    // The two ASCII bytes shift each character to offsets 2, 6, 10 and so on, so a bound divisible
    // by four falls two bytes into one, and those two bytes are dropped.
    QTest::newRow("four-byte characters over the bound")
        << (QByteArray("ab") + QString::fromUcs4(std::u32string(1000, U'\U0001F600').c_str(), 1000).toUtf8()) << true
        << PointTrafficLog::MaxKeptPayload - 2 << false;
    // 9 + 4000 + 2 = 4011 bytes: the cut takes the closing quote and brace, so the rest no longer
    // parses and the indented text equals the kept one.
    QTest::newRow("JSON over the bound is shown as received")
        << (QByteArray(R"({"name":")") + QByteArray(4000, 'y') + "\"}") << true << PointTrafficLog::MaxKeptPayload
        << false;
}

void TestPointTrafficLog::payloadKept()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, truncated);
    QFETCH(int, keptBytes);
    QFETCH(bool, indentedDiffers);

    PointTrafficLog log;
    log.record(true, QStringLiteral("shop/point/7/presence/a"), payload);
    const QModelIndex index = log.index(0);
    const QString kept = index.data(PointTrafficLog::PayloadRole).toString();
    QCOMPARE(index.data(PointTrafficLog::SizeRole).toLongLong(), qint64(payload.size()));
    QCOMPARE(index.data(PointTrafficLog::TruncatedRole).toBool(), truncated);
    // The bound counts UTF-8 bytes, not QString characters, hence the conversion back.
    QCOMPARE(kept.toUtf8().size(), keptBytes);
    QVERIFY(payload.startsWith(kept.toUtf8()));
    // Decoding half a character would leave U+FFFD here.
    QVERIFY(!kept.contains(QChar::ReplacementCharacter));
    QCOMPARE(index.data(PointTrafficLog::IndentedRole).toString() != kept, indentedDiffers);
    const QString copied = log.text();
    // The copied header gives the size received, even when less was kept.
    QVERIFY(copied.contains(QStringLiteral(" вх shop/point/7/presence/a (%1 байт").arg(payload.size())));
    QCOMPARE(copied.contains(QStringLiteral("показаны первые")), truncated);
}

void TestPointTrafficLog::newestKept()
{
    PointTrafficLog log;
    // With 500 kept, 620 are sent: t/0 to t/119 drop out, t/120 to t/619 stay.
    const int sent = PointTrafficLog::MaxMessages + 120;
    for (int i = 0; i < sent; ++i)
        log.record(i % 2 == 0, QStringLiteral("t/%1").arg(i), QByteArray::number(i));
    QCOMPARE(log.count(), PointTrafficLog::MaxMessages);
    QCOMPARE(log.rowCount(), PointTrafficLog::MaxMessages);
    // Row 0 is the newest message, while text() below runs oldest first.
    QCOMPARE(log.index(0).data(PointTrafficLog::TopicRole).toString(), QStringLiteral("t/%1").arg(sent - 1));
    QCOMPARE(log.index(PointTrafficLog::MaxMessages - 1).data(PointTrafficLog::TopicRole).toString(),
        QStringLiteral("t/%1").arg(sent - PointTrafficLog::MaxMessages));
    const QString copied = log.text();
    QVERIFY(!copied.contains(QStringLiteral(" t/119 ")));
    QVERIFY(copied.indexOf(QStringLiteral(" t/120 ")) < copied.indexOf(QStringLiteral(" t/619 ")));
    // Odd numbers were recorded with false, which the text marks as outgoing.
    QVERIFY(copied.contains(QStringLiteral("исх t/121 ")));
    log.clear();
    QCOMPARE(log.count(), 0);
}

QTEST_GUILESS_MAIN(TestPointTrafficLog)
#include "tst_pointtrafficlog.moc"
