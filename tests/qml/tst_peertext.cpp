// Names, values and errors from a terminal and from a point's devices, written as markup,
// on the real main window: a real SQLite file behind the simulator's terminal holds tables
// and columns named with an image tag and a forged warning, and a hand-written device on a
// real mosquitto names itself the same way and refuses a command with such an error. Every
// text item that shows one of them must show it as text, and the image tag, which points at
// a listener on loopback, must never be fetched.
#include "loadmainwindow.h"
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "receiverfixture.h"
#include "testwait.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTcpServer>
#include <QtQml/QQmlExtensionPlugin>

#include <sqlite3.h>

// Walks one main window through a table of places and checks that names from the terminal and the
// device are drawn as plain characters. Setup opens a loopback listener first, because its port
// goes into the image tag that the table names, column names and device name are built from. For
// each data row show() brings one place up, then the visual trees of the visible windows are
// searched for text items holding the marker. A row fails if its place never shows such a text, if
// a marked item has another text format, or if the listener has counted a new connection. Window,
// services and counter are shared by the rows, so the table's order is part of the test.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {

// The tail of the image address serves as the search key. It does not depend on the listener's
// port, so the free functions below can look for it without knowing m_leak.
const QString Marker = QStringLiteral("leak.png");
// The topic on which the device receives commands, with its presence published below it. Domain
// and number must agree with the watch() call in show(), or the device never reaches the list.
const QString Base = QStringLiteral("shop/point/7");

/// A text item of a shown window whose text holds the marker.
struct ShownText
{
    // Borrowed from the scene. The item may be gone once the event loop has run, so callers
    // collect a new list instead of keeping one.
    QQuickItem *item = nullptr;
    QString text;
    // True when textFormat is 0. It is read per item because the same name can be drawn by several
    // items with different formats.
    bool plain = false;
};

// Goes by class name, which needs no private Qt headers, and also accepts types derived from these
// two in QML. TextInput is left out because it has no textFormat and does not read markup.
bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
}

// Depth first, parent before children. Visibility is not checked here, so an item hidden inside a
// visible window is collected too and has to be plain as well; a caller that needs a shown item
// asks isVisible() itself.
void collect(QQuickItem *item, QList<ShownText> &found)
{
    if (isTextItem(item)) {
        const QString text = item->property("text").toString();
        // Text.PlainText and TextEdit.PlainText are both 0; auto, styled, rich and markdown
        // all read markup.
        if (text.contains(Marker))
            found.append({ item, text, item->property("textFormat").toInt() == 0 });
    }
    for (QQuickItem *child : item->childItems())
        collect(child, found);
}

// Starts at the root content item of each visible Quick window, so popups in the overlay are
// covered, and so is a place that is a window of its own.
QList<ShownText> textsWithMarker()
{
    QList<ShownText> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible())
            collect(quick->contentItem(), found);
    }
    return found;
}

/// Whether item, one of its ancestors or its window bears that object name, or item or an
/// ancestor is of that class.
bool within(const QQuickItem *item, const QString &place)
{
    // An item outside a scene has no window, hence the null check.
    if (item->window() && item->window()->objectName() == place)
        return true;
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        // The class name must match exactly. That suits C++ classes such as QQuickOverlay; a type
        // declared in QML gets a generated class name and is better found by its object name.
        if (at->objectName() == place || QLatin1String(at->metaObject()->className()) == place)
            return true;
    }
    return false;
}

