#include "datawire.h"

#include <QtTest>

// The data channel's wire formats against bytes and JSON written by hand.
class TestDataWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestFrame_data();
    void requestFrame();
    void messageFrame();
    void classify_data();
    void classify();
    void closeCodes_data();
    void closeCodes();
    void timeoutTexts_data();
    void timeoutTexts();
    void errorReplyHasTwoKeys();
    void parseChunk_data();
    void parseChunk();
    void buildChunkMatchesLayout();
    void uncompress_data();
    void uncompress();
};

void TestDataWire::requestFrame_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("frame");

    QTest::addRow("tables") << "db.tables" << QByteArray(R"({"db":"point"})") << 1u
                            << QByteArray(R"({"db":"point","id":1,"op":"db.tables"})");
    QTest::addRow("empty payload") << "db.sendToBackend" << QByteArray("{}") << 42u
                                   << QByteArray(R"({"id":42,"op":"db.sendToBackend"})");
    QTest::addRow("op and id overwritten")
        << "db.query" << QByteArray(R"({"op":"db.exec","id":"7","sql":"SELECT 1","params":[],"limit":200})") << 3u
        << QByteArray(R"({"id":3,"limit":200,"op":"db.query","params":[],"sql":"SELECT 1"})");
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
    QTest::addRow("left") << QByteArray(R"({"event":"sender_disconnected","id":3})")
                          << int(DataFrameKind::SenderDisconnected);
    QTest::addRow("consumer event") << QByteArray(R"({"event":"transfer_error","transferId":1,"error":"x"})")
                                    << int(DataFrameKind::Event);
    QTest::addRow("reply") << QByteArray(R"({"id":3,"ok":true})") << int(DataFrameKind::Reply);
    QTest::addRow("reply without ok") << QByteArray(R"({"id":3})") << int(DataFrameKind::Reply);
    QTest::addRow("empty event is a reply") << QByteArray(R"({"event":"","id":4})") << int(DataFrameKind::Reply);
    QTest::addRow("non-text event is a reply") << QByteArray(R"({"event":5,"id":4})") << int(DataFrameKind::Reply);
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

void TestDataWire::closeCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addRow("4400") << 4400 << QStringLiteral("Неверный адрес канала");
    QTest::addRow("4401") << 4401 << QStringLiteral("Неверный токен");
    QTest::addRow("4404") << 4404 << QStringLiteral("Комната не найдена или закрыта");
    QTest::addRow("4409") << 4409 << QStringLiteral("Подключился другой оператор");
    QTest::addRow("normal") << 1000 << QString();
    QTest::addRow("going away") << 1001 << QString();
    QTest::addRow("abnormal") << 1006 << QString();
    QTest::addRow("other 44xx") << 4403 << QString();
    QTest::addRow("none") << 0 << QString();
}

void TestDataWire::closeCodes()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(dataCloseCodeText(code), text);
}

void TestDataWire::timeoutTexts_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");
    const QString lost = QStringLiteral("Терминал не подключён к каналу данных");
    const QString silent = QStringLiteral("Терминал не ответил");
    QTest::addRow("short") << 50 << lost;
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
    QTest::addRow("announced zero") << QByteArray::fromHex("00000000") + hello << QByteArray();
    QTest::addRow("announced too long") << QByteArray::fromHex("00040001") + hello << QByteArray();
    QTest::addRow("announced 4 GiB") << QByteArray::fromHex("ffffffff") + hello << QByteArray();
    QTest::addRow("truncated") << QByteArray::fromHex("00000005") + hello.left(8) << QByteArray();
    QTest::addRow("damaged") << QByteArray::fromHex("00000005789ccb48cdc9c9070006") + QByteArray::fromHex("2c0216")
                             << QByteArray();
    QTest::addRow("length only") << QByteArray::fromHex("00000005") << QByteArray();
    QTest::addRow("empty") << QByteArray() << QByteArray();
    QTest::addRow("full chunk") << qCompress(QByteArray(ChunkDataSize, '\0')) << QByteArray(ChunkDataSize, '\0');
    // An announced length within bounds does not let more than a chunk through.
    QByteArray oversized = qCompress(QByteArray(ChunkDataSize + 1, 'z'));
    oversized[0] = 0;
    oversized[1] = 0;
    oversized[2] = 0;
    oversized[3] = 1;
    QTest::addRow("longer than announced") << oversized << QByteArray();
}

void TestDataWire::uncompress()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, data);
    QCOMPARE(uncompressChunk(content), data);
}

QTEST_MAIN(TestDataWire)
#include "tst_datawire.moc"
