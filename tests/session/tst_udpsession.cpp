// Video over UDP against the simulator on loopback: registration verdicts, the host
// lookup, acknowledgements and convergence of the picture under fragment loss.
#include "imagecompare.h"
#include "receiverfixture.h"
#include "remoteimageprovider.h"
#include "simroom.h"
#include "testwait.h"

#include <QHash>
#include <QRegularExpression>
#include <QUdpSocket>

namespace {

// Returns a fresh copy, so a test can set a denial or packet loss on it before building its
// fixture without touching the others.
SimConfig udpConfig()
{
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = QStringLiteral("udp");
    config.screenSize = QSize(640, 400);
    return config;
}
} // namespace

// In these tests the receiver is declared after the fixture, so it is destroyed first, while the
// settings it was given still exist.
class TestUdpSession : public QObject
{
    Q_OBJECT

private slots:
    void denyEndsTheSession();
    void unresolvableHost();
    void convergesUnderLoss();
    void finishAtDisconnect();
    void socketBuffersOnceBound();
};

void TestUdpSession::denyEndsTheSession()
{
    SimConfig config = udpConfig();
    config.deny = true;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    receiver.connectVideo(QStringLiteral("1234"));
    QVERIFY(ReceiverFixture::waitForStatus(receiver, QStringLiteral("Комната не найдена или неверный токен")));
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
}

void TestUdpSession::unresolvableHost()
{
    ReceiverFixture fx(udpConfig());
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    // No event loop runs between this call and the change of address below, so the reply to the
    // lookup cannot be handled before the new host is in place.
    receiver.connectVideo(QStringLiteral("1234"));
    // The lookup is already on its way; the UDP half reads the address afresh.
    fx.settings->setServerUrl(QStringLiteral("http://no-such-host.invalid:3000"));
    // Only the prefix is compared, since what follows the colon is left open. The .invalid domain
    // is reserved and never resolves.
    QVERIFY2(ReceiverFixture::waitForStatusPrefix(
                 receiver, QStringLiteral("Не удалось найти адрес сервера: "), TestWait::Timeout),
        qPrintable(receiver.status()));
    QVERIFY(!receiver.isConnected());
    QVERIFY(receiver.code().isEmpty());
}

void TestUdpSession::convergesUnderLoss()
{
    SimConfig config = udpConfig();
    config.loss = 0.05;
    config.parts = 3;
    config.seed = 7;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);

    // Acknowledgements per frame number, taken from the simulator's log. The connection is made
    // before the receiver exists, so the first one is counted too.
    QHash<quint32, int> acks;
    const QRegularExpression ackLine(QStringLiteral("^udp ack code=1234 frame=(\\d+)"));
    connect(fx.sim.get(), &SimServer::logLine, this, [&](const QString &line) {
        const QRegularExpressionMatch match = ackLine.match(line);
        if (match.hasMatch())
            ++acks[match.captured(1).toUInt()];
    });

    VideoReceiver receiver(fx.settings.get());
    // Connected before the session starts, or early frames would be acknowledged but missing here
    // and fail the last check of the loop over acks.
    QHash<uint, int> completed;
    connect(receiver.imageProvider(), &RemoteImageProvider::frameComplete, this,
        [&](const QString &, uint frameId) { ++completed[frameId]; });
    QVERIFY(ReceiverFixture::startSession(receiver));

    // Resent cells fill what was lost: the picture ends up as the terminal's screen.
    SimRoom *room = fx.sim->room(QStringLiteral("1234"));
    QVERIFY(room);
    double share = 0;
    // The lambda is polled until the share reaches 0.97. It writes to the outer variable, so a
    // timeout reports the last share measured; a null picture counts as 0.
    const bool converged = QTest::qWaitFor(
        [&] {
            const QImage shown = receiver.imageProvider()->requestImage(QStringLiteral("1234/x"), nullptr, QSize());
            share = shown.isNull() ? 0 : matchingCellShare(shown, room->screen().image(), 64, 10);
            return share >= 0.97;
        },
        TestWait::Timeout);
    QVERIFY2(converged, qPrintable(QString::number(share)));
    QVERIFY(!completed.isEmpty());
    for (auto it = completed.cbegin(); it != completed.cend(); ++it)
        QVERIFY2(
            it.value() == 1, qPrintable(QStringLiteral("frame %1 completed %2 times").arg(it.key()).arg(it.value())));
    // Frames keep coming while this polls, so up to two completed frames may still lack a logged
    // acknowledgement: 40 completed need 38. The sizes are signed, so a single completed frame
    // gives a bound of -1 and passes.
    QVERIFY(QTest::qWaitFor([&] { return acks.size() >= completed.size() - 2; }, TestWait::Timeout));
    for (auto it = acks.cbegin(); it != acks.cend(); ++it) {
        QVERIFY2(it.value() == 1,
            qPrintable(QStringLiteral("frame %1 acknowledged %2 times").arg(it.key()).arg(it.value())));
        QVERIFY(completed.contains(it.key()));
    }

    // The stream stops: what was half received is gone within three seconds.
    QVERIFY(fx.sim->closeRoom(QStringLiteral("1234")));
    // The three seconds plus 100 ms of slack. qWait keeps the event loop running, so the
    // receiver's timers still fire.
    QTest::qWait(3100);
    QCOMPARE(receiver.imageProvider()->pendingMessageCount(), 0);
}

