// Session recordings: the file format read from hand-written bytes, and a recording of a
// real session with the simulator whose frame messages compose the picture that was shown.
#include "framecompositorprobe.h"
#include "framewire.h"
#include "receiverfixture.h"
#include "recordingformat.h"
#include "sessionrecorder.h"
#include "sessionreplay.h"
#include "testframes.h"
#include "testwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <limits>

using namespace RecordingFormat;

namespace {

QByteArray be16(quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    return QByteArray(b, 2);
}

QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray be64(qint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    return QByteArray(b, 8);
}

// "KDXREC", version 1, the code "12", start 1000 ms.
QByteArray header()
{
    return QByteArray("KDXREC") + be16(1) + be16(2) + "12" + be64(1000);
}

// Returns once the compositor's worker has painted everything queued before the call and
// the pictures it announced have reached receiver. An empty queue is not enough: the
// worker empties it when it takes a batch, paints the batch afterwards, and its picture
// still has to come through receiver's event queue; a loaded machine shows the picture
// of the batch before.
void settle(FrameCompositor &compositor, QObject *receiver)
{
    FrameCompositorProbe(compositor).barrier();
    QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
}

void settle(SessionReplay &replay)
{
    settle(replay.compositor(), &replay);
}

} // namespace

class TestSessionRecorder : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void encodeMatchesTheDocumentedBytes();
    void recordsASimulatedSession_data();
    void recordsASimulatedSession();
    void stopsWhenTheDiskIsNearlyFull();
    void replayShowsTheRecordedPictures_data();
    void replayShowsTheRecordedPictures();
    void recordingBegunDuringASessionStartsFromTheWholePicture();
    void seeksStartFromTheNearestWholePicture_data();
    void seeksStartFromTheNearestWholePicture();
    void wholePictureKeepsEveryCellAsComposed_data();
    void wholePictureKeepsEveryCellAsComposed();
};

void TestSessionRecorder::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("truncated");

    const QByteArray frame = be32(5 + 3) + char(1) + be32(40) + "abc";
    const QByteArray pointer = be32(5 + 2) + char(2) + be32(41) + "{}";
    QTest::addRow("header alone") << header() << true << 0 << false;
    QTest::addRow("two records") << header() + frame + pointer << true << 2 << false;
    QTest::addRow("empty payload") << header() + be32(5) + char(1) + be32(0) << true << 1 << false;
    QTest::addRow("cut inside the last record") << header() + frame + pointer.left(9) << true << 1 << true;
    QTest::addRow("cut inside the length") << header() + frame + be32(7).left(2) << true << 1 << true;
    QTest::addRow("length below the fixed part") << header() + be32(4) + char(1) + be32(0) << true << 0 << true;
    QTest::addRow("length beyond the bound")
        << header() + be32(MaxRecordLength + 1) + char(1) + be32(0) << true << 0 << true;
    QTest::addRow("unknown kind") << header() + be32(5) + char(9) + be32(0) << true << 0 << true;
    QTest::addRow("wrong magic") << QByteArray("KDXRED") + header().mid(6) << false << 0 << false;
    QTest::addRow("newer version") << QByteArray("KDXREC") + be16(2) + header().mid(8) << false << 0 << false;
    QTest::addRow("code longer than allowed")
        << QByteArray("KDXREC") + be16(1) + be16(MaxCodeBytes + 1) + QByteArray(MaxCodeBytes + 1, '1') + be64(0)
        << false << 0 << false;
    QTest::addRow("code longer than the file")
        << QByteArray("KDXREC") + be16(1) + be16(20) + "12" << false << 0 << false;
    QTest::addRow("start time cut") << header().left(header().size() - 1) << false << 0 << false;
    QTest::addRow("empty") << QByteArray() << false << 0 << false;
}

