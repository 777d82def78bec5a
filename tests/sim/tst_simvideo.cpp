/*
 * Connects WebSocket clients to a simulated server's video channel and checks the binary messages
 * it sends, from frame headers down to decoded pixels. In each test a spy is attached to the
 * socket before the channel is opened, so that the first message is recorded, and nextMessage()
 * then fetches messages by position. Headers are checked for numbering and part counts, and
 * rectangles for position and content. The server's own screen image and state serve as the
 * reference.
 */
#include "checkedspy.h"
#include "simserver.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QPainter>
#include <QtTest>

#include <cstdlib>

// Video from the simulated terminal over the WebSocket channel: whole first frames,
// changed cells after that, frame numbers that only rise, frames in parts.
class TestSimVideo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstFrameIsWholeScreen_data();
    void firstFrameIsWholeScreen();
    void laterFramesCarryOnlyChangedCells();
    void frameNumbersContinueAcrossReconnects();
    void framesInParts();

private:
    static QByteArray nextMessage(QSignalSpy &spy, int index);
};

// Waits until the spy holds a message at this position, counted from zero since the spy was
// created. Messages are not removed, so the same index can be read again. On timeout the result is
// an empty array, which callers detect by a failed header parse or an explicit check.
QByteArray TestSimVideo::nextMessage(QSignalSpy &spy, int index)
{
    for (int waited = 0; waited < TestWait::Timeout && spy.size() <= index; waited += 10)
        QTest::qWait(10);
    return spy.size() > index ? spy.at(index).at(0).toByteArray() : QByteArray();
}

// Average absolute difference per colour channel, from 0 for equal pictures to 255. The loops
// follow the size of the first image, so the second must be at least as large, and the first must
// not be empty because its pixel count is the divisor.
static double meanDifference(const QImage &a, const QImage &b)
{
    // Converting both to RGB32 gives 32 bits per pixel, which is what allows the scan lines to be
    // read as QRgb below.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            sum += std::abs(qRed(p[column]) - qRed(q[column])) + std::abs(qGreen(p[column]) - qGreen(q[column]))
                + std::abs(qBlue(p[column]) - qBlue(q[column]));
    }
    return double(sum) / (3.0 * x.width() * x.height());
}

void TestSimVideo::firstFrameIsWholeScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");

    // Partial cells count as whole ones: 800 / 64 is 12.5, hence 13 rows.
    QTest::addRow("1280x800 in 64 px cells") << QSize(1280, 800) << 64 << 20 << 13;
    QTest::addRow("exact grid") << QSize(300, 200) << 50 << 6 << 4;
    // Uneven in both directions: 333 leaves a last column 13 pixels wide after five full cells,
    // and 222 leaves a last row 30 pixels high after three.
    QTest::addRow("ragged edges") << QSize(333, 222) << 64 << 6 << 4;
}

