// BLOB cells: picture detection and sizes, the bounded hex dump, capped decoding on the
// image provider's thread, and whole BLOBs read from the simulator's terminal in pieces,
// saved to a file and replaced by a file's bytes.

#include "blobbytes.h"
#include "blobimageprovider.h"
#include "blobview.h"
#include "countingrequester.h"
#include "simworkspace.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <sqlite3.h>

namespace {

// A quality of -1 leaves the compression to the format's default.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The fixed seed gives the same picture on every run. Random pixels compress badly, so even a
// moderate size encodes to a large file.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        // Each pixel is a random 32-bit number with its top byte forced to ff, which makes it
        // fully opaque.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

// The smallest GIF: one pixel, 3×2 logical screen stated in its header.
const QByteArray TinyGif
    = QByteArray::fromHex("4749463839610300020080000000000000ffffff21f90401000000002c000000000100010000020144003b");

// Reads the first column of the first row straight from the database, past the workspace. A failed
// prepare, no row, NULL and an empty BLOB all come back as an empty array, so callers check for
// emptiness.
QByteArray cell(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    QByteArray bytes;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        bytes = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
    // The bytes were copied above because SQLite's column pointer dies with the statement.
    // Finalizing the null statement left by a failed prepare does nothing.
    sqlite3_finalize(stmt);
    return bytes;
}

// Binds the bytes to the single placeholder in the statement. True means the statement ran to its
// end, not that its WHERE matched a row.
bool setCell(sqlite3 *db, const QString &sql, const QByteArray &bytes)
{
    sqlite3_stmt *stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_bind_blob(stmt, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return ok;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. The helpers below are not slots, so they are not run as tests.
class TestBlobView : public QObject
{
    Q_OBJECT

private slots:
    void pictureKinds_data();
    void pictureKinds();
    void hexDump_data();
    void hexDump();
    void largePictureDecodedCappedOffThread();
    void terminalCells_data();
    void terminalCells();
    void saveAndStageFile();

private:
    bool openGoods(SimWorkspace &ws);
    int rowOfId(SimWorkspace &ws, qint64 id);
};

void TestBlobView::pictureKinds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");

    QImage image(37, 21, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QTest::addRow("png") << encoded(image, "PNG") << "png" << QSize(37, 21);
    QTest::addRow("jpeg") << encoded(image, "JPEG", 80) << "jpeg" << QSize(37, 21);
    QTest::addRow("bmp") << encoded(image, "BMP") << "bmp" << QSize(37, 21);
    QTest::addRow("gif") << TinyGif << "gif" << QSize(3, 2);
    // The text shares its first two letters with the BMP signature, so detection has to look
    // beyond them. An empty kind and an invalid size stand for "no picture".
    QTest::addRow("text starting with BM")
        << QByteArray("BMW X5, 2019, black; checked by the terminal") << "" << QSize();
    // Six of the eight bytes of the PNG signature, which must not count as a PNG.
    QTest::addRow("png signature cut short") << QByteArray("\x89PNG\r\n") << "" << QSize();
    QTest::addRow("empty") << QByteArray() << "" << QSize();
}

// Checks the static detection first and then that a view given the same bytes agrees with it. The
// empty kind decides the rest: such a view is no picture and has no image source.
void TestBlobView::pictureKinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QCOMPARE(BlobInspect::pictureKind(bytes), kind);
    QCOMPARE(BlobInspect::pictureSize(bytes), size);
    BlobView view;
    view.setBytes(bytes);
    QCOMPARE(view.isPicture(), !kind.isEmpty());
    QCOMPARE(view.byteSize(), bytes.size());
    QCOMPARE(view.imageSource().isEmpty(), kind.isEmpty());
    if (!kind.isEmpty()) {
        QCOMPARE(view.imageSource().scheme(), QStringLiteral("image"));
        if (kind == QLatin1String("gif"))
            return; // decoding GIF is up to an optional image plugin
        // An invalid requested size asks for the picture's own size, and 37 × 21 has to come back
        // unscaled.
        QCOMPARE(BlobImageProvider::decode(bytes, QSize()).size(), size);
    }
}

void TestBlobView::hexDump_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");
    // The explicit length of 4 keeps the zero byte and what follows it. Both 00 and ff show as
    // dots, and the hex part is padded so that the text column stays where it is on a full line.
    QTest::addRow("short") << QByteArray("AB\x00\xff", 4) << 64
                           << "00000000  41 42 00 ff                                       |AB..|\n";
    QTest::addRow("one full line") << QByteArray(
        "0123456789abcdef") << 64 << "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n";
    // Of 19 bytes only the first 16 are dumped; the line with the ellipsis tells that XYZ was left
    // out.
    QTest::addRow("cut with a marker")
        << QByteArray("0123456789abcdefXYZ") << 16
        << "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n…\n";
    QTest::addRow("empty") << QByteArray() << 16 << "";
}

void TestBlobView::hexDump()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    QCOMPARE(BlobInspect::hexDump(bytes, maxBytes), expected);
    // The view's dump stays bounded whatever the BLOB's size.
    BlobView view;
    view.setBytes(QByteArray(1024 * 1024, 'x'));
    // One line for each 16 bytes up to the limit, plus one for the ellipsis.
    QCOMPARE(view.hexDump().count(QLatin1Char('\n')), BlobView::HexDumpBytes / 16 + 1);
    QVERIFY(view.hexDump().endsWith(QStringLiteral("…\n")));
}