void TestSessionRecorder::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, records);
    QFETCH(bool, truncated);
    Recording recording;
    QCOMPARE(parseRecording(bytes, &recording), valid);
    if (!valid)
        return;
    QCOMPARE(recording.header.code, QStringLiteral("12"));
    QCOMPARE(recording.header.startMs, qint64(1000));
    QCOMPARE(recording.records.size(), records);
    QCOMPARE(recording.truncated, truncated);
    if (records == 2) {
        QCOMPARE(recording.records.at(0).kind, Kind::FrameMessage);
        QCOMPARE(recording.records.at(0).timeMs, 40u);
        QCOMPARE(recording.records.at(0).payload, QByteArray("abc"));
        QCOMPARE(recording.records.at(1).kind, Kind::CashierPointer);
        QCOMPARE(recording.records.at(1).payload, QByteArray("{}"));
    }
}

void TestSessionRecorder::encodeMatchesTheDocumentedBytes()
{
    QCOMPARE(encodeHeader(QStringLiteral("12"), 1000), header());
    QCOMPARE(encodeRecord(Kind::FrameMessage, 40, "abc"), be32(8) + char(1) + be32(40) + "abc");
    QVERIFY(encodeHeader(QString(MaxCodeBytes + 1, u'1'), 0).isNull());
}

void TestSessionRecorder::recordsASimulatedSession_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addRow("websocket") << "websocket";
    QTest::addRow("udp") << "udp";
}

void TestSessionRecorder::recordsASimulatedSession()
{
    QFETCH(QString, transport);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    QTemporaryDir folder;

    // From before the first frame, so the recording holds everything the picture is made of.
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.code().isEmpty(); }, TestWait::Timeout));
    QCOMPARE(receiver.frameNo(), 0);
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    QVERIFY(recorder.recording());
    const QString path = recorder.filePath();
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("1234-")));
    QVERIFY(path.endsWith(QStringLiteral(".kdxrec")));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Подключено")));
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(fx.sim->playCashierGesture(QStringLiteral("1234")));
    QVERIFY(QTest::qWaitFor([&] { return receiver.pointerVisible(); }, 3000));
    QTest::qWait(1500);

    // Stop right as a picture is shown: nothing it was made of is still in flight.
    QImage shown;
    QMetaObject::Connection once;
    once = connect(receiver.imageProvider(), &RemoteImageProvider::changeImage, this, [&] {
        recorder.stop();
        shown = receiver.imageProvider()->image(QStringLiteral("1234"));
        disconnect(once);
    });
    QVERIFY(QTest::qWaitFor([&] { return !recorder.recording(); }, 5000));
    QVERIFY(!shown.isNull());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    Recording recording;
    QVERIFY(parseRecording(bytes, &recording));
    QCOMPARE(recording.header.code, QStringLiteral("1234"));
    QVERIFY(!recording.truncated);
    QVERIFY(qAbs(recording.header.startMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
    int frames = 0;
    int pointers = 0;
    quint32 lastTime = 0;
    FrameCompositor compositor;
    QImage replayed;
    connect(
        &compositor, &FrameCompositor::composed, this, [&](const QString &, const QImage &image) { replayed = image; });
    for (const Record &record : std::as_const(recording.records)) {
        QVERIFY(record.timeMs >= lastTime);
        lastTime = record.timeMs;
        if (record.kind == Kind::FrameMessage) {
            FrameHeader frame;
            QVERIFY(parseFrameHeader(record.payload, &frame));
            QVERIFY(compositor.enqueue(QStringLiteral("1234"), record.payload));
            ++frames;
        } else {
            const QJsonObject event = QJsonDocument::fromJson(record.payload).object();
            QCOMPARE(event.value(QStringLiteral("type")).toInt(), 5);
            QVERIFY(event.contains(QStringLiteral("x")));
            ++pointers;
        }
    }
    QVERIFY(frames > 0);
    QVERIFY(pointers > 0);
    // The recorded messages, composed afresh, give the picture that was on the screen.
    settle(compositor, this);
    QVERIFY(!replayed.isNull());
    QCOMPARE(replayed.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));

    // A file cut short reads up to its last whole record.
    Recording cut;
    QVERIFY(parseRecording(bytes.left(bytes.size() - 3), &cut));
    QVERIFY(cut.truncated);
    QCOMPARE(cut.records.size(), recording.records.size() - 1);
}

