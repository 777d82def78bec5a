#include "startup.h"

#include "applog.h"
#include "blobimageprovider.h"
#include "commandline.h"
#include "diagnostics.h"
#include "logfile.h"
#include "pointbroker.h"
#include "qmlnetworkguard.h"
#include "qttranslations.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "services.h"
#include "singleinstance.h"
#include "videoreceiver.h"

#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

// The main window decides what to do with a code from outside: it may have to ask first.
void deliverToWindow(QQmlApplicationEngine &engine, const StartRequest &request)
{
    if (engine.rootObjects().isEmpty())
        return;
    QMetaObject::invokeMethod(engine.rootObjects().constFirst(), "openFromOutside",
        Q_ARG(QVariant, QVariant(request.code)), Q_ARG(QVariant, QVariant(request.refusal)));
}

} // namespace

int runReceiver(int &argc, char **argv, const QUrl &mainDocument)
{
    QGuiApplication app(argc, argv);
    // Broken JPEG data from a peer is skipped silently; the image plugin would
    // otherwise warn for every damaged rectangle.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltrona Vistaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    // Names the installed desktop entry, so that the desktop shows its icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.veltrona.KordexReceiver"));

    const StartRequest request = parseCommandLine(QCoreApplication::arguments());
    if (!request.refusal.isEmpty())
        std::fprintf(stderr, "%s\n", request.refusal.toLocal8Bit().constData());
    // A replay connects nowhere, so it plays in a window of its own.
    if (request.replayFile.isEmpty() && SingleInstance::handOver(request.handOver))
        return 0;
    SingleInstance singleInstance;
    // Only the receiver that later starts can reach keeps the log: one writer per file.
    std::unique_ptr<LogFile> logFile;
    if (singleInstance.listen())
        logFile = std::make_unique<LogFile>();
    // Goes before the log does: the settings outlive both and may still change at their end.
    QObject logContext;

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
    auto *diagnostics
        = new Diagnostics(settings, ReceiverSettings::iniFilePath(), logFile ? logFile->path() : QString(), &app);
    if (logFile) {
        Diagnostics::maskSecretsInLog(logFile.get(), settings, &logContext);
        qCInfo(lcApp).noquote() << "started" << diagnostics->version() << "with Qt" << diagnostics->qtVersion() << "and"
                                << diagnostics->jpegDecoder();
    }

    publishServices(engine, { settings, receiver, remoteDb, pointBroker, diagnostics });
    // Pictures held in BLOB cells, for the value window and the grid's thumbnails; the engine owns it.
    engine.addImageProvider(QString::fromLatin1(BlobImageProvider::ProviderId), new BlobImageProvider);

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
    if (!request.replayFile.isEmpty() && !engine.rootObjects().isEmpty()) {
        if (QObject *replay
            = engine.rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("sessionReplay"))) {
            bool opened = false;
            QMetaObject::invokeMethod(
                replay, "open", Q_RETURN_ARG(bool, opened), Q_ARG(QUrl, QUrl::fromLocalFile(request.replayFile)));
            if (opened)
                QMetaObject::invokeMethod(replay, "play");
        }
    } else {
        deliverToWindow(engine, request);
    }
    QObject::connect(&singleInstance, &SingleInstance::lineReceived, &engine, [&engine](const QByteArray &line) {
        const StartRequest handed = startRequestFromHandOver(line);
        qCInfo(lcApp).noquote() << "a second start handed over"
                                << (handed.code.isEmpty() ? QStringLiteral("no code") : handed.code) << handed.refusal;
        deliverToWindow(engine, handed);
    });
    singleInstance.startDelivering();

    return QGuiApplication::exec();
}
