// Scrolls the database tab's grid through the terminal's journal as a fast wheel would:
// the view's content position is stepped once per frame, pages arrive from the simulator
// whenever the grid reaches its end. Prints the frame-time percentiles against one frame
// at 60 Hz and how often the grid's delegates asked the model for each role of each cell.
// Then scrolls a plain TableView in the grid's place, of the same size, cell size, columns
// and rows, over a trivial model holding the journal's own texts, the same way, in the same
// window: the grid's p99 and its worst frame at a page arrival are
// printed against that anchor's p99, so that the machine's load mostly cancels out.
#include "databasewindow.h"
#include "pollwait.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "remotedbmodel.h"
#include "secretstore.h"
#include "simserver.h"
#include "threadedsim.h"
#include "videoreceiver.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QIdentityProxyModel>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

// The QML module is linked in statically, and a static QML plugin has to be imported by name in
// one source file of the program, or the linker may drop it and the engine cannot find the module.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

// An unset variable, zero, a negative number or text that is no integer gives the default. With
// 4000 rows the scroll covers 4000 * 28 = 112000 px.
const int RowsToScroll
    = qEnvironmentVariableIntValue("BENCH_DBGRID_ROWS") > 0 ? qEnvironmentVariableIntValue("BENCH_DBGRID_ROWS") : 4000;
// Sets the scroll's target and step in pixels. The anchor's delegate repeats the 28 as a literal
// in its QML, so the two have to be changed together.
constexpr int RowHeight = 28;
constexpr double StepRows = 3; // one wheel notch
constexpr double FrameBudgetMs = 1000.0 / 60.0;

/// Counts data() per (row, column, role) and passes everything else through.
class CountingProxy : public QIdentityProxyModel
{
public:
    // Both scrolls read texts through data(), but only the grid reads them through this proxy. The
    // override is const, hence the mutable counter.
    QVariant data(const QModelIndex &index, int role) const override
    {
        // A key seen for the first time starts at 0, so calls() holds only what was asked for, and
        // its size is the number of distinct cell roles.
        ++m_calls[key(index.row(), index.column(), role)];
        return QIdentityProxyModel::data(index, role);
    }
    void reset() { m_calls.clear(); }
    const QHash<quint64, int> &calls() const { return m_calls; }

private:
    // Packs the row into the upper 32 bits, the column into bits 16 to 31 and the role into the
    // low 16. Row 2, column 3, role 257 gives 0x0000000200030101. The detail report in main()
    // unpacks this layout with >> 32 and & 0xffff. Two roles that differ only above bit 15 would
    // share a key.
    static quint64 key(int row, int column, int role)
    {
        return (quint64(quint32(row)) << 32) | (quint64(quint16(column)) << 16) | quint16(role);
    }
    mutable QHash<quint64, int> m_calls;
};

// Also serves as a plain pause: given a condition that is never true, it lasts the whole timeout.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return pollUntil(done, timeoutMs, 20);
}

// Takes the values by copy, since the caller's frames must stay in scroll order to match heldAt.
// The rank is rounded to the nearest: for 101 values and p = 0.99 it is int(99 + 0.5) = 99, the
// second largest. With p = 1.0 the result is the maximum, and no values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

const char *apiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "OpenGL";
    case QSGRendererInterface::Vulkan:
        return "Vulkan";
    case QSGRendererInterface::Direct3D11:
        return "Direct3D 11";
    case QSGRendererInterface::Metal:
        return "Metal";
    default:
        return "other";
    }
}

/// The anchor's model: every cell a fixed string, nothing else.
class PlainModel : public QAbstractTableModel
{
public:
    PlainModel(QList<QStringList> texts, int rows, int columns)
        : m_texts(std::move(texts))
        , m_rows(rows)
        , m_columns(columns)
    {
    }
    // A table has no children, so a valid parent gets 0 here and in columnCount().
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The check for empty texts also keeps the modulo below from dividing by zero.
        if (role != Qt::DisplayRole || m_texts.isEmpty())
            return {};
        // Fewer texts than rows are repeated: with 200 texts, row 450 shows text 50.
        const QStringList &row = m_texts.at(index.row() % m_texts.size());
        return index.column() < row.size() ? row.at(index.column()) : QString();
    }
    // The anchor's delegate gets its required property "display" through this name.
    QHash<int, QByteArray> roleNames() const override { return { { Qt::DisplayRole, "display" } }; }

