/*
 * Runs the simulated server's UDP service against real loopback sockets and checks registration,
 * fragmenting, acknowledgement, resending, idle timeout and behaviour under loss, duplication and
 * reordering. A test starts a server from a 640x400 base configuration, gives a peer the server's
 * port and the room's token, and registers it. From then on the peer's read handler sorts incoming
 * datagrams into answers and fragments and joins the fragments into messages. The tests wait on
 * conditions while the event loop runs, then compare the peer's lists with the server's state and
 * its log. The port and token have to be set before the peer sends anything.
 */
#include "simserver.h"
#include "simtesthelpers.h"
#include "testwait.h"

#include <QMap>
#include <QNetworkDatagram>
#include <QPainter>
#include <QUdpSocket>
#include <QtTest>

namespace {

// A receiver's UDP end, reduced to what the tests look at: control answers,
// fragments as they came, and the frame messages reassembled from them.
struct UdpPeer
{
    QUdpSocket socket;
    QList<QByteArray> answers;
    QList<FragmentHeader> fragments;
    // Message id to fragment index to payload. The inner map is sorted by index, so walking it
    // yields the payloads in message order whatever order they arrived in.
    QMap<quint32, QMap<quint16, QByteArray>> pending;
    QMap<quint32, quint16> pendingCount;
    QList<QByteArray> messages;
    // Ids stay here after their entry has left pending, so a message still counts as complete when
    // a late duplicate opens a new partial entry for it.
    QSet<quint32> completed;
    QSet<quint16> senderPorts;
    bool acknowledge = false;
    QByteArray code = "1234";
    QByteArray token;
    quint16 serverPort = 0;

    UdpPeer()
    {
        // Port 0 lets the system pick a free port, so several peers can live side by side and the
        // server sees each as a different address.
        socket.bind(QHostAddress::LocalHost, 0);
        // Asks for a larger buffer so that a burst of fragments is less likely to be dropped by
        // the system before read() runs; such drops would look like loss from the server.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1024 * 1024);
        // The handler holds a pointer to this peer, so the peer has to stay where it was
        // constructed.
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { read(); });
    }

    /// Takes the server's port and the room's token, as the receiver does from the lookup.
    void useServer(const SimServer &server)
    {
        serverPort = server.udpPort();
        token = server.udpToken(QString::fromUtf8(code));
    }

    void registerAt(const SimServer &server)
    {
        useServer(server);
        send("RREG");
    }

    // Builds one line per field, for example "RACK\n1234\n<token>\n5\n" for an acknowledgement of
    // frame 5. With an empty payload the fourth line is left out altogether, as in
    // "RREG\n1234\n<token>\n".
    void send(const QByteArray &type, const QByteArray &payload = QByteArray())
    {
        QByteArray datagram = type + '\n' + code + '\n' + token + '\n';
        if (!payload.isEmpty())
            datagram += payload + '\n';
        socket.writeDatagram(datagram, QHostAddress::LocalHost, serverPort);
    }