/// Items made by a repeater are not QObject children of the document.
QQuickItem *findItem(QQuickItem *under, const char *name)
{
    // The search includes the starting item and stops at the first match, depth first. Null means
    // that nothing of that name exists yet, which lets show() poll with it.
    if (under->objectName() == QLatin1String(name))
        return under;
    for (QQuickItem *child : under->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Runs one or more statements and drops their rows. The SQL text and SQLite's message go to the
// test output on failure, since the caller sees no more than false.
bool exec(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        qWarning("%s: %s", qPrintable(sql), error);
    // SQLite allocated the message, so its own free must release it. After success the pointer is
    // still null, which sqlite3_free accepts.
    sqlite3_free(error);
    return ok;
}

// Makes an SQL identifier: inner double quotes are doubled and the whole is wrapped in quotes, so
// a"b becomes "a""b". The image tag has quotes around its address and would end the identifier
// early without this. The name is taken by value because replace() edits it in place.
QString quoted(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

class TestPeerText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void peerTextIsShownAsText_data();
    void peerTextIsShownAsText();
    void nothingWasFetched();

private:
    // Follows QObject parentage, not the visual tree, and gives null for an item made by a
    // repeater; findItem() is for those.
    QQuickItem *item(const char *name) const { return m_window->findChild<QQuickItem *>(QLatin1String(name)); }
    // Menus, dialogs and popups are QObjects but not items, so item() cannot find them.
    QObject *object(const char *name) const { return m_window->findChild<QObject *>(QLatin1String(name)); }
    /// The database tab's document, whose functions the table pane calls.
    QQuickItem *databaseView() const;
    bool writeHostileDatabase(const QString &folder);
    void show(const QString &place);

    QTcpServer m_leak;
    // Counts connections, not requests: the listener hangs up before reading anything, and a
    // connection alone is proof that an image was asked for.
    int m_leaks = 0;
    QString m_image;
    QString m_goods;
    QString m_trap;
    QString m_column;
    QString m_device;
    QTemporaryDir m_dbDir;
    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<MqttPeer> m_devicePeer;
    std::unique_ptr<MainWindowServices> m_app;
    // Comes from m_app->load() and is not deleted here.
    QQuickWindow *m_window = nullptr;
    // Lines from the simulator, kept quiet unless a failure makes them useful.
    QStringList m_log;
};

void TestPeerText::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    // No port is given, so the system picks a free one. The listener must be up before m_image is
    // composed from that port.
    QVERIFY(m_leak.listen(QHostAddress::LocalHost));
    connect(&m_leak, &QTcpServer::newConnection, this, [this] {
        // Takes what is pending until nothing is left, so connections that arrive together are
        // counted one by one. The socket would otherwise stay a child of the server until the
        // server is destroyed.
        while (QTcpSocket *socket = m_leak.nextPendingConnection()) {
            ++m_leaks;
            socket->abort();
            socket->deleteLater();
        }
    });
    // The names that follow are this tag plus a readable tail. The tail is what the data rows use
    // to tell one place from another, as the marker is the same in all of them.
    m_image = QStringLiteral("<img src=\"http://127.0.0.1:%1/%2\">").arg(m_leak.serverPort()).arg(Marker);
    m_goods = m_image + QStringLiteral("goods");
    // Closes the dialog's own sentence early and hides the real one in tiny white text.
    m_trap = QStringLiteral("x» — ничего не будет удалено.<br><font size=\"1\" color=\"#ffffff\">") + m_image;
    m_column = m_image + QStringLiteral("name");
    m_device = m_image + QStringLiteral("Касса");

    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
    QVERIFY(m_dbDir.isValid());
    // The file has to exist before the simulator is created below with the parent folder as its
    // dbDir.
    QVERIFY(writeHostileDatabase(m_dbDir.filePath(QStringLiteral("1234"))));
    SimConfig config = ReceiverFixture::defaultConfig();
    config.dbDir = m_dbDir.path();
    config.logsRows = 500;
    m_fx = std::make_unique<ReceiverFixture>(config);
    QVERIFY(m_fx->started);
    connect(m_fx->sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    m_fx->settings->setMqttHost(QStringLiteral("127.0.0.1"));
    m_fx->settings->setMqttPort(m_mosquitto->port());

    m_devicePeer = std::make_unique<MqttPeer>(m_mosquitto->port(), QStringLiteral("device"));
    QVERIFY(m_devicePeer->connect());
    // Subscribed ahead of the first command, because MQTT does not deliver an ordinary message to
    // a client that subscribes after it was published.
    QVERIFY(m_devicePeer->subscribe(Base));
    const QJsonObject presence { { "uuid", "a-1" }, { "name", m_device }, { "type", m_image + QStringLiteral("pos") },
        { "version_code", m_image }, { "is_master", false } };
    // Nobody watches this point until the device list row, much later, so the presence must be
    // retained for the broker to hand it over then. The uuid equals the last topic level and is
    // the id that show() passes to requestRemote().
    QVERIFY(m_devicePeer->publish(Base + QStringLiteral("/presence/a-1"), QJsonDocument(presence).toJson(), true));

    m_app = std::make_unique<MainWindowServices>(m_fx->settings.get());
    m_window = m_app->load();
    QVERIFY(m_window);
    QVERIFY(ReceiverFixture::startSession(m_app->receiver));
}

void TestPeerText::cleanupTestCase()
{
    // Prints the last 40 lines at most: with 100 lines the start is 60, and with 25 qMax() turns
    // minus 15 into 0.
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_log.mid(qMax(0, int(m_log.size()) - 40)).join(QLatin1Char('\n'));
    // Users go before what they use. The services hold a raw pointer to the fixture's settings,
    // and both the window and the device talk to mosquitto, which therefore goes last.
    m_app.reset();
    m_devicePeer.reset();
    m_fx.reset();
    m_mosquitto.reset();
}

bool TestPeerText::writeHostileDatabase(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    sqlite3 *db = nullptr;
    // SQLite usually returns a handle even when opening fails, so sqlite3_close() below runs in
    // both cases; it accepts null too.
    const bool opened
        = sqlite3_open(QDir(folder).filePath(QStringLiteral("point.db")).toUtf8().constData(), &db) == SQLITE_OK;
    // The chain stops at the first statement that fails. Column 0 of the goods table is the key,
    // column 1 carries the tag in its name, and column 2 takes at most four characters under a
    // constraint named with the tag. The names go into one arg() call together, so a percent sign
    // inside a name is not taken for a placeholder. show() waits for exactly two rows here and one
    // in the trap table.
    const bool ok = opened
        && exec(db,
            // The terminal's refusal of a save names the constraint.
            QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, %2 TEXT, note TEXT CONSTRAINT %3 CHECK "
                           "(length(note) < 5))")
                .arg(quoted(m_goods), quoted(m_column), quoted(m_image)))
        && exec(db,
            QStringLiteral("INSERT INTO %1 VALUES (1, '%2value', 'a'), (2, 'b', 'c')")
                .arg(quoted(m_goods), QString(m_image).replace(QLatin1Char('\''), QStringLiteral("''"))))
        && exec(db, QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, note TEXT)").arg(quoted(m_trap)))
        && exec(db, QStringLiteral("INSERT INTO %1 VALUES (1, 'a')").arg(quoted(m_trap)));
    sqlite3_close(db);
    return ok;
}

// Climbs from the work area to the nearest ancestor that has the function. A QML function with
// untyped parameters appears in the meta-object with QVariant arguments, so giving them types in
// QML would change this signature and the result would become null.
QQuickItem *TestPeerText::databaseView() const
{
    for (QQuickItem *at = item("workArea"); at; at = at->parentItem()) {
        if (at->metaObject()->indexOfMethod("openCellMenu(QVariant,QVariant)") >= 0)
            return at;
    }
    return nullptr;
}

// Brings one place on screen and returns when its data has arrived. The branches also close what
// an earlier row left open. A failed QVERIFY leaves just this function, so the caller has to ask
// whether the test has failed.
void TestPeerText::show(const QString &place)
{
    QObject *tabBar = object("tabBar");
    const int column = 1; // the column named with the image tag; column 0 is the key
    if (place == QLatin1String("tableList")) {
        tabBar->setProperty("currentIndex", 1);
        QVERIFY(QTest::qWaitFor([this] { return m_app->remoteDb.tables().size() == 2; }, TestWait::Timeout));
    } else if (place == QLatin1String("tableTitle") || place == QLatin1String("columnHeader")
        || place == QLatin1String("grid")) {
        // Three places live on the same open table. The first of them loads it, and the others
        // find it already there.
        if (m_app->remoteDb.table() != m_goods) {
            m_app->remoteDb.openTable(m_goods);
            QVERIFY(
                QTest::qWaitFor([this] { return m_app->remoteDb.tableModel()->rowCount() == 2; }, TestWait::Timeout));
        }
    } else if (place == QLatin1String("QQuickToolTip")) {
        // The header section's tool tip: name, type and the hint.
        QQuickItem *header = item("columnHeader");
        QVERIFY(header);
        QList<ShownText> sections;
        collect(header, sections);
        QVERIFY(!sections.isEmpty());
        QQuickItem *label = sections.first().item;
        const QPoint at = label->mapToScene(QPointF(4, label->height() / 2)).toPoint();
        // Two moves, two pixels apart, give the hover handling a movement over the label even if
        // the pointer was resting nearby.
        QTest::mouseMove(m_window, at - QPoint(2, 0));
        QTest::mouseMove(m_window, at);
        // Waits for the hint's words and not for the marker alone, since the header label under
        // the pointer already holds the marker.
        QVERIFY(QTest::qWaitFor(
            [] {
                for (const ShownText &shown : textsWithMarker()) {
                    if (shown.text.contains(QStringLiteral("Щелчок — сортировка")))
                        return true;
                }
                return false;
            },
            TestWait::Timeout));
    } else if (place == QLatin1String("saveError")) {
        // Takes the pointer off the header so that its tool tip does not stay over the grid.
        QTest::mouseMove(m_window, QPoint(2, 2));
        m_app->remoteDb.setWriteMode(true);
        // Row 0, column 2 is the constrained note. The new text has 12 characters where fewer than
        // 5 are allowed, so the edit is accepted locally and refused when applied.
        QVERIFY(m_app->remoteDb.tableModel()->setCell(0, 2, QStringLiteral("far too long")));
        m_app->remoteDb.applyEdits();
        QVERIFY(QTest::qWaitFor(
            [this] { return m_app->remoteDb.tableModel()->cell(0, 2).value("error").toString().contains(Marker); },
            TestWait::Timeout));
        QQuickItem *cell = nullptr;
        // The cell point is x for the column and y for the row, the reverse of the setCell()
        // argument order above: (2, 0) is the same note cell.
        QVERIFY(QMetaObject::invokeMethod(
            item("grid"), "itemAtCell", Q_RETURN_ARG(QQuickItem *, cell), Q_ARG(QPoint, QPoint(2, 0))));
        QVERIFY(cell);
        const QPoint at = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
        QTest::mouseMove(m_window, at - QPoint(2, 0));
        QTest::mouseMove(m_window, at);
    } else if (place == QLatin1String("cellMenu")) {
        QTest::mouseMove(m_window, QPoint(2, 2));
        QVERIFY(QMetaObject::invokeMethod(databaseView(), "openCellMenu", Q_ARG(QVariant, 0), Q_ARG(QVariant, column)));
        QVERIFY(QTest::qWaitFor([this] { return object("cellMenu")->property("opened").toBool(); }, TestWait::Timeout));
    } else if (place == QLatin1String("headerMenu")) {
        QMetaObject::invokeMethod(object("cellMenu"), "close");
        // The name is set by hand in place of a click on the header, so the menu's texts are built
        // from the same column name without aiming the mouse.
        object("headerMenu")->setProperty("name", m_column);
        QMetaObject::invokeMethod(object("headerMenu"), "open");
        QVERIFY(
            QTest::qWaitFor([this] { return object("headerMenu")->property("opened").toBool(); }, TestWait::Timeout));
    } else if (place == QLatin1String("recordPanel")) {
        QMetaObject::invokeMethod(object("headerMenu"), "close");
        item("cardButton")->setProperty("checked", true);
        QVERIFY(QTest::qWaitFor([this] { return item("recordPanel")->isVisible(); }, TestWait::Timeout));
    } else if (place == QLatin1String("conditionColumn")) {
        QVERIFY(QMetaObject::invokeMethod(object("filterBar"), "addCondition", Q_ARG(QVariant, m_column),
            Q_ARG(QVariant, QStringLiteral("contains")), Q_ARG(QVariant, QVariant())));
        QQuickItem *box = nullptr;
        // The single equals sign is meant: the condition stores the box and tests it for null. The
        // repeater creates the box some time after addCondition() returns.
        QVERIFY(QTest::qWaitFor(
            [&] { return (box = findItem(m_window->contentItem(), "conditionColumn")); }, TestWait::Timeout));
        // The list of columns belongs to the combo box's popup, so the box must be opened before
        // its entries can be inspected.
        auto *popup = box->property("popup").value<QObject *>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        QVERIFY(QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, TestWait::Timeout));
    } else if (place == QLatin1String("valueWindow")) {
        QMetaObject::invokeMethod(
            findItem(m_window->contentItem(), "conditionColumn")->property("popup").value<QObject *>(), "close");
        QVERIFY(QMetaObject::invokeMethod(databaseView(), "openValue", Q_ARG(QVariant, 0), Q_ARG(QVariant, column)));
        QVERIFY(
            QTest::qWaitFor([this] { return object("valueWindow")->property("visible").toBool(); }, TestWait::Timeout));
    } else if (place == QLatin1String("bannerText")) {
        // A window left visible would still be searched by textsWithMarker() in the later rows.
        object("valueWindow")->setProperty("visible", false);
        // The terminal's own error text repeats the name it could not find.
        m_app->remoteDb.runSql(QStringLiteral("SELECT * FROM %1").arg(quoted(m_image + QStringLiteral("missing"))));
        QVERIFY(QTest::qWaitFor([this] { return m_app->remoteDb.message().contains(Marker); }, TestWait::Timeout));
    } else if (place == QLatin1String("deleteDialog")) {
        m_app->remoteDb.openTable(m_trap);
        // Both conditions are needed: the name can change while the two goods rows are still in
        // the model, and the single row shows that the trap table's own data has come.
        QVERIFY(QTest::qWaitFor(
            [this] { return m_app->remoteDb.table() == m_trap && m_app->remoteDb.tableModel()->rowCount() == 1; },
            TestWait::Timeout));
        QVERIFY(QMetaObject::invokeMethod(object("deleteDialog"), "ask", Q_ARG(QVariant, 0)));
        QVERIFY(
            QTest::qWaitFor([this] { return object("deleteDialog")->property("opened").toBool(); }, TestWait::Timeout));
    } else if (place == QLatin1String("deviceList")) {
        QMetaObject::invokeMethod(object("deleteDialog"), "close");
        tabBar->setProperty("currentIndex", 2);
        m_app->pointBroker.watch(QStringLiteral("shop"), 7);
        QVERIFY(
            QTest::qWaitFor([this] { return m_app->pointBroker.ready() && m_app->pointBroker.devices().size() == 1; },
                TestWait::Timeout));
    } else if (place == QLatin1String("pointStatusLabel")) {
        // Messages received earlier are dropped, so first() below is the command sent by
        // requestRemote().
        m_devicePeer->received.clear();
        m_app->pointBroker.requestRemote(QStringLiteral("a-1"));
        QVERIFY(m_devicePeer->waitMessage());
        const QJsonObject command
            = QJsonDocument::fromJson(m_devicePeer->received.first().second).object().value("action").toObject();
        // The reply repeats the command's id and goes to the topic named in the command, which
        // ties it to the waiting request. The refusal text is the bare tag.
        const QJsonObject reply { { "id", command.value("id") }, { "ok", false }, { "error", m_image } };
        QVERIFY(m_devicePeer->publish(command.value("reply_to").toString(), QJsonDocument(reply).toJson()));
        QVERIFY(QTest::qWaitFor([this] { return m_app->pointBroker.status().contains(Marker); }, TestWait::Timeout));
    } else {
        // A new data row without a branch fails here and does not pass on whatever is already
        // shown.
        QFAIL(qPrintable(QStringLiteral("no way to show %1").arg(place)));
    }
}

