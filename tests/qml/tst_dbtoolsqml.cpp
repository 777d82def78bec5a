// The database toolbox's screens (export, console history and completion, table structure,
// BLOB cells, a local snapshot) on the real QML engine against the simulator's terminal.
#include "receiverfixture.h"

#include "blobimageprovider.h"
#include "remotedb.h"
#include "simdatabase.h"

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
class ToolsFixture : public QObject
{
    Q_OBJECT

public:
    ToolsFixture(ReceiverFixture *fx, VideoReceiver *receiver)
        : m_fx(fx)
        , m_receiver(receiver)
    {
    }

    Q_INVOKABLE void connectSession() { m_receiver->connectVideo(QStringLiteral("1234")); }
    Q_INVOKABLE void disconnectSession() { m_receiver->disconnectFromServer(); }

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
    ReceiverFixture *m_fx;
    VideoReceiver *m_receiver;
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
        SimConfig config = ReceiverFixture::defaultConfig();
        config.logsRows = 500;
        config.senderAttachDelayMs = 20;
        m_fx = std::make_unique<ReceiverFixture>(config);
        m_receiver = std::make_unique<VideoReceiver>(m_fx->settings.get());
        m_remoteDb = std::make_unique<RemoteDb>(m_fx->settings.get());
        m_tools = std::make_unique<ToolsFixture>(m_fx.get(), m_receiver.get());
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QString::fromLatin1(BlobImageProvider::ProviderId), new BlobImageProvider);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("settings"), m_fx->settings.get());
        context->setContextProperty(QStringLiteral("receiver"), m_receiver.get());
        context->setContextProperty(QStringLiteral("remoteDb"), m_remoteDb.get());
        context->setContextProperty(QStringLiteral("tools"), m_tools.get());
        context->setContextProperty(QStringLiteral("simStarted"), m_fx->started);
    }

    void cleanupTestCase()
    {
        m_tools.reset();
        m_remoteDb.reset();
        m_receiver.reset();
        m_fx.reset();
    }

private:
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<VideoReceiver> m_receiver;
    std::unique_ptr<RemoteDb> m_remoteDb;
    std::unique_ptr<ToolsFixture> m_tools;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dbtoolsqml, DbToolsSetup)

#include "tst_dbtoolsqml.moc"
