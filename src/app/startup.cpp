#include "startup.h"

#include "pointbroker.h"
#include "qmlnetworkguard.h"
#include "qttranslations.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remoteimageprovider.h"
#include "videoreceiver.h"

#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

int runReceiver(int &argc, char **argv, const QUrl &mainDocument)
{
    QGuiApplication app(argc, argv);
    // Broken JPEG data from a peer is skipped silently; the image plugin would
    // otherwise warn for every damaged rectangle.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltrona Vistaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));

    // Declared first: the engine uses it until its own end.
    QmlNetworkGuard networkGuard;
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkGuard);

    // Children of the application object: they outlive the engine, which is
    // destroyed first when this function returns.
    auto *settings = new ReceiverSettings(&app);
    // Before the services, whose first status texts are set as they are built.
    installTranslations(&app, russianInterface(settings->uiLanguage(), QLocale::system().uiLanguages()));
    auto *receiver = new VideoReceiver(settings, &app);
    auto *remoteDb = new RemoteDb(settings, &app);
    auto *pointBroker = new PointBroker(settings, &app);

    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("settings"), settings);
    context->setContextProperty(QStringLiteral("receiver"), receiver);
    context->setContextProperty(QStringLiteral("remoteDb"), remoteDb);
    context->setContextProperty(QStringLiteral("pointBroker"), pointBroker);

    engine.addImageProvider(QStringLiteral("remoteimage"), receiver->releaseImageProvider());

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(-1); },
        Qt::QueuedConnection);

    if (!mainDocument.isEmpty()) {
        engine.load(mainDocument);
    } else {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        engine.loadFromModule("KordexReceiver", "Main");
#else
        // Qt < 6.5: the engine cannot load by module and type name; the module's
        // resource path names the same document.
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/Main.qml")));
#endif
    }

    // "--replay FILE" plays a session recording on the screen tab; it connects nowhere.
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype replayAt = arguments.indexOf(QStringLiteral("--replay"));
    if (replayAt > 0 && replayAt + 1 < arguments.size() && !engine.rootObjects().isEmpty()) {
        if (QObject *replay
            = engine.rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("sessionReplay"))) {
            bool opened = false;
            QMetaObject::invokeMethod(replay, "open", Q_RETURN_ARG(bool, opened),
                Q_ARG(QUrl, QUrl::fromLocalFile(arguments.at(replayAt + 1))));
            if (opened)
                QMetaObject::invokeMethod(replay, "play");
        }
    }

    return QGuiApplication::exec();
}