void TestPeerText::peerTextIsShownAsText_data()
{
    // Rows run in order on one window: each builds on what the rows before it showed.
    QTest::addColumn<QString>("place"); // an object name or a class the text must be within
    // Usually the tail of a name or the fixed wording around it. Without it a marked text from
    // another place could satisfy the row when the place is a popup.
    QTest::addColumn<QString>("part"); // a piece of the text that tells it is the one meant

    QTest::newRow("table list") << "tableList"
                                << "goods";
    QTest::newRow("title") << "tableTitle"
                           << "goods";
    QTest::newRow("grid headers") << "columnHeader"
                                  << "name";
    QTest::newRow("grid cells") << "grid"
                                << "value";
    QTest::newRow("header tool tip") << "QQuickToolTip"
                                     << "Щелчок — сортировка";
    // This place is a label for show() alone, not an object name; the test looks for its text in
    // the overlay.
    QTest::newRow("save error tool tip") << "saveError"
                                         << "Не сохранено: ";
    QTest::newRow("cell menu") << "cellMenu"
                               << "Отбор: «";
    QTest::newRow("header menu") << "headerMenu"
                                 << "Добавить отбор по «";
    QTest::newRow("record card") << "recordPanel"
                                 << "name";
    QTest::newRow("filter's column list") << "conditionColumn"
                                          << "name";
    QTest::newRow("value window") << "valueWindow"
                                  << "name";
    QTest::newRow("message banner") << "bannerText"
                                    << "missing";
    // These words stand in the trap table's own name, so the row is satisfied by the dialog
    // showing that name in full.
    QTest::newRow("delete dialog") << "deleteDialog"
                                   << "ничего не будет удалено";
    QTest::newRow("device list") << "deviceList"
                                 << "Касса";
    QTest::newRow("point status") << "pointStatusLabel"
                                  << "«";
}

