#include "qmlnetworkguard.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

class LocalOnlyAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        const QString scheme = request.url().scheme();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
            return QNetworkAccessManager::createRequest(op, request, outgoingData);
        // A scheme no backend knows fails at once, with no lookup and no connection, and
        // the element that asked shows its error state as for any unreachable source.
        QNetworkRequest refused(request);
        refused.setUrl(QUrl(QStringLiteral("refused:")));
        return QNetworkAccessManager::createRequest(op, refused, outgoingData);
    }
};

} // namespace

QNetworkAccessManager *QmlNetworkGuard::create(QObject *parent)
{
    return new LocalOnlyAccessManager(parent);
}
