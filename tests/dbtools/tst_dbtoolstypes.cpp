// The toolbox's types as QML sees them in the KordexReceiver module: created in a
// document, bound to the workspace, the highlighter on a TextEdit and a BLOB picture
// shown by an Image through the "dbblob" provider.

#include "blobimageprovider.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "secretstore.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// References the plugin so that a static build links it in. Without it the KordexReceiver import
// in the document could not be resolved.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestDbToolsTypes : public QObject
{
    Q_OBJECT

private slots:
    void typesInADocument();
};

// Loads one document that uses the types together, then reads their properties back from C++.
// Declaration order matters: the root goes before the engine, and the engine before the workspace
// its context refers to.
void TestDbToolsTypes::typesInADocument()
{
    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("r.ini")), nullptr);
    RemoteDb remoteDb(&settings);
    QQmlEngine engine;
    // The engine takes ownership of the provider, so nothing here deletes it.
    engine.addImageProvider(QLatin1String(BlobImageProvider::ProviderId), new BlobImageProvider);
    engine.rootContext()->setContextProperty(QStringLiteral("remoteDb"), &remoteDb);

    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Set before the document is created, because the BLOB view reads it in Component.onCompleted.
    engine.rootContext()->setContextProperty(QStringLiteral("pngBase64"), QString::fromLatin1(png.toBase64()));

    QQmlComponent component(&engine);
    // The cursor position 14 is the length of "SELECT * FROM " with its trailing space. The
    // picture is passed as an object whose "$blob" key holds base64 text.
    component.setData(R"(
import QtQuick
import KordexReceiver
Item {
    property alias edit: edit
    property alias image: image
    property alias blob: blob
    property var completion: completer.complete("SELECT * FROM ", 14)
    TextEdit { id: edit; text: "SELECT 1 -- x" }
    SqlHighlighter { id: highlighter; document: edit.textDocument }
    TableExporter { objectName: "exporter"; workspace: remoteDb; separator: "," }
    TableStructure { objectName: "structure"; workspace: remoteDb }
    SqlHistory { objectName: "history"; db: "logs" }
    SqlCompleter { id: completer; workspace: remoteDb }
    SnapshotDb { objectName: "snapshot"; workspace: remoteDb }
    BlobView { id: blob; workspace: remoteDb; Component.onCompleted: showValue({ "$blob": pngBase64 }) }
    Image { id: image; source: blob.imageSource; asynchronous: true }
}
)",
        QUrl());
    // An unknown type or property leaves the root null, and the component's error text then says
    // which.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    for (const char *name : { "exporter", "structure", "snapshot" }) {
        QObject *object = root->findChild<QObject *>(QLatin1String(name));
        QVERIFY2(object, name);
        // Compares pointers: the binding must deliver the very same workspace object.
        QCOMPARE(object->property("workspace").value<QObject *>(), &remoteDb);
    }
    QCOMPARE(
        root->findChild<QObject *>(QStringLiteral("exporter"))->property("separator").toString(), QStringLiteral(","));
    QCOMPARE(root->findChild<QObject *>(QStringLiteral("history"))->property("db").toString(), QStringLiteral("logs"));
    // Nothing is typed after FROM yet, so the text to be replaced starts at the cursor.
    QCOMPARE(root->property("completion").toMap().value(QStringLiteral("start")).toInt(), 14);

    auto *edit = root->property("edit").value<QObject *>();
    auto *document = edit->property("textDocument").value<QQuickTextDocument *>();
    QVERIFY(document);
    // Highlighting may arrive only after the event loop has run, so the first block's formats are
    // polled for.
    QTRY_VERIFY(!document->textDocument()->begin().layout()->formats().isEmpty());

    QObject *blob = root->property("blob").value<QObject *>();
    QCOMPARE(blob->property("pictureKind").toString(), QStringLiteral("png"));
    QCOMPARE(blob->property("pictureSize").toSize(), QSize(40, 30));
    QObject *image = root->property("image").value<QObject *>();
    // The image loads asynchronously through the provider, which is why its status is polled too.
    QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(image->property("sourceSize").toSize(), QSize(40, 30));
}

QTEST_MAIN(TestDbToolsTypes)
#include "tst_dbtoolstypes.moc"
