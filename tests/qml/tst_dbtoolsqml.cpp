// The database toolbox's screens (export, console history and completion, table structure,
// BLOB cells, a local snapshot) on the real QML engine against the simulator's terminal.
#include "dbtabfixture.h"

#include "blobimageprovider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

/// The terminal's side and a scratch folder the cases write files into and read back.
class ToolsFixture : public SimTerminalControl
{
    Q_OBJECT

public:
    using SimTerminalControl::SimTerminalControl;

    Q_INVOKABLE QUrl folder() const { return QUrl::fromLocalFile(m_dir.path()); }
    Q_INVOKABLE QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }

    Q_INVOKABLE QString path(const QString &name) const { return m_dir.filePath(name); }
    Q_INVOKABLE QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    Q_INVOKABLE bool exists(const QString &name) const { return QFile::exists(m_dir.filePath(name)); }
    Q_INVOKABLE qint64 size(const QString &name) const { return QFileInfo(m_dir.filePath(name)).size(); }
    Q_INVOKABLE void remove(const QString &name) const { QFile::remove(m_dir.filePath(name)); }

    /// The file's bytes as Latin-1 text, so that a BOM shows as its three characters.
    Q_INVOKABLE QString readLatin1(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromLatin1(file.readAll());
    }
    Q_INVOKABLE QString readUtf8(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(file.readAll());
    }
    Q_INVOKABLE void write(const QString &name, const QString &text) const
    {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    }

    /// The colour the editor's highlighting gives the character at position, as painted;
    /// an invalid colour where no format covers it.
    Q_INVOKABLE QColor colorAt(QQuickTextDocument *document, int position) const
    {
        if (!document)
            return {};
        const QTextBlock block = document->textDocument()->findBlock(position);
        const int inBlock = position - block.position();
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (inBlock >= range.start && inBlock < range.start + range.length)
                return range.format.foreground().color();
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
};

class DbToolsSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // The console's history lives next to the settings: keep the operator's own out of it.
        QStandardPaths::setTestModeEnabled(true);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_services = std::make_unique<DbTabServices>(DbTabServices::terminalConfig());
        m_tools = std::make_unique<ToolsFixture>(m_services.get());
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QString::fromLatin1(BlobImageProvider::ProviderId), new BlobImageProvider);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("settings"), m_services->fx.settings.get());
        context->setContextProperty(QStringLiteral("receiver"), &m_services->receiver);
        context->setContextProperty(QStringLiteral("remoteDb"), &m_services->remoteDb);
        context->setContextProperty(QStringLiteral("tools"), m_tools.get());
        context->setContextProperty(QStringLiteral("simStarted"), m_services->fx.started);
    }

    void cleanupTestCase()
    {
        m_tools.reset();
        m_services.reset();
    }

private:
    std::unique_ptr<DbTabServices> m_services;
    std::unique_ptr<ToolsFixture> m_tools;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dbtoolsqml, DbToolsSetup)

#include "tst_dbtoolsqml.moc"
