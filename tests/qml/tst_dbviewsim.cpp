// The database tab against the simulator's terminal on loopback: a live session, real
// SQLite files on the terminal's side, the documents on the real QML engine.
#include "dbtabfixture.h"
#include "services.h"

#include "testwait.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

/// What the QML cases need from the terminal's side besides the session and the link: a
/// fault switch and the folder snapshots are downloaded into.
class Terminal : public SimTerminalControl
{
    Q_OBJECT

public:
    using SimTerminalControl::SimTerminalControl;

    /// Every Nth row update then finds its row's key changed on the terminal; 0 = never.
    Q_INVOKABLE void setMoveRowEvery(int n)
    {
        SimConfig config = m_fx->sim->config();
        config.moveRowEveryUpdate = n;
        m_fx->sim->setConfig(config);
    }

    Q_INVOKABLE QUrl folder() const { return QUrl::fromLocalFile(m_downloads.path()); }
    Q_INVOKABLE QStringList files() const { return QDir(m_downloads.path()).entryList(QDir::Files, QDir::Name); }

private:
    QTemporaryDir m_downloads;
};

class DbSimSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_services = std::make_unique<DbTabServices>(DbTabServices::terminalConfig());
        m_terminal = std::make_unique<Terminal>(m_services.get());
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        publishServices(*engine, { m_services->fx.settings.get(), &m_services->receiver, &m_services->remoteDb });
        context->setContextProperty(QStringLiteral("terminal"), m_terminal.get());
        context->setContextProperty(QStringLiteral("simStarted"), m_services->fx.started);
        context->setContextProperty(QStringLiteral("testWaitTimeout"), TestWait::Timeout);
    }

    void cleanupTestCase()
    {
        m_terminal.reset();
        m_services.reset();
    }

private:
    std::unique_ptr<DbTabServices> m_services;
    std::unique_ptr<Terminal> m_terminal;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dbviewsim, DbSimSetup)

#include "tst_dbviewsim.moc"