void TestUdpSession::finishAtDisconnect()
{
    ReceiverFixture fx(udpConfig());
    QVERIFY(fx.started);
    QStringList lines;
    connect(fx.sim.get(), &SimServer::logLine, this, [&](const QString &line) { lines << line; });
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^udp register code=1234 .*answer=OK"))).size() >= 1);

    // The status is compared without waiting, so it must be set before the call returns. The
    // unregister message still has to cross loopback, hence the polling after it.
    receiver.disconnectFromServer();
    QCOMPARE(receiver.status(), QStringLiteral("Отключено"));
    QVERIFY(QTest::qWaitFor(
        [&] { return !lines.filter(QRegularExpression(QStringLiteral("^udp unregister code=1234 "))).isEmpty(); },
        3000));
}

void TestUdpSession::socketBuffersOnceBound()
{
    // What the operating system gives a UDP socket nobody asked for more.
    QUdpSocket plain;
    // Options are read after the bind because an unopened socket has none to report and toInt()
    // would give 0.
    QVERIFY(plain.bind(QHostAddress::LocalHost, 0));
    const int defaultReceive = plain.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    const int defaultSend = plain.socketOption(QAbstractSocket::SendBufferSizeSocketOption).toInt();
    // A default of 0 would let the comparisons below pass for almost any buffer.
    QVERIFY(defaultReceive > 0 && defaultSend > 0);

    ReceiverFixture fx(udpConfig());
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    // Each session binds a socket of its own; each gets the larger buffers.
    for (int session = 0; session < 2; ++session) {
        QVERIFY(ReceiverFixture::startSession(receiver));
        QVERIFY(receiver.udpLocalPort() != 0);
        QVERIFY2(receiver.udpBufferSize(QAbstractSocket::ReceiveBufferSizeSocketOption) > defaultReceive,
            qPrintable(QString::number(receiver.udpBufferSize(QAbstractSocket::ReceiveBufferSizeSocketOption))));
        QVERIFY(receiver.udpBufferSize(QAbstractSocket::SendBufferSizeSocketOption) > defaultSend);
        receiver.disconnectFromServer();
        // 0 means the session's socket is gone, so the second pass measures a new one.
        QCOMPARE(receiver.udpBufferSize(QAbstractSocket::ReceiveBufferSizeSocketOption), 0);
    }
}

// The class is declared in a .cpp, so its moc output must be included below or the program will
// not link.
QTEST_MAIN(TestUdpSession)
#include "tst_udpsession.moc"