    void read()
    {
        // Drains the queue, because one readyRead may stand for several datagrams and unread ones
        // hold back further signals.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            senderPorts.insert(quint16(datagram.senderPort()));
            const QByteArray bytes = datagram.data();
            FragmentHeader header;
            // Anything that does not start with the fragment magic is taken as a control answer.
            // It is trimmed so that tests can compare it with plain "OK" or "DENY" regardless of
            // line ends.
            if (!bytes.startsWith("IMG0")) {
                answers << bytes.trimmed();
                continue;
            }
            if (!parseFragmentHeader(bytes, &header))
                continue;
            fragments << header;
            // A repeated fragment overwrites its own slot, so the size compared below counts
            // distinct indexes and a duplicate cannot complete a message early.
            pending[header.messageId][header.fragmentIndex] = bytes.mid(FragmentHeaderSize);
            pendingCount[header.messageId] = header.fragmentCount;
            if (pending[header.messageId].size() == header.fragmentCount) {
                QByteArray message;
                for (const QByteArray &payload : std::as_const(pending[header.messageId]))
                    message += payload;
                // Removing the entry means a duplicate that comes later starts again from nothing.
                // For a message of several fragments that leaves a partial entry; a message of one
                // fragment is completed and listed a second time.
                pending.remove(header.messageId);
                completed.insert(header.messageId);
                messages << message;
                onMessage(message);
            }
        }
    }

    /// How many of the reassembled messages carry the cell at that corner.
    int timesSent(QPoint cell) const
    {
        int count = 0;
        for (const QByteArray &message : messages) {
            for (const FrameRect &rect : frameRects(message))
                count += QPoint(rect.x, rect.y) == cell ? 1 : 0;
        }
        return count;
    }

    // Frames are acknowledged once all their parts have arrived, as the receiver does.
    QHash<quint32, QSet<quint16>> parts;
    QList<quint32> acked;
    void onMessage(const QByteArray &message)
    {
        FrameHeader header;
        if (!acknowledge || !parseFrameHeader(message, &header))
            return;
        // Parts are collected per frame as a set, so with a part count of 3 the acknowledgement
        // goes out when indexes 0, 1 and 2 have all been seen, in any order. A part repeated after
        // that sends the acknowledgement again.
        QSet<quint16> &seen = parts[header.frameId];
        seen.insert(header.partIndex);
        if (seen.size() == header.partCount) {
            acked << header.frameId;
            send("RACK", QByteArray::number(header.frameId));
        }
    }
};

// Polls the condition while the event loop runs, which is what lets the peer's read handler work
// during the wait. Returns false if the condition still fails at the timeout.
bool waitFor(const std::function<bool()> &condition, int timeout = TestWait::Timeout)
{
    return QTest::qWaitFor(condition, timeout);
}

} // namespace

// The UDP video service with a raw UDP socket on loopback as the receiver.
class TestSimUdp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void control_data();
    void control();
    void ignoredRegistration();
    void videoGoesOnlyToTheRegisteredReceiver();
    void fragmentsFromOneSocket();
    void unacknowledgedCellsAreSentAgain();
    void acknowledgedCellsAreNot();
    void finishStopsVideo();
    void newAddressStartsWithWholeScreen();
    void silentReceiverIsForgotten();
    void duplicationAndReordering();
    void convergesUnderLoss();

private:
    // Passes the server a pointer to m_log, which the tests search afterwards. The log is a
    // member, so it outlives the server that a test holds as a local variable. Callers check the
    // result for null before using it.
    std::unique_ptr<SimServer> startServer(const SimConfig &config = udpConfig())
    {
        return startSimServer(config, &m_log);
    }
    static SimConfig udpConfig();
    // One test object serves all test functions, so init() empties the log before each of them and
    // earlier lines cannot satisfy a later filter.
    QStringList m_log;
};

// Common starting point that tests adjust before starting the server. With 64 pixel cells, 640x400
// gives 10 columns and 7 rows, the last row being 16 pixels high; 20 frames per second means one
// frame interval is 50 ms.
SimConfig TestSimUdp::udpConfig()
{
    SimConfig config = simTestConfig();
    config.transport = QStringLiteral("udp");
    config.screenSize = QSize(640, 400);
    config.fps = 20;
    return config;
}

void TestSimUdp::init()
{
    m_log.clear();
}

void TestSimUdp::cleanup()
{
    showLogIfFailed(m_log);
}

