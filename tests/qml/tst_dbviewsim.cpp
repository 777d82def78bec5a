// The database tab against the simulator's terminal on loopback: a live session, real
// SQLite files on the terminal's side, the documents on the real QML engine.
#include "receiverfixture.h"
#include "services.h"

#include "remotedb.h"
#include "simdatabase.h"
#include "testwait.h"

#include <QDir>
#include <QJsonArray>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

/// What the QML cases need from the terminal's side: the session, a fault switch, and a
/// look at the terminal's own files to see what really arrived there.
class Terminal : public QObject
{
    Q_OBJECT

public:
    Terminal(ReceiverFixture *fx, VideoReceiver *receiver)
        : m_fx(fx)
        , m_receiver(receiver)
    {
    }

    Q_INVOKABLE void connectSession() { m_receiver->connectVideo(QStringLiteral("1234")); }
    Q_INVOKABLE void disconnectSession() { m_receiver->disconnectFromServer(); }

    /// Every Nth row update then finds its row's key changed on the terminal; 0 = never.
    Q_INVOKABLE void setMoveRowEvery(int n)
    {
        SimConfig config = m_fx->sim->config();
        config.moveRowEveryUpdate = n;
        m_fx->sim->setConfig(config);
    }

    /// Every data-channel reply this much later, as from a terminal on a poor link; 0 = at once.
    Q_INVOKABLE void setReplyDelay(int ms)
    {
        SimConfig config = m_fx->sim->config();
        config.dataReplyDelayMs = ms;
        m_fx->sim->setConfig(config);
    }

    /// The first value of the first row of a query run on the terminal's own database.
    Q_INVOKABLE QVariant scalar(const QString &db, const QString &sql) const
    {
        SimRoom *room = m_fx->sim->room(QStringLiteral("1234"));
        if (!room || !room->data().database())
            return {};
        const QJsonObject reply = room->data().database()->query(db, sql, QJsonArray(), 1, 0);
        return reply.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0).toVariant();
    }

    Q_INVOKABLE QUrl folder() const { return QUrl::fromLocalFile(m_downloads.path()); }
    Q_INVOKABLE QStringList files() const { return QDir(m_downloads.path()).entryList(QDir::Files, QDir::Name); }

private:
    ReceiverFixture *m_fx;
    VideoReceiver *m_receiver;
    QTemporaryDir m_downloads;
};

class DbSimSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        SimConfig config = ReceiverFixture::defaultConfig();
        config.logsRows = 500;
        config.senderAttachDelayMs = 20;
        m_fx = std::make_unique<ReceiverFixture>(config);
        m_receiver = std::make_unique<VideoReceiver>(m_fx->settings.get());
        m_remoteDb = std::make_unique<RemoteDb>(m_fx->settings.get());
        m_terminal = std::make_unique<Terminal>(m_fx.get(), m_receiver.get());
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        publishServices(*engine, { m_fx->settings.get(), m_receiver.get(), m_remoteDb.get() });
        context->setContextProperty(QStringLiteral("terminal"), m_terminal.get());
        context->setContextProperty(QStringLiteral("simStarted"), m_fx->started);
        context->setContextProperty(QStringLiteral("testWaitTimeout"), TestWait::Timeout);
    }

    void cleanupTestCase()
    {
        m_terminal.reset();
        m_remoteDb.reset();
        m_receiver.reset();
        m_fx.reset();
    }

private:
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<VideoReceiver> m_receiver;
    std::unique_ptr<RemoteDb> m_remoteDb;
    std::unique_ptr<Terminal> m_terminal;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dbviewsim, DbSimSetup)

#include "tst_dbviewsim.moc"