// Follows a picture from the view to the provider as an Image would: the view publishes a source
// URL, the provider finds the bytes by the id in it and decodes them on a pool thread.
void TestBlobView::largePictureDecodedCappedOffThread()
{
    // 20 million pixels with a ratio of 1.25. The flat grey keeps the PNG itself small, so the
    // decoded size is what matters here.
    QImage big(5000, 4000, QImage::Format_Grayscale8);
    big.fill(128);
    const QByteArray bytes = encoded(big, "PNG");
    BlobView view;
    view.setBytes(bytes);
    QCOMPARE(view.pictureSize(), QSize(5000, 4000)); // from the header, nothing decoded yet

    BlobImageProvider provider;
    // The URL's path starts with a slash, while the provider expects the bare id. The invalid size
    // leaves the pixel limit as the only bound.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(view.imageSource().path().mid(1), QSize()));
    // The response emits "finished" on the pool's thread, possibly before a spy made here
    // could connect, so the test waits for the pool instead.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // The caller owns the factory it gets from a response.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    const QImage image = texture->image();
    QVERIFY(!image.isNull());
    QVERIFY(qint64(image.width()) * image.height() <= BlobImageProvider::MaxDecodedPixels);
    // The cap has to shrink both sides alike. The tolerance allows for rounding to whole pixels.
    QVERIFY(qAbs(double(image.width()) / image.height() - 1.25) < 0.01);

    // A requested size is honoured, and unknown ids give no picture.
    QCOMPARE(BlobImageProvider::decode(bytes, QSize(500, 500)).size(), QSize(500, 400));
    // Even an unknown id yields a response object; its error text is read only after the pool has
    // finished with it.
    std::unique_ptr<QQuickImageResponse> missing(provider.requestImageResponse(QStringLiteral("nope"), QSize()));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QVERIFY(!missing->errorString().isEmpty());
}

// Opens goods and loads every page, because rowOfId() can only find rows already in the model.
bool TestBlobView::openGoods(SimWorkspace &ws)
{
    if (!ws.openTable(QStringLiteral("goods")))
        return false;
    while (ws.db->hasMore()) {
        const int before = ws.db->tableModel()->rowCount();
        ws.db->loadMore();
        // The row count must grow as well as the loading flag clear. A page that brings nothing
        // runs into the timeout and returns false rather than looping forever.
        if (!waitUntil([&] { return !ws.db->loadingPage() && ws.db->tableModel()->rowCount() > before; }))
            return false;
    }
    return true;
}

// Maps a key to its current row in the grid, or -1 when no loaded row has it. Tests go by key so
// that they don't depend on the order of the rows.
int TestBlobView::rowOfId(SimWorkspace &ws, qint64 id)
{
    const RemoteDbModel *model = ws.db->tableModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->loadedValue(r, QStringLiteral("id")).toInteger() == id)
            return r;
    }
    return -1;
}

void TestBlobView::terminalCells_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QByteArray>("replacement"); // put on the terminal first; empty keeps the sample
    QTest::addColumn<QString>("kind");
    // How many requests the view itself has to send for the cell; 0 means the page already brought
    // the whole value.
    QTest::addColumn<int>("requests");

    QTest::addRow("icon sent inline") << qint64(5) << QByteArray() << "png" << 0;
    QTest::addRow("photo sent as its size") << qint64(1) << QByteArray() << "png" << 1;
    // Noise at quality 95 hardly compresses, which makes the file big enough for more than one
    // request.
    const QByteArray jpeg = encoded(noise(1400, 1000), "JPEG", 95);
    // The expected count is the size divided by what one request carries, rounded up. If a request
    // carried 100 bytes, 250 bytes would give 349 / 100 = 3 and 200 bytes 299 / 100 = 2.
    QTest::addRow("megabytes of jpeg in several requests")
        << qint64(21) << jpeg << "jpeg"
        << int((jpeg.size() + BlobView::PieceBytes * BlobView::PiecesPerRequest - 1)
               / (BlobView::PieceBytes * BlobView::PiecesPerRequest));
    QTest::addRow("bytes that are no picture") << qint64(2) << QByteArray(5000, '\x07') << "" << 1;
}