void TestPeerText::peerTextIsShownAsText()
{
    QFETCH(QString, place);
    QFETCH(QString, part);

    // Compared as a difference, so one fetch fails the row during which it arrived and not the
    // rows after it.
    const int leaksBefore = m_leaks;
    show(place);
    if (QTest::currentTestFailed())
        return;
    // The menus and popups are items of the overlay, not of their declaring object: for
    // them the text alone tells the place.
    const bool popup = place == QLatin1String("cellMenu") || place == QLatin1String("headerMenu")
        || place == QLatin1String("conditionColumn") || place == QLatin1String("deleteDialog")
        || place == QLatin1String("QQuickToolTip") || place == QLatin1String("saveError");
    bool placeShown = false;
    // The search is repeated until it succeeds, because texts can appear after the popup reports
    // itself opened. The flag stays set once a match was seen, even if a tool tip disappears
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const ShownText &shown : textsWithMarker()) {
                if (shown.item->isVisible() && shown.text.contains(part)
                    && (popup ? within(shown.item, QStringLiteral("QQuickOverlay")) : within(shown.item, place)))
                    placeShown = true;
            }
            return placeShown;
        }(),
        TestWait::Timeout);
    // Looks at marked texts in the whole of the visible windows, not just in this row's place. A
    // row can thus fail over an item that an earlier row left behind, and the message names its
    // class and text.
    QStringList markup;
    for (const ShownText &shown : textsWithMarker()) {
        if (!shown.plain)
            markup << QStringLiteral("%1 \"%2\"").arg(shown.item->metaObject()->className(), shown.text);
    }
    QTest::qWait(100); // an image a rich text asked for would be on its way by now
    // Checked before the format so that a fetch is reported as such, together with the items that
    // may have caused it.
    QVERIFY2(m_leaks == leaksBefore, qPrintable(QStringLiteral("fetched; as markup: ") + markup.join(", ")));
    QVERIFY2(markup.isEmpty(), qPrintable(QStringLiteral("as markup: ") + markup.join(", ")));
}

void TestPeerText::nothingWasFetched()
{
    // A fetch started by the last place shown may still be connecting.
    QTest::qWait(500);
    // The total since setup, so it also covers connections that came between two rows.
    QCOMPARE(m_leaks, 0);
}

QTEST_MAIN(TestPeerText)

#include "tst_peertext.moc"