void TestSessionRecorder::stopsWhenTheDiskIsNearlyFull()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    QTemporaryDir folder;
    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    const QString path = recorder.filePath();
    QTest::qWait(300);
    // As if the free space had just fallen below the floor.
    recorder.setMinFreeBytes(std::numeric_limits<qint64>::max());
    QVERIFY(QTest::qWaitFor([&] { return !recorder.recording(); }, 3000));
    QVERIFY(recorder.messageIsError());
    QVERIFY2(recorder.message().startsWith(QStringLiteral("Запись остановлена: на диске осталось меньше 200 МБ")),
        qPrintable(recorder.message()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Recording recording;
    QVERIFY(parseRecording(file.readAll(), &recording));
    QVERIFY(!recording.truncated);

    // Nor does a new one start.
    QVERIFY(!recorder.start(QUrl::fromLocalFile(folder.path())));
    QVERIFY(recorder.messageIsError());
}

void TestSessionRecorder::replayShowsTheRecordedPictures_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addRow("websocket") << "websocket";
    QTest::addRow("udp") << "udp";
}

void TestSessionRecorder::replayShowsTheRecordedPictures()
{
    QFETCH(QString, transport);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    QTemporaryDir folder;
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.code().isEmpty(); }, TestWait::Timeout));
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    QElapsedTimer since;
    since.start();
    const QString path = recorder.filePath();

    // The live pictures and when they were shown; the clock shows a new second in each.
    QList<QPair<int, QImage>> shown;
    connect(receiver.imageProvider(), &RemoteImageProvider::changeImage, this, [&] {
        if (recorder.recording())
            shown.append({ int(since.elapsed()), receiver.imageProvider()->image(QStringLiteral("1234")) });
    });
    QVERIFY(QTest::qWaitFor([&] { return shown.size() >= 4; }, TestWait::Timeout));
    recorder.stop();
    receiver.disconnectFromServer();

    SessionReplay replay;
    replay.setVideoReceiver(&receiver);
    QVERIFY(replay.open(QUrl::fromLocalFile(path)));
    QCOMPARE(replay.code(), QStringLiteral("1234"));
    QVERIFY(!replay.truncated());
    QFile recorded(path);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    Recording recording;
    QVERIFY(parseRecording(recorded.readAll(), &recording));
    // The picture made of every recorded message up to ms, by a compositor of its own.
    auto composedUpTo = [&](int ms) {
        FrameCompositor compositor;
        QImage last;
        connect(
            &compositor, &FrameCompositor::composed, this, [&](const QString &, const QImage &image) { last = image; });
        for (const Record &record : std::as_const(recording.records)) {
            if (record.timeMs <= quint32(ms) && record.kind != Kind::CashierPointer)
                compositor.enqueue(QStringLiteral("1234"), record.payload);
        }
        settle(compositor, this);
        return last.convertToFormat(QImage::Format_RGB32);
    };
    // Forward, back to the start and forward again: each position shows the picture made
    // of what had arrived by then.
    for (int i : { 1, 3, 0, 2 }) {
        replay.seek(shown.at(i).first);
        settle(replay);
        QVERIFY(replay.settled() && !replay.picture().isNull());
        const QImage expected = composedUpTo(shown.at(i).first);
        QCOMPARE(replay.picture().convertToFormat(QImage::Format_RGB32), expected);
        QCOMPARE(
            receiver.imageProvider()->requestImage(QStringLiteral(":replay/1"), nullptr, QSize()), replay.picture());
    }

    // Played at four times the speed it ends on the last picture.
    replay.setSpeed(4);
    replay.seek(0);
    replay.play();
    QVERIFY(replay.playing());
    QVERIFY(QTest::qWaitFor([&] { return !replay.playing(); }, 10000));
    QCOMPARE(replay.position(), replay.duration());
    settle(replay);
    QVERIFY(replay.settled());
    QCOMPARE(replay.picture().convertToFormat(QImage::Format_RGB32), composedUpTo(replay.duration()));

    // Cut inside its last record, the file plays up to the record before.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    Recording whole;
    QVERIFY(parseRecording(bytes, &whole));
    const QString cutPath = folder.filePath(QStringLiteral("cut.kdxrec"));
    QFile cut(cutPath);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() - 2));
    cut.close();
    QVERIFY(replay.open(QUrl::fromLocalFile(cutPath)));
    QVERIFY(replay.truncated());
    QVERIFY(!replay.message().isEmpty());
    QCOMPARE(replay.duration(), int(whole.records.at(whole.records.size() - 2).timeMs));

    // Not a recording at all: refused, and the one playing stays.
    QVERIFY(!replay.open(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.kdxrec")))));
    QVERIFY(replay.loaded());
}

void TestSessionRecorder::recordingBegunDuringASessionStartsFromTheWholePicture()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > 0; }, TestWait::Timeout));
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    QTemporaryDir folder;
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    const QString path = recorder.filePath();
    // The simulator's clock changes a few cells a second; wait for two of its messages.
    QImage shown;
    int pictures = 0;
    connect(receiver.imageProvider(), &RemoteImageProvider::changeImage, this, [&] {
        if (++pictures == 2) {
            recorder.stop();
            shown = receiver.imageProvider()->image(QStringLiteral("1234"));
        }
    });
    QVERIFY(QTest::qWaitFor([&] { return !recorder.recording(); }, TestWait::Timeout));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Recording recording;
    QVERIFY(parseRecording(file.readAll(), &recording));
    QVERIFY(recording.records.size() >= 3);
    QCOMPARE(recording.records.at(0).kind, Kind::FullScreen);
    QCOMPARE(recording.records.at(1).kind, Kind::FrameMessage);
    FrameHeader whole;
    FrameHeader next;
    QVERIFY(parseFrameHeader(recording.records.at(0).payload, &whole));
    QVERIFY(parseFrameHeader(recording.records.at(1).payload, &next));
    QCOMPARE(whole.frameId + 1, next.frameId);
    QCOMPARE(whole.rectCount, quint16(1));

    SessionReplay replay;
    QVERIFY(replay.open(QUrl::fromLocalFile(path)));
    replay.seek(replay.duration());
    settle(replay);
    QVERIFY(replay.settled() && !replay.picture().isNull());
    // The whole picture went through JPEG once: close to what was shown everywhere, not black.
    const QImage a = replay.picture().convertToFormat(QImage::Format_RGB32);
    const QImage b = shown.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(a.size(), b.size());
    qint64 far = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 24 || qAbs(qGreen(p) - qGreen(q)) > 24 || qAbs(qBlue(p) - qBlue(q)) > 24)
                ++far;
        }
    }
    QVERIFY2(far * 100 < qint64(a.width()) * a.height(), qPrintable(QString::number(far)));
}