void TestSimUdp::control_data()
{
    // An empty answer in a row means the server must stay silent, and the logged text is then the
    // sign that the datagram was handled. The logged column is matched as a substring, so the
    // peer's changing port can be left off.
    QTest::addColumn<QByteArray>("datagram"); // %T is replaced by the room's token
    QTest::addColumn<bool>("deny");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("logged");

    QTest::addRow("registration") << QByteArray("RREG\n1234\n%T\n") << false << QByteArray("OK")
                                  << "udp register code=1234 peer=127.0.0.1:";
    QTest::addRow("wrong token") << QByteArray("RREG\n1234\nwrong\n") << false << QByteArray("DENY")
                                 << "udp deny type=RREG code=1234 peer=127.0.0.1:";
    // Sends the full token with an extra "x" behind it, so a comparison that stopped at the
    // token's length would let it through.
    QTest::addRow("token prefix only") << QByteArray("RREG\n1234\n%Tx\n") << false << QByteArray("DENY")
                                       << "udp deny type=RREG";
    QTest::addRow("unknown room") << QByteArray("RREG\n999\n%T\n") << false << QByteArray("DENY")
                                  << "udp deny type=RREG code=999";
    QTest::addRow("deny fault") << QByteArray("RREG\n1234\n%T\n") << true << QByteArray("DENY")
                                << "udp deny type=RREG code=1234";
    QTest::addRow("ack with wrong token")
        << QByteArray("RACK\n1234\nwrong\n5\n") << false << QByteArray("DENY") << "udp deny type=RACK code=1234";
    QTest::addRow("finish with wrong token")
        << QByteArray("RFINISH\n1234\nwrong\n") << false << QByteArray("DENY") << "udp deny type=RFINISH code=1234";
    QTest::addRow("too few lines") << QByteArray("RREG\n1234\n") << false << QByteArray()
                                   << "udp ignored peer=127.0.0.1:";
    QTest::addRow("unknown type") << QByteArray("HELO\n1234\n%T\n") << false << QByteArray() << "reason=unknown-type";
    // Code and token are right here, but no receiver has registered, so the acknowledgement is
    // logged and gets neither OK nor DENY.
    QTest::addRow("ack before registration")
        << QByteArray("RACK\n1234\n%T\n5\n") << false << QByteArray() << "reason=not-registered";
}

void TestSimUdp::control()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, deny);
    QFETCH(QByteArray, answer);
    QFETCH(QString, logged);

    SimConfig config = udpConfig();
    config.deny = deny;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    // The token can be filled in only now, since the data rows are built before the server exists.
    datagram.replace("%T", server->udpToken("1234"));
    // Written to the socket directly rather than through send(), which would always add the code
    // and token lines and so could not produce the malformed rows.
    peer.socket.writeDatagram(datagram, QHostAddress::LocalHost, server->udpPort());
    if (answer.isEmpty()) {
        QVERIFY(waitFor([&] { return !m_log.filter(logged).isEmpty(); }));
        // The log line shows the datagram was processed; the extra 100 ms give an unwanted answer
        // time to arrive before its absence is checked.
        QTest::qWait(100);
        QVERIFY(peer.answers.isEmpty());
    } else {
        QVERIFY(waitFor([&] { return !peer.answers.isEmpty(); }));
        QCOMPARE(peer.answers.first(), answer);
    }
    // Not a wait: for rows with an answer, the log entry must already be there once the answer has
    // been received.
    QVERIFY2(!m_log.filter(logged).isEmpty(), qPrintable(m_log.join('\n')));
    // Secrets stay out of the log.
    QVERIFY(m_log.filter(QString::fromLatin1(server->udpToken("1234"))).isEmpty());
}

void TestSimUdp::ignoredRegistration()
{
    SimConfig config = udpConfig();
    config.noRregAnswer = true;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return !m_log.filter("reason=no-rreg-answer").isEmpty(); }));
    // Six frame intervals at 20 frames per second, long enough for video to show up if the ignored
    // registration had been accepted after all.
    QTest::qWait(300);
    QVERIFY(peer.answers.isEmpty());
    QVERIFY(peer.fragments.isEmpty());
    QVERIFY(!server->room("1234")->hasUdpReceiver());
}

