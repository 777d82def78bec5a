#pragma once

#include <QQmlNetworkAccessManagerFactory>

/// The QML engine's network access: local files and resources only. Nothing the window
/// shows needs the network through the engine (the picture comes from the image provider,
/// the services hold connections of their own), so an image named in a text or a source
/// that a peer managed to put before the engine reaches no host. Stateless, as the engine
/// asks for managers from its loader threads too.
class QmlNetworkGuard : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};