void TestSessionRecorder::seeksStartFromTheNearestWholePicture_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("duringSession"); // begun after the first picture was shown
    QTest::addRow("websocket") << "websocket" << false;
    QTest::addRow("udp") << "udp" << false;
    QTest::addRow("websocket, begun during the session") << "websocket" << true;
}

void TestSessionRecorder::seeksStartFromTheNearestWholePicture()
{
    QFETCH(QString, transport);
    QFETCH(bool, duringSession);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    // The simulator's clock changes a few cells a second: a whole picture after nearly each.
    recorder.setFullScreenIntervalMs(400);
    QTemporaryDir folder;
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(QTest::qWaitFor([&] { return !receiver.code().isEmpty(); }, TestWait::Timeout));
    if (duringSession)
        QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > 0; }, TestWait::Timeout));
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    const QString path = recorder.filePath();
    // Stop between two messages, long after the last one was composed, so that the picture
    // shown is made of every message recorded.
    QElapsedTimer sinceMessage;
    sinceMessage.start();
    connect(receiver.imageProvider(), &RemoteImageProvider::messageReceived, this, [&] { sinceMessage.restart(); });
    QTest::qWait(4500);
    QVERIFY(QTest::qWaitFor(
        [&] { return sinceMessage.elapsed() >= 300 && receiver.imageProvider()->compositor().queuedBytes() == 0; },
        10000));
    // Nothing is read from the sockets from here on, so the picture then holds every
    // message recorded.
    settle(receiver.imageProvider()->compositor(), receiver.imageProvider());
    recorder.stop();
    const QImage shown = receiver.imageProvider()->image(QStringLiteral("1234")).convertToFormat(QImage::Format_RGB32);
    receiver.disconnectFromServer();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Recording recording;
    QVERIFY(parseRecording(file.readAll(), &recording));
    QList<qsizetype> wholes;
    for (qsizetype i = 0; i < recording.records.size(); ++i) {
        if (recording.records.at(i).kind == Kind::FullScreen)
            wholes << i;
    }
    QVERIFY2(wholes.size() >= 3, qPrintable(QString::number(wholes.size())));
    QCOMPARE(wholes.first() == 0, duringSession);

    // Every frame message up to ms, composed from the start with no whole picture after it.
    auto composedUpTo = [&](int ms) {
        FrameCompositor compositor;
        QImage last;
        connect(
            &compositor, &FrameCompositor::composed, this, [&](const QString &, const QImage &image) { last = image; });
        for (qsizetype i = 0; i < recording.records.size() && recording.records.at(i).timeMs <= quint32(ms); ++i) {
            const Record &record = recording.records.at(i);
            if (record.kind == Kind::FrameMessage || (record.kind == Kind::FullScreen && i == 0))
                compositor.enqueue(QStringLiteral("1234"), record.payload);
        }
        settle(compositor, this);
        [&] { QVERIFY(!last.isNull()); }();
        return last.convertToFormat(QImage::Format_RGB32);
    };
    // What a seek to ms composes: the last whole picture at or before it, then what follows.
    auto fedBySeek = [&](int ms) {
        qsizetype start = 0;
        for (const qsizetype whole : std::as_const(wholes)) {
            if (recording.records.at(whole).timeMs <= quint32(ms))
                start = whole;
        }
        qsizetype fed = 0;
        for (qsizetype i = start; i < recording.records.size() && recording.records.at(i).timeMs <= quint32(ms); ++i)
            fed += recording.records.at(i).kind == Kind::FrameMessage || i == start ? 1 : 0;
        return fed;
    };

    // Played through at four times the speed, with a few stops on the way.
    SessionReplay replay;
    replay.setVideoReceiver(&receiver);
    QVERIFY(replay.open(QUrl::fromLocalFile(path)));
    QList<QPair<int, QImage>> stops;
    const int duration = replay.duration();
    // The stops lie between the first record and the end: before the first record there
    // is no picture, and one begun during a session may wait most of a second for it.
    const int first = int(recording.records.constFirst().timeMs);
    const int step = (duration - first) / 5;
    int nextStop = first + step;
    connect(&replay, &SessionReplay::positionChanged, this, [&] {
        if (replay.playing() && replay.position() >= nextStop && replay.position() < duration)
            replay.pause();
    });
    replay.setSpeed(4);
    replay.play();
    while (replay.position() < duration) {
        QVERIFY(QTest::qWaitFor([&] { return !replay.playing(); }, 10000));
        settle(replay);
        QVERIFY(replay.settled() && !replay.picture().isNull());
        stops.append({ replay.position(), replay.picture().convertToFormat(QImage::Format_RGB32) });
        nextStop = replay.position() + step;
        if (replay.position() < duration)
            replay.play();
    }
    qsizetype messages = 0;
    for (const Record &record : std::as_const(recording.records))
        messages += record.kind == Kind::FrameMessage ? 1 : 0;
    // Played on, the whole pictures are passed over: only the first one is a start.
    QCOMPARE(replay.recordsFed(), messages + (duringSession ? 1 : 0));
    QVERIFY(stops.size() >= 4);
    // Begun during the session, the picture from before it went through JPEG once.
    if (!duringSession)
        QCOMPARE(stops.last().second, shown);

    // Sought to, back and forth, each place shows the very picture played through to it,
    // the one composed from the start, and at the end the one that was shown live.
    const QList<int> order { 1, int(stops.size()) - 1, 0, int(stops.size()) - 2, 2 };
    for (const int i : order) {
        const int at = stops.at(i).first;
        replay.seek(at);
        settle(replay);
        QVERIFY(replay.settled() && !replay.picture().isNull());
        const QImage sought = replay.picture().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(sought, stops.at(i).second);
        QCOMPARE(sought, composedUpTo(at));
        QCOMPARE(replay.recordsFed(), fedBySeek(at));
    }
    // Far into the recording a seek decodes much less than the whole way there.
    QVERIFY(fedBySeek(duration) * 2 < messages);
}