void TestSimUdp::videoGoesOnlyToTheRegisteredReceiver()
{
    const auto server = startServer();
    QVERIFY(server);
    UdpPeer registered;
    UdpPeer bystander;
    registered.useServer(*server);
    bystander.useServer(*server);
    // Both peers use the same room and port and differ in the token alone, so any video reaching
    // the bystander would come from a failed registration.
    bystander.token = "wrong";
    registered.send("RREG");
    bystander.send("RREG");
    QVERIFY(waitFor([&] { return !registered.messages.isEmpty(); }));
    // Comparing whole lists also proves that exactly one answer came to each peer.
    QCOMPARE(registered.answers, QList<QByteArray> { "OK" });
    QCOMPARE(bystander.answers, QList<QByteArray> { "DENY" });
    QTest::qWait(200);
    QVERIFY(bystander.fragments.isEmpty());

    // The first messages are frames that together cover the whole screen.
    QVERIFY(waitFor([&] {
        QSet<QPoint> cells;
        for (const QByteArray &message : std::as_const(registered.messages)) {
            for (const FrameRect &rect : frameRects(message))
                cells.insert(QPoint(rect.x, rect.y));
        }
        // Distinct cell corners are collected over all messages so far, because the first picture
        // is spread over several frames. 640 / 64 is 10 and 400 / 64 rounds up to 7, which makes
        // 70 cells.
        return cells.size() == 10 * 7;
    }));
    for (const QByteArray &message : std::as_const(registered.messages)) {
        FrameHeader header;
        QVERIFY(parseFrameHeader(message, &header));
        QCOMPARE(QSize(header.screenWidth, header.screenHeight), QSize(640, 400));
        bool complete = false;
        for (const FrameRect &rect : frameRects(message, &complete))
            QVERIFY(!rect.image.isNull());
        QVERIFY(complete);
    }
}

void TestSimUdp::fragmentsFromOneSocket()
{
    SimConfig config = udpConfig();
    config.parts = 3;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return peer.messages.size() >= 9; }));

    // Answers and video come from the one port the receiver registered at.
    QCOMPARE(peer.senderPorts, QSet<quint16> { server->udpPort() });
    quint32 previous = 0;
    bool multiFragment = false;
    for (const FragmentHeader &fragment : std::as_const(peer.fragments)) {
        QVERIFY(fragment.fragmentIndex < fragment.fragmentCount);
        // Equality is allowed because fragments of one message share its id; a negative distance
        // would mean an older message arrived after a newer one.
        QVERIFY(serialDiff(fragment.messageId, previous) >= 0); // no reordering configured
        previous = fragment.messageId;
        multiFragment = multiFragment || fragment.fragmentCount > 1;
    }
    QVERIFY(multiFragment);
    QHash<quint32, QSet<quint16>> parts;
    QHash<quint32, int> frameBytes;
    QHash<quint32, int> frameRectCount;
    for (const QByteArray &message : std::as_const(peer.messages)) {
        FrameHeader header;
        QVERIFY(parseFrameHeader(message, &header));
        QCOMPARE(int(header.partCount), 3);
        parts[header.frameId].insert(header.partIndex);
        frameBytes[header.frameId] += int(message.size());
        frameRectCount[header.frameId] += header.rectCount;
        // A loose bound per message. The tight one, eight fragment payloads, is applied further
        // down to the sum over a frame's parts.
        QVERIFY(message.size() <= 3 * 8 * FragmentPayloadSize + 64 * 1024);
    }
    // Counts frames of which all three parts were seen. Not all need to be whole, since the wait
    // may end in the middle of a frame.
    int whole = 0;
    for (const QSet<quint16> &seen : std::as_const(parts))
        whole += seen.size() == 3 ? 1 : 0;
    QVERIFY(whole >= 2);
    // Small frames under loss: the whole screen travels as many frames of a few
    // fragments each; only a single cell may make a frame larger.
    QVERIFY(parts.size() > 3);
    for (auto it = frameBytes.cbegin(); it != frameBytes.cend(); ++it) {
        if (frameRectCount.value(it.key()) > 1)
            QVERIFY2(it.value() <= 8 * FragmentPayloadSize, qPrintable(QString::number(it.value())));
    }
}

// The peer leaves acknowledge at false, so the server never learns that anything arrived. The
// watched cell is column 9, row 6, whose corner is (576, 384).
void TestSimUdp::unacknowledgedCellsAreSentAgain()
{
    const auto server = startServer();
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    // The bottom-right cell never changes by itself; without acknowledgements it comes again.
    QVERIFY(waitFor([&] { return peer.timesSent(QPoint(576, 384)) >= 3; }));
}

