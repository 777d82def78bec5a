// The QML engine's network guard against a listener on loopback: an image named in a rich
// text or as an image's source, as a peer's text might name one, never reaches the host,
// while the same document without the guard does connect (so the listener would see it).
#include "qmlnetworkguard.h"
#include "testwait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class TestQmlNetworkGuard : public QObject
{
    Q_OBJECT

private slots:
    void remoteImagesReachNoHost_data();
    void remoteImagesReachNoHost();
};

void TestQmlNetworkGuard::remoteImagesReachNoHost_data()
{
    QTest::addColumn<QString>("document"); // %1: the listener's URL
    QTest::addColumn<bool>("guarded");

    const QString richText
        = QStringLiteral("import QtQuick\nText { property bool failed: true; text: '<img src=\"%1\">name' }\n");
    const QString image
        = QStringLiteral("import QtQuick\nImage { property bool failed: status === Image.Error; source: '%1' }\n");
    QTest::newRow("rich text, guarded") << richText << true;
    QTest::newRow("image source, guarded") << image << true;
    QTest::newRow("rich text, unguarded") << richText << false;
    QTest::newRow("image source, unguarded") << image << false;
}

void TestQmlNetworkGuard::remoteImagesReachNoHost()
{
    QFETCH(QString, document);
    QFETCH(bool, guarded);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            ++connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/leak.png").arg(listener.serverPort());

    QmlNetworkGuard guard;
    QQmlEngine engine;
    if (guarded)
        engine.setNetworkAccessManagerFactory(&guard);
    QQmlComponent component(&engine);
    component.setData(document.arg(url).toUtf8(), QUrl());
    std::unique_ptr<QObject> item(component.create());
    QVERIFY2(item, qPrintable(component.errorString()));

    if (guarded) {
        // The refusal comes back as the element's error; by then a connection would be made.
        QTRY_VERIFY_WITH_TIMEOUT(item->property("failed").toBool(), TestWait::Timeout);
        QTest::qWait(300);
        QCOMPARE(connections, 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(connections > 0, TestWait::Timeout);
    }
}

QTEST_MAIN(TestQmlNetworkGuard)

#include "tst_qmlnetworkguard.moc"