private:
    QList<QStringList> m_texts;
    int m_rows;
    int m_columns;
};

/// Frame times of one scroll from the top down, one step per frame, with the rows the model
/// held at the end of each frame.
struct Scroll
{
    // Milliseconds from one buffer swap to the next. Grows in step with heldAt, so that the same
    // index means the same frame in both.
    std::vector<double> frames;
    std::vector<int> heldAt;
};

// Each swapped frame triggers the next step: the slot records the interval, moves contentY and
// asks for another frame, until the target is reached. Appends to out, so it expects an empty one.
// Returns false if the target is not reached within ten minutes.
bool runScroll(QQuickWindow *window, QQuickItem *view, const std::function<int()> &heldRows, Scroll &out)
{
    QElapsedTimer clock;
    // Negative until the first swap, which has no predecessor and so yields no interval.
    qint64 last = -1;
    const double target = RowsToScroll * RowHeight;
    // 3 * 28 = 84 px a frame, so 112000 px from the top take 1334 steps.
    const double step = StepRows * RowHeight;
    bool done = false;
    // With a threaded render loop the signal comes from the render thread. The window as context
    // brings the slot to the GUI thread, where the item may be touched, and the queued connection
    // keeps it out of the swap itself even when one thread does both.
    const QMetaObject::Connection connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            // Swaps can still be delivered between reaching the target and the disconnect; they
            // must not add frames.
            if (done)
                return;
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0) {
                out.frames.push_back(double(now - last) / 1e6);
                out.heldAt.push_back(heldRows());
            }
            last = now;
            // The position is read back from the view instead of being counted here, so that the
            // step starts from where the view really is.
            const double y = view->property("contentY").toDouble();
            if (y >= target) {
                done = true;
                return;
            }
            view->setProperty("contentY", y + step);
            // Keeps the chain going: without a requested frame there might be no further swap, and
            // the scroll would wait for its timeout.
            window->update();
        },
        Qt::QueuedConnection);
    clock.start();
    window->update();
    const bool finished = waitFor([&] { return done; }, 600000);
    QObject::disconnect(connection);
    if (!finished)
        std::fprintf(stderr, "scrolling stalled at contentY %.0f\n", view->property("contentY").toDouble());
    return finished;
}

} // namespace