void TestSimUdp::acknowledgedCellsAreNot()
{
    const auto server = startServer();
    QVERIFY(server);
    UdpPeer peer;
    peer.acknowledge = true;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return server->room("1234")->lastFrameId() > 0 && !peer.acked.isEmpty(); }));
    // Twenty frame intervals in which an acknowledged cell could come again; a single resend would
    // raise the count below to 2.
    QTest::qWait(1000);
    QCOMPARE(peer.timesSent(QPoint(576, 384)), 1);
    QVERIFY(!m_log.filter(QRegularExpression("^udp ack code=1234 frame=\\d+ cells=\\d+$")).isEmpty());
}

void TestSimUdp::finishStopsVideo()
{
    const auto server = startServer();
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return !peer.messages.isEmpty(); }));
    peer.send("RFINISH");
    QVERIFY(waitFor([&] { return !m_log.filter("udp unregister code=1234 peer=127.0.0.1:").isEmpty(); }));
    QVERIFY(!m_log.filter("reason=finish").isEmpty());
    // Lets datagrams already under way arrive before counting, otherwise they would look like
    // video sent after the finish. The 700 ms that follow cover 14 frame intervals.
    QTest::qWait(100);
    const int before = int(peer.fragments.size());
    QTest::qWait(700);
    QCOMPARE(int(peer.fragments.size()), before);
    QVERIFY(!server->room("1234")->hasUdpReceiver());
}

void TestSimUdp::newAddressStartsWithWholeScreen()
{
    const auto server = startServer();
    QVERIFY(server);
    UdpPeer first;
    first.acknowledge = true;
    first.registerAt(*server);
    QVERIFY(waitFor([&] { return !first.acked.isEmpty(); }));
    // Taken before the second peer registers, as the mark its first frame number has to exceed.
    const quint32 last = server->room("1234")->lastFrameId();

    UdpPeer second;
    // Same code and token from another port, which is all that tells the two peers apart. The new
    // registration takes the room over from the first.
    second.registerAt(*server);
    QVERIFY(waitFor([&] {
        int rects = 0;
        for (const QByteArray &message : std::as_const(second.messages))
            rects += frameRects(message).size();
        return rects >= 70;
    }));
    FrameHeader header;
    QVERIFY(parseFrameHeader(second.messages.first(), &header));
    QVERIFY(serialDiff(header.frameId, last) > 0);
    QVERIFY(
        !m_log.filter(QRegularExpression("^udp register code=1234 peer=127.0.0.1:\\d+ answer=OK new=1$")).isEmpty());
    // The first receiver no longer gets anything.
    QTest::qWait(100);
    const int before = int(first.fragments.size());
    QTest::qWait(500);
    QCOMPARE(int(first.fragments.size()), before);
}

void TestSimUdp::silentReceiverIsForgotten()
{
    SimConfig config = udpConfig();
    // The peer sends nothing after its registration, not even acknowledgements, so it counts as
    // silent once 400 ms have passed.
    config.udpIdleTimeoutMs = 400;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return !peer.messages.isEmpty(); }));
    // Filtering twice demands that both texts stand in the same log line.
    QVERIFY(waitFor([&] { return !m_log.filter("udp unregister code=1234").filter("reason=idle").isEmpty(); }));
    QVERIFY(!server->room("1234")->hasUdpReceiver());
}

void TestSimUdp::duplicationAndReordering()
{
    SimConfig config = udpConfig();
    config.dup = 0.3;
    config.reorder = 0.3;
    config.seed = 11;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    peer.registerAt(*server);
    QVERIFY(waitFor([&] { return peer.fragments.size() >= 200; }));

    int duplicates = 0;
    int outOfOrder = 0;
    QSet<QPair<quint32, quint16>> seen;
    for (int i = 0; i < peer.fragments.size(); ++i) {
        const FragmentHeader &f = peer.fragments.at(i);
        // A duplicate is a repeated pair of message id and fragment index; the index alone repeats
        // from message to message.
        if (seen.contains({ f.messageId, f.fragmentIndex }))
            ++duplicates;
        seen.insert({ f.messageId, f.fragmentIndex });
        // Compares each arrival with the one directly before it: message 5 after message 6 counts,
        // and so does fragment 1 after fragment 2 of one message. An exact repeat is not counted
        // here, because neither comparison is strictly less.
        if (i > 0) {
            const FragmentHeader &p = peer.fragments.at(i - 1);
            if (serialDiff(f.messageId, p.messageId) < 0
                || (f.messageId == p.messageId && f.fragmentIndex < p.fragmentIndex))
                ++outOfOrder;
        }
    }
    QVERIFY(duplicates > 10);
    QVERIFY(outOfOrder > 10);
    // Nothing is lost: every message is complete in the end (a late duplicate may open a
    // new partial entry, as it does in the receiver).
    QVERIFY(waitFor(
        [&] {
            // Checks against completed, not pending, because late duplicates can leave entries in
            // pending for good. The fragment list keeps growing during the wait, so the condition
            // holds at a moment when nothing seen so far is still unfinished.
            for (const FragmentHeader &f : std::as_const(peer.fragments)) {
                if (!peer.completed.contains(f.messageId))
                    return false;
            }
            return true;
        },
        TestWait::Timeout));
}