void TestSessionRecorder::wholePictureKeepsEveryCellAsComposed_data()
{
    // A screen of two cells, 0 on the left and 1 on the right, 64 pixels each. Frames come
    // out of order, so the green rectangle of frame 2 is refused in cell 1, where frame 3
    // already painted a part.
    QTest::addColumn<QList<QByteArray>>("messages");
    const QSize screen(128, 64);
    const QByteArray red = frameMessage(1, screen, 64, { { QPoint(64, 0), solidJpeg(QSize(64, 64), Qt::red) } });
    const QByteArray blue = frameMessage(3, screen, 64, { { QPoint(64, 0), solidJpeg(QSize(32, 32), Qt::blue) } });
    const QByteArray green = frameMessage(2, screen, 64, { { QPoint(0, 0), solidJpeg(QSize(128, 32), Qt::green) } });
    QTest::addRow("refused over a whole cell partly covered") << QList<QByteArray> { red, blue, green };
    QTest::addRow("refused over a cell never covered whole") << QList<QByteArray> { blue, green };
}

void TestSessionRecorder::wholePictureKeepsEveryCellAsComposed()
{
    // Whichever whole picture a replay starts from, it and the messages after it compose
    // the picture that every message composes.
    QFETCH(QList<QByteArray>, messages);
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    // Only the messages made here reach the recorder, and no picture was shown before.
    RemoteImageProvider *provider = receiver.imageProvider();
    provider->detach(receiver.code());
    SessionRecorder recorder;
    recorder.setVideoReceiver(&receiver);
    recorder.setFullScreenIntervalMs(0); // a whole picture after every message that changed one
    QTemporaryDir folder;
    QVERIFY(recorder.start(QUrl::fromLocalFile(folder.path())));
    const QString path = recorder.filePath();
    for (const QByteArray &message : std::as_const(messages))
        emit provider->messageReceived(receiver.code(), message);
    recorder.stop();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Recording recording;
    QVERIFY(parseRecording(file.readAll(), &recording));
    auto compose = [&](qsizetype from) {
        FrameCompositor compositor;
        QImage last;
        connect(
            &compositor, &FrameCompositor::composed, this, [&](const QString &, const QImage &image) { last = image; });
        for (qsizetype i = from; i < recording.records.size(); ++i) {
            if (i == from || recording.records.at(i).kind == Kind::FrameMessage)
                compositor.enqueue(QStringLiteral("1234"), recording.records.at(i).payload);
        }
        settle(compositor, this);
        return last.convertToFormat(QImage::Format_RGB32);
    };
    const QImage composed = compose(0);
    QVERIFY(!composed.isNull());
    int wholes = 0;
    for (qsizetype i = 0; i < recording.records.size(); ++i) {
        if (recording.records.at(i).kind != Kind::FullScreen)
            continue;
        ++wholes;
        QCOMPARE(compose(i), composed);
    }
    QVERIFY(wholes > 0);
}

QTEST_MAIN(TestSessionRecorder)
#include "tst_sessionrecorder.moc"