void TestBlobView::terminalCells()
{
    QFETCH(qint64, id);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, kind);
    QFETCH(int, requests);

    SimWorkspace ws(200);
    QVERIFY(ws.started());
    QVERIFY(ws.connect());
    // The replacement goes directly into the terminal's file before goods is opened, so the
    // workspace reads the new value from its first page on.
    sqlite3 *terminal = ws.terminalDb()->handle(QStringLiteral("point"));
    if (!replacement.isEmpty())
        QVERIFY(setCell(terminal, QStringLiteral("UPDATE goods SET picture = ? WHERE id = %1").arg(id), replacement));
    // Reading the expected value back covers both the sample pictures and the replaced ones.
    const QByteArray expected = cell(terminal, QStringLiteral("SELECT picture FROM goods WHERE id = %1").arg(id));
    QVERIFY(!expected.isEmpty());

    // Wraps the workspace's own requester and records the operations that pass through it.
    CountingRequester counting(ws.db->requester());
    BlobView view;
    view.setRemoteDb(ws.db.get());
    // Counting the piece requests: the view asks the workspace's requester.
    ws.db->useRequester(&counting);
    QVERIFY(waitUntil([&] { return !ws.db->busy() && !ws.db->tables().isEmpty(); }));
    QVERIFY(openGoods(ws));
    QVERIFY(rowOfId(ws, id) >= 0);
    const int column = int(ws.db->tableModel()->columns().indexOf(QStringLiteral("picture")));
    QVERIFY(column >= 0);
    // Counted after all pages are loaded, so the difference taken at the end holds only what
    // showCell() caused.
    const int before = int(counting.ops.size());
    view.showCell(rowOfId(ws, id), column);
    QVERIFY(waitUntil([&] { return !view.loading(); }));
    QCOMPARE(view.error(), QString());
    QVERIFY(view.complete());
    QCOMPARE(view.byteSize(), expected.size());
    QCOMPARE(view.bytes(), expected);
    QCOMPARE(view.pictureKind(), kind);
    // Qt's full decoding serves as an independent check on the size the view reports.
    if (!kind.isEmpty())
        QCOMPARE(view.pictureSize(), QImage::fromData(expected).size());
    QCOMPARE(int(counting.ops.size()) - before, requests);
    // The counting requester is declared after the workspace and so is destroyed before it; the
    // workspace must let go of it first.
    ws.db->useRequester(nullptr);
}

// Takes one cell out to a file and then puts another file into a different row, checking at each
// step what is refused.
void TestBlobView::saveAndStageFile()
{
    SimWorkspace ws(200);
    QVERIFY(ws.started());
    QVERIFY(ws.connect());
    QVERIFY(openGoods(ws));
    const int column = int(ws.db->tableModel()->columns().indexOf(QStringLiteral("picture")));
    BlobView view;
    view.setRemoteDb(ws.db.get());
    view.showCell(rowOfId(ws, 1), column);
    QVERIFY(waitUntil([&] { return view.complete(); }));

    const QString path = ws.dir.filePath(QStringLiteral("picture.png"));
    QVERIFY(view.saveTo(QUrl::fromLocalFile(path)));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), view.bytes());
    saved.close();
    // The second save to the same path fails because the file now exists; only the explicit
    // overwrite flag below lets it through.
    QVERIFY(!view.saveTo(QUrl::fromLocalFile(path)));
    QCOMPARE(view.error(), QStringLiteral("Файл picture.png уже существует"));
    QVERIFY(view.saveTo(QUrl::fromLocalFile(path), true));

    // A file's bytes become the new value of another row's picture, only in write mode.
    const QByteArray gif = TinyGif;
    const QString source = ws.dir.filePath(QStringLiteral("new.gif"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(gif);
    file.close();
    const int row = rowOfId(ws, 3);
    // Without write mode the file is refused and no edit is left behind in the model.
    QVERIFY(!view.stageFile(row, column, QUrl::fromLocalFile(source)));
    QVERIFY(!ws.db->tableModel()->hasEdits());
    ws.db->setWriteMode(true);
    // Staging shows the new picture and records an edit. It is applyEdits() that sends it to the
    // terminal.
    QVERIFY(view.stageFile(row, column, QUrl::fromLocalFile(source)));
    QCOMPARE(view.pictureKind(), QStringLiteral("gif"));
    QVERIFY(ws.db->tableModel()->hasEdits());
    ws.db->applyEdits();
    QVERIFY(waitUntil([&] { return !ws.db->busy(); }));
    QVERIFY2(!ws.db->messageIsError(), qPrintable(ws.db->message()));
    // Compared with the terminal's own database, since the grid could show the staged value
    // without it ever being stored.
    QCOMPARE(cell(ws.terminalDb()->handle(QStringLiteral("point")),
                 QStringLiteral("SELECT picture FROM goods WHERE id = 3")),
        gif);
    // Write mode is on here, so only the missing file can be the reason for the refusal.
    QVERIFY(!view.stageFile(row, column, QUrl::fromLocalFile(ws.dir.filePath(QStringLiteral("missing.bin")))));
}

QTEST_MAIN(TestBlobView)
#include "tst_blobview.moc"