void TestSimUdp::convergesUnderLoss()
{
    SimConfig config = udpConfig();
    config.loss = 0.2;
    config.seed = 3;
    const auto server = startServer(config);
    QVERIFY(server);
    UdpPeer peer;
    peer.acknowledge = true;
    peer.useServer(*server);

    // Paint as the compositor does: per cell, the newest frame wins.
    QImage shown(640, 400, QImage::Format_RGB32);
    shown.fill(Qt::black);
    QHash<QPoint, quint32> stamps;
    int painted = 0;
    const auto paintNew = [&] {
        // The counter lives outside the lambda, so each call goes on where the last one stopped
        // and paints a message once, including those skipped for a bad header.
        for (; painted < peer.messages.size(); ++painted) {
            FrameHeader header;
            const QByteArray &message = peer.messages.at(painted);
            if (!parseFrameHeader(message, &header))
                continue;
            QPainter painter(&shown);
            for (const FrameRect &rect : frameRects(message)) {
                const QPoint cell(rect.x, rect.y);
                // If a cell was painted from frame 12 and frame 10 arrives late, the distance is
                // negative and the old picture is dropped. Without this a delayed frame would undo
                // a newer one.
                if (stamps.contains(cell) && serialDiff(header.frameId, stamps.value(cell)) < 0)
                    continue;
                stamps[cell] = header.frameId;
                painter.drawImage(rect.x, rect.y, rect.image);
            }
        }
    };
    // Returns the share of cells that look like the server's current screen. The screen is fetched
    // at each call because it goes on changing while the test runs.
    const auto matching = [&] {
        const QImage &screen = server->room("1234")->screen().image();
        int good = 0;
        int cells = 0;
        for (int y = 0; y < 400; y += 64) {
            for (int x = 0; x < 640; x += 64) {
                ++cells;
                const QRect r = QRect(x, y, 64, 64).intersected(shown.rect());
                qint64 diff = 0;
                for (int row = r.top(); row <= r.bottom(); ++row) {
                    for (int col = r.left(); col <= r.right(); ++col) {
                        const QRgb a = shown.pixel(col, row);
                        const QRgb b = screen.pixel(col, row);
                        diff += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
                    }
                }
                // Mean difference per colour channel, in whole numbers. A cell of the bottom row
                // has 64 x 16 pixels, so the divisor is 3072 and the cell passes while its summed
                // difference stays below 30720.
                good += diff / (3 * r.width() * r.height()) < 10 ? 1 : 0;
            }
        }
        return double(good) / cells;
    };

    peer.send("RREG");
    double share = 0;
    // The result is not used; share keeps the last value, so the check below can report how far
    // the picture got. With 70 cells, 0.97 asks for 68 matching ones, since 67 / 70 is about
    // 0.957.
    waitFor(
        [&] {
            paintNew();
            share = matching();
            return share >= 0.97;
        },
        TestWait::Timeout);
    QVERIFY2(share >= 0.97, qPrintable(QString::number(share)));
    // It converged through loss: some messages never arrived whole.
    QVERIFY(!peer.pending.isEmpty());
}

QTEST_MAIN(TestSimUdp)
#include "tst_simudp.moc"
