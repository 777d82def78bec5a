// Quick Test cases of the database tab's documents on the real engine, with the real
// services published as the program publishes them.
#include "dbtabfixture.h"
#include "services.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

/// Puts rows into the real table model the way a first page from the terminal does, for
/// the cases that need rows but no terminal.
class TableFixture : public QObject
{
    Q_OBJECT

public:
    explicit TableFixture(RemoteDb *remoteDb)
        : m_remoteDb(remoteDb)
    {
    }

    /// rowsJson: a JSON array of row arrays, as the terminal sends them.
    Q_INVOKABLE void fill(const QStringList &columns, const QString &rowsJson, const QStringList &types,
        const QStringList &keys, const QStringList &hidden)
    {
        RemoteDbModel *model = m_remoteDb->tableModel();
        model->setKeyColumns(keys);
        model->setHiddenColumns(hidden);
        model->resetData(columns, QJsonDocument::fromJson(rowsJson.toUtf8()).array(), types);
    }

    Q_INVOKABLE void setRowError(int row, const QString &text) { m_remoteDb->tableModel()->setRowError(row, text); }
    /// A further page, as the terminal sends it.
    Q_INVOKABLE void appendRows(const QString &rowsJson)
    {
        m_remoteDb->tableModel()->appendRows(QJsonDocument::fromJson(rowsJson.toUtf8()).array());
    }
    Q_INVOKABLE void removeRow(int row) { m_remoteDb->tableModel()->removeRow(row); }
    /// A result in the SQL console, as a SELECT there brings it.
    Q_INVOKABLE void fillConsole(const QStringList &columns, const QString &rowsJson)
    {
        m_remoteDb->consoleModel()->resetData(
            columns, QJsonDocument::fromJson(rowsJson.toUtf8()).array(), QStringList(columns.size(), QString()));
    }

private:
    RemoteDb *m_remoteDb;
};

class DbViewSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_services = std::make_unique<DbTabServices>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        publishServices(*engine, { m_services->fx.settings.get(), &m_services->receiver, &m_services->remoteDb });
        m_table = std::make_unique<TableFixture>(&m_services->remoteDb);
        context->setContextProperty(QStringLiteral("tableFixture"), m_table.get());
    }

    void cleanupTestCase()
    {
        m_table.reset();
        m_services.reset();
    }

private:
    std::unique_ptr<DbTabServices> m_services;
    std::unique_ptr<TableFixture> m_table;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dbviewqml, DbViewSetup)

#include "tst_dbviewqml.moc"
