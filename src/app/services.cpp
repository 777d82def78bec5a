/*
 * Makes the services visible to QML as context properties of the root context, which the engine's
 * documents inherit. It runs before the main document loads, so that bindings find the names at
 * their first evaluation.
 */
#include "services.h"

#include "diagnostics.h"
#include "pointbroker.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remoteimageprovider.h"
#include "videoreceiver.h"

#include <QQmlContext>
#include <QQmlEngine>

void publishServices(QQmlEngine &engine, const Services &services)
{
    QQmlContext *context = engine.rootContext();
    if (services.settings)
        context->setContextProperty(QStringLiteral("settings"), services.settings);
    if (services.receiver)
        context->setContextProperty(QStringLiteral("receiver"), services.receiver);
    if (services.remoteDb)
        context->setContextProperty(QStringLiteral("remoteDb"), services.remoteDb);
    if (services.pointBroker)
        context->setContextProperty(QStringLiteral("pointBroker"), services.pointBroker);
    if (services.diagnostics)
        context->setContextProperty(QStringLiteral("diagnostics"), services.diagnostics);
    if (services.receiver) {
        // A null provider is skipped. After addImageProvider() the engine deletes the provider, so
        // nothing else may.
        if (RemoteImageProvider *provider = services.receiver->releaseImageProvider())
            engine.addImageProvider(QStringLiteral("remoteimage"), provider);
    }
}