// The grid is scrolled first, because the anchor is built from what the grid has loaded by then. A
// failed setup or a stalled scroll returns 1; the goals are only printed and do not change the
// exit code.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    SimConfig config = ThreadedSim::terminalConfig();
    ThreadedSim sim(config);
    if (!sim.started()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }

    // Declared before the settings, so that the directory is removed only after they are
    // destroyed.
    QTemporaryDir dir;
    ReceiverSettings settings(dir.filePath(QStringLiteral("bench.ini")), nullptr);
    settings.setServerUrl(sim.serverUrl());
    settings.setToken(config.token);
    settings.setUdpPort(sim.udpPort());
    VideoReceiver receiver(&settings);
    RemoteDb remoteDb(&settings);

    // Declared after the settings, the receiver and the database facade, so that the engine and
    // its QML objects go before the objects they were given.
    QQmlApplicationEngine engine;
    auto *window = loadDatabaseWindow(engine, &settings, &receiver, &remoteDb);
    auto *grid = window ? window->findChild<QQuickItem *>(QStringLiteral("grid")) : nullptr;
    if (!window || !grid)
        return 1;

    receiver.connectVideo(QStringLiteral("1234"));
    if (!waitFor([&] { return remoteDb.ready(); }, 30000)) {
        std::fprintf(stderr, "the terminal did not attach\n");
        return 1;
    }
    remoteDb.setDb(QStringLiteral("logs"));
    remoteDb.openTable(QStringLiteral("events"));
    // Waits for both the first rows and the total, which the report prints beside the rows held.
    if (!waitFor([&] { return remoteDb.tableModel()->rows() > 0 && remoteDb.totalRows() > 0; }, 30000)) {
        std::fprintf(stderr, "the journal did not arrive\n");
        return 1;
    }

    // The counting proxy stands between the grid and the real model only while scrolling.
    CountingProxy proxy;
    proxy.setSourceModel(remoteDb.tableModel());
    grid->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&proxy)));
    // Lets the grid lay itself out over the proxy. The calls of that first layout are then
    // cleared, so the counts start with the scroll.
    waitFor([] { return false; }, 300);
    proxy.reset();

    Scroll gridScroll;
    if (!runScroll(
            window, grid, [&] { return remoteDb.tableModel()->rows(); }, gridScroll))
        return 1;
    const std::vector<double> &frames = gridScroll.frames;
    const std::vector<int> &heldAt = gridScroll.heldAt;

    // The anchor: a plain TableView in the grid's place in the same window, with the grid's
    // frame (headers and scroll bars included) hidden meanwhile, so that the rest of the
    // scene is drawn alike; the grid's column widths and row height, the journal's own texts.
    RemoteDbModel *tableModel = remoteDb.tableModel();
    const int columnCount = tableModel->columnCount();
    QList<QStringList> texts;
    // Read from the real model, past the proxy, so that these reads do not count as the grid's. At
    // most 200 rows are taken; PlainModel repeats them.
    for (int row = 0; row < std::min(tableModel->rows(), 200); ++row) {
        QStringList line;
        for (int column = 0; column < columnCount; ++column)
            line.append(tableModel->data(tableModel->index(row, column), Qt::DisplayRole).toString());
        texts.append(line);
    }
    // A hidden column keeps its place with width 0, which a TableView does not show, so the widths
    // and the texts share one column index.
    QVariantList widths;
    for (int column = 0; column < columnCount; ++column)
        widths.append(tableModel->isColumnHidden(column) ? 0 : tableModel->columnWidth(column));
    // Takes the row count the grid ended with. It stays fixed, so no page arrives during the
    // anchor's scroll.
    PlainModel plainModel(texts, tableModel->rows(), columnCount);
    // The frame is found by position, as the grid's grandparent. Another item put between them in
    // the QML would change what is hidden and whose size the anchor takes.
    QQuickItem *gridFrame = grid->parentItem() ? grid->parentItem()->parentItem() : nullptr;
    if (!gridFrame)
        return 1;
    // Scene coordinates, because the anchor becomes a child of the window's content item and not
    // of the frame's own parent.
    const QRectF frameRect = gridFrame->mapRectToScene(QRectF(0, 0, gridFrame->width(), gridFrame->height()));
    QQmlComponent anchorComponent(&engine);
    anchorComponent.setData(R"QML(
        import QtQuick
        TableView {
            property var widths: []
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            columnWidthProvider: column => widths[column]
            delegate: Rectangle {
                required property string display
                required property int row
                implicitHeight: 28
                color: row % 2 ? "#f6f7f9" : "white"
                border.color: "#e1e4e8"
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: display
                }
            }
        }
    )QML",
        QUrl());
    // The properties are given at creation, so that the width provider finds its widths at the
    // first layout; against the empty default list it would return undefined.
    std::unique_ptr<QObject> anchorObject(anchorComponent.createWithInitialProperties(
        { { QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&plainModel)) },
            { QStringLiteral("widths"), widths }, { QStringLiteral("x"), frameRect.x() },
            { QStringLiteral("y"), frameRect.y() }, { QStringLiteral("width"), frameRect.width() },
            { QStringLiteral("height"), frameRect.height() } }));
    // Null both when the creation failed and when the object is no item.
    auto *plain = qobject_cast<QQuickItem *>(anchorObject.get());
    if (!plain) {
        std::fprintf(stderr, "the plain table did not load: %s\n", qPrintable(anchorComponent.errorString()));
        return 1;
    }
    gridFrame->setVisible(false);
    // Sets only the visual parent; anchorObject still owns the item.
    plain->setParentItem(window->contentItem());
    waitFor([] { return false; }, 300);
    Scroll anchorScroll;
    if (!runScroll(
            window, plain, [&] { return plainModel.rowCount(); }, anchorScroll))
        return 1;
    plain->setParentItem(nullptr);

    // The most calls for one cell role: 1 means that nothing was asked for twice, more means that
    // delegates were filled again.
    int maxPerKey = 0;
    qint64 total = 0;
    for (int count : proxy.calls()) {
        maxPerKey = std::max(maxPerKey, count);
        total += count;
    }
    if (qEnvironmentVariableIsSet("BENCH_DBGRID_DETAIL")) {
        QMap<int, int> histogram;
        QMap<int, qint64> byRole;
        QMap<int, int> maxByRow;
        for (auto it = proxy.calls().cbegin(); it != proxy.calls().cend(); ++it) {
            ++histogram[it.value()];
            byRole[int(it.key() & 0xffff)] += it.value();
            const int row = int(it.key() >> 32);
            maxByRow[row] = std::max(maxByRow[row], it.value());
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i] > 2 * FrameBudgetMs)
                std::printf("  frame %zu: %.1f ms, rows held %d\n", i, frames[i], heldAt[i]);
        }
        // A page near the end of the scroll may lack the following frames; they are printed as
        // 0.0.
        for (size_t i = 1; i < frames.size(); ++i) {
            if (heldAt[i] > heldAt[i - 1])
                std::printf("  page at frame %zu: %.1f ms, then %.1f, %.1f ms\n", i, frames[i],
                    i + 1 < frames.size() ? frames[i + 1] : 0.0, i + 2 < frames.size() ? frames[i + 2] : 0.0);
        }
        for (auto it = histogram.cbegin(); it != histogram.cend(); ++it)
            std::printf("  %d calls: %d cell roles\n", it.key(), it.value());
        for (auto it = byRole.cbegin(); it != byRole.cend(); ++it)
            std::printf("  role %d: %lld calls\n", it.key(), static_cast<long long>(it.value()));
        int shown = 0;
        // The map is sorted, so these are the topmost rows with a cell role asked for more than
        // twice, 40 at most.
        for (auto it = maxByRow.cbegin(); it != maxByRow.cend() && shown < 40; ++it) {
            if (it.value() > 2) {
                std::printf("  row %d: %d\n", it.key(), it.value());
                ++shown;
            }
        }
    }
    // The frames in which a page arrived (the model held more rows at their end) and the one
    // after each, which lays the grid out for it.
    double worstAtPage = 0;
    int pages = 0;
    // Needs a frame to compare with, so it starts at 1. With rows held 200, 200, 300, 300 and
    // frames of 10, 11, 25 and 30 ms, the page is at index 2 and the worst is 30, from the frame
    // after it.
    for (size_t i = 1; i < frames.size(); ++i) {
        if (heldAt[i] <= heldAt[i - 1])
            continue;
        ++pages;
        worstAtPage = std::max(worstAtPage, frames[i]);
        if (i + 1 < frames.size())
            worstAtPage = std::max(worstAtPage, frames[i + 1]);
    }
    const double anchorP50 = percentile(anchorScroll.frames, 0.50);
    const double anchorP99 = percentile(anchorScroll.frames, 0.99);
    const double p50 = percentile(frames, 0.50);
    const double p99 = percentile(frames, 0.99);
    const double worst = percentile(frames, 1.0);
    const auto over = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > FrameBudgetMs; });
    // Counts the frames longer than two budgets, about 33.3 ms, whether or not a page arrived in
    // them.
    const auto pageFrames
        = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 2 * FrameBudgetMs; });
    std::printf("frames over one 60 Hz frame: %lld (%.1f%%), over two: %lld\n", static_cast<long long>(over),
        frames.empty() ? 0.0 : 100.0 * double(over) / double(frames.size()), static_cast<long long>(pageFrames));
    std::printf("scene graph: %s\n", apiName(window->rendererInterface()->graphicsApi()));
    std::printf("rows held: %d of %lld, frames: %zu\n", remoteDb.tableModel()->rows(),
        static_cast<long long>(remoteDb.totalRows()), frames.size());
    std::printf("frame time p50 %.2f ms, p99 %.2f ms (%.2f of one 60 Hz frame, goal <= 1.0), worst %.2f ms\n", p50, p99,
        p99 / FrameBudgetMs, worst);
    std::printf("plain TableView anchor: frame time p50 %.2f ms, p99 %.2f ms, worst %.2f ms, frames: %zu\n", anchorP50,
        anchorP99, percentile(anchorScroll.frames, 1.0), anchorScroll.frames.size());
    // An anchor without frames has a p99 of 0; the ratio is then printed as 0 instead of being
    // divided.
    std::printf("grid p99 / anchor p99: %.3f (goal <= 1.1)\n", anchorP99 > 0 ? p99 / anchorP99 : 0.0);
    std::printf("worst frame at a page arrival %.2f ms over %d page arrivals, / anchor p99: %.3f (goal <= 2.0)\n",
        worstAtPage, pages, anchorP99 > 0 ? worstAtPage / anchorP99 : 0.0);
    std::printf("data() calls: %lld for %lld cell roles, at most %d per cell role (goal 1)\n",
        static_cast<long long>(total), static_cast<long long>(proxy.calls().size()), maxPerKey);
    return 0;
}