void TestSimVideo::firstFrameIsWholeScreen()
{
    QFETCH(QSize, screen);
    QFETCH(int, cell);
    QFETCH(int, columns);
    QFETCH(int, rows);

    SimConfig config = simTestConfig();
    config.screenSize = screen;
    config.cellSize = cell;
    SimServer server(config);
    QVERIFY(server.start());
    QWebSocket video;
    CheckedSpy messages(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(messages.isValid());
    QVERIFY(openChannel(video, channelUrl(server.httpPort(), "/ws/1234/video/receiver")));
    const QByteArray message = nextMessage(messages, 0);

    FrameHeader header;
    QVERIFY(parseFrameHeader(message, &header));
    QVERIFY(header.frameId >= 1);
    QCOMPARE(header.partIndex, quint16(0));
    QCOMPARE(header.partCount, quint16(1));
    QCOMPARE(QSize(header.screenWidth, header.screenHeight), screen);
    QCOMPARE(int(header.cellSize), cell);
    QCOMPARE(int(header.rectCount), columns * rows);

    bool complete = false;
    const QVector<FrameRect> rects = frameRects(message, &complete);
    QVERIFY(complete);
    QImage composite(screen, QImage::Format_RGB32);
    // A loud background colour, so that a cell no rectangle covers raises the mean difference at
    // the end.
    composite.fill(Qt::magenta);
    QSet<int> cells;
    QPainter painter(&composite);
    for (const FrameRect &rect : rects) {
        QVERIFY2(!rect.image.isNull(), "every rectangle decodes as JPEG");
        QCOMPARE(rect.x % cell, 0);
        QCOMPARE(rect.y % cell, 0);
        // Cells at the right and bottom edge are cut to the screen. On the 333x222 screen the cell
        // at (320, 192) must be 13x30.
        const QSize expected(qMin(cell, screen.width() - rect.x), qMin(cell, screen.height() - rect.y));
        QCOMPARE(rect.image.size(), expected);
        // Numbers the cells row by row: with 6 columns, the cell at (320, 192) becomes 3 * 6 + 5 =
        // 23, the last of 24. The set drops repeats, so its size shows that no cell came twice and
        // none is missing.
        cells.insert(rect.y / cell * columns + rect.x / cell);
        painter.drawImage(rect.x, rect.y, rect.image);
    }
    // Ends painting before the image is read for the comparison.
    painter.end();
    QCOMPARE(int(cells.size()), columns * rows);
    // JPEG at quality 80 stays close to the terminal's picture (small screens, denser text, lose more);
    // the clock may have ticked meanwhile. A misplaced or missing cell differs by tens.
    const double difference = meanDifference(composite, server.room("1234")->screen().image());
    QVERIFY2(difference < 6.0, qPrintable(QString::number(difference)));
}

void TestSimVideo::laterFramesCarryOnlyChangedCells()
{
    SimServer server(simTestConfig());
    QVERIFY(server.start());
    QWebSocket video;
    CheckedSpy messages(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(openChannel(video, channelUrl(server.httpPort(), "/ws/1234/video/receiver")));
    QVERIFY(!nextMessage(messages, 0).isEmpty());

    // Only the clock changes on its own: the next frame holds header cells only.
    const QByteArray tick = nextMessage(messages, 1);
    const QVector<FrameRect> tickRects = frameRects(tick);
    QVERIFY(!tickRects.isEmpty());
    // 260 is the full grid of 20 by 13 cells, so a smaller count shows this is not another whole
    // screen. The limit of 128 below is the top two rows of 64 pixel cells.
    QVERIFY(tickRects.size() < 260);
    for (const FrameRect &rect : tickRects)
        QVERIFY2(rect.y < 128, "only the header with the clock changed");

    // A change on the screen travels in the next frame as the cells it touches.
    PosScreen &screen = server.room("1234")->screen();
    // The area of the input field, read before the key is pressed, is what the changed cells are
    // matched against.
    const QRect input = screen.inputRect();
    screen.keyEvent(6, 0x41, QStringLiteral("A"));
    bool found = false;
    // Starts at 2 because messages 0 and 1 were used above. Clock updates may come before the
    // typed letter, so later messages are searched too, until one holds a cell that touches the
    // input field.
    for (int index = 2; index < 40 && !found; ++index) {
        const QByteArray message = nextMessage(messages, index);
        QVERIFY(!message.isEmpty());
        for (const FrameRect &rect : frameRects(message)) {
            if (QRect(rect.x, rect.y, rect.image.width(), rect.image.height()).intersects(input))
                found = true;
        }
    }
    QVERIFY(found);
}

void TestSimVideo::frameNumbersContinueAcrossReconnects()
{
    SimConfig config = simTestConfig();
    config.fps = 20;
    SimServer server(config);
    QVERIFY(server.start());
    const QUrl url = channelUrl(server.httpPort(), "/ws/1234/video/receiver");

    // Starting from 0 also requires the very first frame number to be above 0.
    quint32 last = 0;
    for (int connection = 0; connection < 3; ++connection) {
        QWebSocket video;
        CheckedSpy messages(&video, &QWebSocket::binaryMessageReceived);
        QVERIFY(openChannel(video, url));
        FrameHeader first;
        QVERIFY(parseFrameHeader(nextMessage(messages, 0), &first));
        QVERIFY2(serialDiff(first.frameId, last) > 0, "a new connection never restarts the numbering");
        QCOMPARE(int(first.rectCount), 260); // and gets the whole screen
        FrameHeader second;
        QVERIFY(parseFrameHeader(nextMessage(messages, 1), &second));
        QVERIFY(serialDiff(second.frameId, first.frameId) > 0);
        last = second.frameId;
        video.close();
        QVERIFY(waitDisconnected(video));
        // The client being disconnected does not yet mean the server has let go of the channel.
        // Waiting for that keeps the next round from connecting while the old one is still in
        // place.
        QTRY_VERIFY_WITH_TIMEOUT(server.room("1234")->channel(SimChannel::Video) == nullptr, TestWait::Timeout);
    }
    // Not an equality, because the server may have sent further frames after the second one that
    // was read.
    QVERIFY(server.room("1234")->lastFrameId() >= last);

    // A room opened again under the same code goes on from there as well.
    last = server.room("1234")->lastFrameId();
    QVERIFY(server.closeRoom("1234"));
    QVERIFY(server.addRoom("1234"));
    QWebSocket video;
    CheckedSpy messages(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(openChannel(video, url));
    FrameHeader first;
    QVERIFY(parseFrameHeader(nextMessage(messages, 0), &first));
    QVERIFY(serialDiff(first.frameId, last) > 0);
}

void TestSimVideo::framesInParts()
{
    SimConfig config = simTestConfig();
    config.parts = 3;
    SimServer server(config);
    QVERIFY(server.start());
    QWebSocket video;
    CheckedSpy messages(&video, &QWebSocket::binaryMessageReceived);
    QVERIFY(openChannel(video, channelUrl(server.httpPort(), "/ws/1234/video/receiver")));

    int rects = 0;
    quint32 frameId = 0;
    // The first three messages must be parts 0, 1 and 2 of one frame, in that order; part 0 sets
    // the frame number the others are held to.
    for (int part = 0; part < 3; ++part) {
        FrameHeader header;
        const QByteArray message = nextMessage(messages, part);
        QVERIFY(parseFrameHeader(message, &header));
        if (part == 0)
            frameId = header.frameId;
        QCOMPARE(header.frameId, frameId);
        QCOMPARE(int(header.partIndex), part);
        QCOMPARE(int(header.partCount), 3);
        bool complete = false;
        rects += frameRects(message, &complete).size();
        QVERIFY(complete);
    }
    // The parts share out the 260 cells of the whole screen between them, so the sum has to match
    // what a single message would carry.
    QCOMPARE(rects, 260);
}

QTEST_MAIN(TestSimVideo)
#include "tst_simvideo.moc"
