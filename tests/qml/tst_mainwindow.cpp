// The main window and the settings dialog on the real QML engine, with the real
// services behind them and the simulator on loopback.
#include "checkedspy.h"
#include "loadmainwindow.h"
#include "receiverfixture.h"
#include "testwait.h"

#include "diagnostics.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QtQml/QQmlExtensionPlugin>

// The QML module is linked in statically. Without this reference the linker may drop its plugin,
// and the engine would not find the module.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void titleAndTabs();
    void toolBarFollowsTheSession();
    void settingsDialogSaves_data();
    void settingsDialogSaves();
    void cancelDiscardsEdits();
    void languageChoice_data();
    void languageChoice();
    void secretStoreNotice();
    void remoteCodeStartsASession();
    void sessionChangeAsksAboutEdits_data();
    void sessionChangeAsksAboutEdits();
    void lostSessionKeepsEdits_data();
    void lostSessionKeepsEdits();
    void outsideCodeAsksFirst_data();
    void outsideCodeAsksFirst();
    void aboutAndCopiedDiagnostics();

private:
    // Finds an object of the loaded window by name. The tests reach the QML side through this and
    // through properties, so renaming an object in QML breaks them at run time, not at build time.
    QObject *child(const char *name) const { return windowChild(m_window, name); }
    // The name has to exist in the window, because the result of child() is used without a check.
    bool enabled(const char *name) const { return child(name)->property("enabled").toBool(); }
    void openDialog();
    // Returns false instead of using QVERIFY, which would leave only the helper. Callers wrap the
    // call in QVERIFY so that the test itself stops.
    bool openTableWithEdit();
    QObject *discardDialog() const { return child("discardDialog"); }
    // True while the question about unsaved edits is on screen.
    bool asking() const { return discardDialog()->property("visible").toBool(); }

    // Owns the settings that the services below use through a plain pointer, so it has to be
    // created before them and destroyed after them.
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<MainWindowServices> m_app;
    // Not owned here. It comes from load() and is valid only as long as m_app is.
    QQuickWindow *m_window = nullptr;
};

void TestMainWindow::init()
{
    // Set before the window loads, since the title and the copied diagnostics are expected to
    // carry this version.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    m_fx = std::make_unique<ReceiverFixture>();
    QVERIFY(m_fx->started);
    m_app = std::make_unique<MainWindowServices>(m_fx->settings.get());
    m_window = m_app->load();
    QVERIFY(m_window);
}

void TestMainWindow::cleanup()
{
    m_app.reset(); // deletes the image provider before the receiver, as at exit
    m_fx.reset();
    // The window went away with m_app, so the pointer is cleared before the next init().
    m_window = nullptr;
}

void TestMainWindow::titleAndTabs()
{
    QCOMPARE(m_window->title(), QStringLiteral("Kordex Receiver 1.0.0-19"));
    QCOMPARE(m_window->size(), QSize(1200, 800));
    QObject *tabBar = child("tabBar");
    QCOMPARE(tabBar->property("count").toInt(), 3);
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QQuickItem *tab = nullptr;
        // The C++ class behind TabBar is not public, so itemAt is called by name through the
        // meta-object. The return type given here has to match the QML method's.
        QMetaObject::invokeMethod(tabBar, "itemAt", Q_RETURN_ARG(QQuickItem *, tab), Q_ARG(int, i));
        names << tab->property("text").toString();
    }
    QCOMPARE(names, QStringList({ QStringLiteral("Экран"), QStringLiteral("База данных"), QStringLiteral("Точка") }));
    QCOMPARE(child("codeField")->property("placeholderText").toString(), QStringLiteral("Введите код"));
    QCOMPARE(child("statusLabel")->property("text").toString(), QStringLiteral("Не подключено"));
}

// Follows one session from idle through lookup, connected and control on to disconnected, and
// checks at each stage which buttons are enabled and what they say.
void TestMainWindow::toolBarFollowsTheSession()
{
    QVERIFY(enabled("codeField"));
    QVERIFY(enabled("connectButton"));
    QVERIFY(!enabled("disconnectButton"));
    QVERIFY(!enabled("controlButton"));

    child("codeField")->setProperty("text", QStringLiteral("1234"));
    // Emits the button's signal directly. That works on a disabled button too, which is why the
    // enabled state is checked separately.
    QMetaObject::invokeMethod(child("connectButton"), "clicked");
    // While the lookup runs nothing is connected yet.
    QCOMPARE(child("statusLabel")->property("text").toString(), QStringLiteral("Поиск комнаты…"));
    // The buttons follow the connection and not the lookup, so connecting stays possible and there
    // is nothing to disconnect yet.
    QVERIFY(enabled("connectButton"));
    QVERIFY(!enabled("disconnectButton"));

    QVERIFY(ReceiverFixture::waitForStatus(m_app->receiver, QStringLiteral("Подключено")));
    QVERIFY(!enabled("codeField"));
    QVERIFY(!enabled("connectButton"));
    QVERIFY(enabled("disconnectButton"));
    QVERIFY(enabled("controlButton"));
    QCOMPARE(child("controlButton")->property("text").toString(), QStringLiteral("Управление"));
    QCOMPARE(child("statusLabel")->property("text").toString(), QStringLiteral("Подключено"));

    QMetaObject::invokeMethod(child("controlButton"), "clicked");
    // Control is switched on with a delay, so the receiver's own state is awaited before the
    // button that shows it is checked.
    QVERIFY(QTest::qWaitFor([&] { return m_app->receiver.controlEnabled(); }, TestWait::Timeout));
    QCOMPARE(child("controlButton")->property("text").toString(), QStringLiteral("Отключить управление"));
    QVERIFY(child("controlButton")->property("highlighted").toBool());

    QMetaObject::invokeMethod(child("disconnectButton"), "clicked");
    // The status changes within the click itself, while control may end a little later and is
    // awaited below.
    QCOMPARE(child("statusLabel")->property("text").toString(), QStringLiteral("Отключено"));
    QVERIFY(enabled("connectButton"));
    QVERIFY(QTest::qWaitFor([&] { return !m_app->receiver.controlEnabled(); }, TestWait::Timeout));
    QCOMPARE(child("controlButton")->property("text").toString(), QStringLiteral("Управление"));
}

void TestMainWindow::openDialog()
{
    QObject *dialog = child("settingsDialog");
    QMetaObject::invokeMethod(dialog, "open");
    // The opened property turns true only when the opening transition is over, so the tests do not
    // work on a dialog that is still appearing.
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, TestWait::Timeout));
}

// Ports are typed as text and stored as numbers. An empty UDP port is stored as 0, an empty MQTT
// port as 1883.
void TestMainWindow::settingsDialogSaves_data()
{
    QTest::addColumn<QString>("udpText");
    QTest::addColumn<QString>("mqttPortText");
    QTest::addColumn<int>("udpPort");
    QTest::addColumn<int>("mqttPort");
    QTest::addRow("numbers") << "5001"
                             << "8883" << 5001 << 8883;
    QTest::addRow("empty ports") << ""
                                 << "" << 0 << 1883;
}

// Fills in all the fields, accepts, and compares what reached the settings, including which values
// are trimmed.
void TestMainWindow::settingsDialogSaves()
{
    QFETCH(QString, udpText);
    QFETCH(QString, mqttPortText);
    QFETCH(int, udpPort);
    QFETCH(int, mqttPort);

    openDialog();
    QObject *dialog = child("settingsDialog");
    QCOMPARE(child("serverField")->property("text").toString(), m_fx->settings->serverUrl());
    QCOMPARE(child("tokenField")->property("echoMode").toInt(), 2); // TextInput.Password
    // The outer spaces and both closing slashes have to be gone from the stored address.
    child("serverField")->setProperty("text", QStringLiteral("  http://example.test:3000//  "));
    child("udpPortField")->setProperty("text", udpText);
    child("tokenField")->setProperty("text", QStringLiteral(" secret "));
    child("mqttHostField")->setProperty("text", QStringLiteral(" broker "));
    child("mqttPortField")->setProperty("text", mqttPortText);
    child("mqttLoginField")->setProperty("text", QStringLiteral("op"));
    // Unlike the token, the host and the address, the password keeps its spaces, since they may be
    // part of it.
    child("mqttPasswordField")->setProperty("text", QStringLiteral(" pw "));
    child("sslBox")->setProperty("checked", true);

    // Attached after the fields are filled, so that only what accept causes is counted.
    CheckedSpy changed(m_fx->settings.get(), &ReceiverSettings::changed);
    QVERIFY(changed.isValid());
    QMetaObject::invokeMethod(dialog, "accept");
    // Eight signals, as many as the settings compared below. There is no wait, so saving has to
    // finish within accept.
    QCOMPARE(changed.count(), 8);
    QCOMPARE(m_fx->settings->serverUrl(), QStringLiteral("http://example.test:3000"));
    QCOMPARE(m_fx->settings->udpPort(), udpPort);
    QCOMPARE(m_fx->settings->token(), QStringLiteral("secret"));
    QCOMPARE(m_fx->settings->mqttHost(), QStringLiteral("broker"));
    QCOMPARE(m_fx->settings->mqttPort(), mqttPort);
    QCOMPARE(m_fx->settings->mqttLogin(), QStringLiteral("op"));
    QCOMPARE(m_fx->settings->mqttPassword(), QStringLiteral(" pw "));
    QVERIFY(m_fx->settings->mqttSsl());
}

void TestMainWindow::cancelDiscardsEdits()
{
    // Stored before the dialog opens, so that the dialog starts from a known value that differs
    // from the edit.
    m_fx->settings->setMqttHost(QStringLiteral("stored-host"));
    openDialog();
    QObject *dialog = child("settingsDialog");
    child("mqttHostField")->setProperty("text", QStringLiteral("edited"));
    CheckedSpy changed(m_fx->settings.get(), &ReceiverSettings::changed);
    QMetaObject::invokeMethod(dialog, "reject");
    QCOMPARE(changed.count(), 0);
    // Waits until the dialog is fully closed, because the second openDialog() has to be a real
    // opening that reads the settings again.
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, TestWait::Timeout));
    openDialog();
    QCOMPARE(child("mqttHostField")->property("text").toString(), QStringLiteral("stored-host"));
}

// The chosen column is an index in the language box: 0 is the system language, 1 Russian, 2
// English. Between them the rows pick each index once.
void TestMainWindow::languageChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("saved");
    QTest::addRow("system to English") << "system" << 2 << "en";
    QTest::addRow("English to Russian") << "en" << 1 << "ru";
    QTest::addRow("Russian to system") << "ru" << 0 << "system";
}

void TestMainWindow::languageChoice()
{
    QFETCH(QString, stored);
    QFETCH(int, chosen);
    QFETCH(QString, saved);
    m_fx->settings->setUiLanguage(stored);
    openDialog();
    QObject *box = child("languageBox");
    // Opening the dialog has to select the stored language; otherwise accepting without a choice
    // could overwrite it.
    QCOMPARE(box->property("currentValue").toString(), stored);
    QCOMPARE(
        child("languageNotice")->property("text").toString(), QStringLiteral("Язык сменится при следующем запуске"));
    // Sets only the box. The language is saved when the dialog is accepted.
    box->setProperty("currentIndex", chosen);
    QMetaObject::invokeMethod(child("settingsDialog"), "accept");
    QCOMPARE(m_fx->settings->uiLanguage(), saved);
    // The window itself keeps its language until the next start.
    QCOMPARE(child("connectButton")->property("text").toString(), QStringLiteral("Подключить"));
}

void TestMainWindow::secretStoreNotice()
{
    const QString text
        = QStringLiteral("Хранилище паролей недоступно: токен и пароль сохранятся только до закрытия программы");
    openDialog();
    // The notice is there all the time, and only its visibility depends on the secret store.
    QObject *notice = child("secretStoreNotice");
    QVERIFY(notice);
    QCOMPARE(notice->property("text").toString(), text);
    QVERIFY(!notice->property("visible").toBool());

    // Declared before the settings whose store holds a pointer to it, so that it is destroyed
    // after them.
    QHash<QString, QString> vault;
    ReceiverSettings unreachable(m_fx->dir.filePath(QStringLiteral("unreachable.ini")),
        std::make_unique<MemorySecretStore>(&vault, MemorySecretStore::Mode::Unreachable));
    QVERIFY(!unreachable.secretStoreAvailable());
    // Replacing the context property makes the QML bindings read the new object, so the open
    // dialog has to react without being opened again.
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("settings"), &unreachable);
    QVERIFY(QTest::qWaitFor([&] { return notice->property("visible").toBool(); }, TestWait::Timeout));
    // Besides checking that the notice goes away, this puts the fixture's settings back before the
    // local ones are destroyed at the end of the test.
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("settings"), m_fx->settings.get());
    QVERIFY(QTest::qWaitFor([&] { return !notice->property("visible").toBool(); }, TestWait::Timeout));
}

// A code arriving from the point view replaces the running session. With no unsaved edits, there
// is no question first.
void TestMainWindow::remoteCodeStartsASession()
{
    QVERIFY(ReceiverFixture::startSession(m_app->receiver));
    QVERIFY(m_fx->sim->addRoom(QStringLiteral("5678")));
    // Leaves the first tab, so that the return to index 0 checked below proves something.
    child("tabBar")->setProperty("currentIndex", 2);

    QStringList statuses;
    connect(&m_app->receiver, &VideoReceiver::statusChanged, this, [&] { statuses << m_app->receiver.status(); });
    emit m_app->pointBroker.remoteCodeReady(QStringLiteral("5678"), QStringLiteral("Касса 1"));
    // The first status after the signal shows that the old session is ended before the new one
    // starts. With an empty list value(0) gives an empty string, so the comparison fails instead
    // of crashing.
    QCOMPARE(statuses.value(0), QStringLiteral("Отключено"));
    QCOMPARE(child("codeField")->property("text").toString(), QStringLiteral("5678"));
    QCOMPARE(child("tabBar")->property("currentIndex").toInt(), 0);
    QVERIFY(ReceiverFixture::waitForStatus(m_app->receiver, QStringLiteral("Подключено")));
    QCOMPARE(m_app->receiver.code(), QStringLiteral("5678"));
}

// A session with the database tab open on a slow terminal, write mode on and one unsaved
// edit in goods.
bool TestMainWindow::openTableWithEdit()
{
    // A copy of the simulator's settings is changed and set again, so that everything but the
    // delay stays as it was.
    SimConfig slow = m_fx->sim->config();
    slow.dataReplyDelayMs = 300;
    m_fx->sim->setConfig(slow);
    if (!ReceiverFixture::startSession(m_app->receiver))
        return false;
    child("tabBar")->setProperty("currentIndex", 1);
    // The tables arrive after the tab is opened and each reply is held back by 300 ms, so both
    // conditions are awaited before the edit.
    if (!QTest::qWaitFor(
            [&] { return m_app->remoteDb.ready() && !m_app->remoteDb.tables().isEmpty(); }, TestWait::Timeout))
        return false;
    // The edit is tried first, and hasEdits() then confirms that the model really holds it
    // unsaved.
    return m_app->editGoodsName() && m_app->remoteDb.tableModel()->hasEdits();
}

// The rows combine who ends the session, the button or a code from the point view, with the answer
// to the question.
void TestMainWindow::sessionChangeAsksAboutEdits_data()
{
    QTest::addColumn<bool>("fromPoint");
    QTest::addColumn<bool>("discard");
    QTest::addRow("Отключить, Отмена") << false << false;
    QTest::addRow("Отключить, Не сохранять") << false << true;
    QTest::addRow("session from the point view, Отмена") << true << false;
    QTest::addRow("session from the point view, Не сохранять") << true << true;
}

// Ending or changing the session loses the open table's unsaved edits, so it asks first.
void TestMainWindow::sessionChangeAsksAboutEdits()
{
    QFETCH(bool, fromPoint);
    QFETCH(bool, discard);
    QVERIFY(openTableWithEdit());
    QVERIFY(m_fx->sim->addRoom(QStringLiteral("5678")));
    if (fromPoint)
        emit m_app->pointBroker.remoteCodeReady(QStringLiteral("5678"), QStringLiteral("Касса 1"));
    else
        QMetaObject::invokeMethod(child("disconnectButton"), "clicked");
    // From here on the session must stand still until the dialog is answered.
    QVERIFY(QTest::qWaitFor([&] { return asking(); }, TestWait::Timeout));
    QVERIFY2(m_app->receiver.isConnected(), "nothing happens before the answer");
    QCOMPARE(m_app->receiver.code(), QStringLiteral("1234"));

    // The method name is the answer: accept drops the edits and lets the change go on, reject
    // keeps everything as it was.
    QMetaObject::invokeMethod(discardDialog(), discard ? "accept" : "reject");
    if (!discard) {
        QTest::qWait(500); // a session change would show by now
        QVERIFY(m_app->receiver.isConnected());
        QCOMPARE(m_app->receiver.code(), QStringLiteral("1234"));
        QVERIFY(m_app->remoteDb.tableModel()->hasEdits());
        QVERIFY(m_app->remoteDb.writeMode());
        return;
    }
    // Checked without a wait, so accepting has to drop the edits at once, before any new
    // connection is up.
    QVERIFY(!m_app->remoteDb.tableModel()->hasEdits());
    if (!fromPoint) {
        QVERIFY(!m_app->receiver.isConnected());
        // The database side follows the end of the session with a delay, so its state is awaited.
        QVERIFY(QTest::qWaitFor(
            [&] { return !m_app->remoteDb.ready() && m_app->remoteDb.table().isEmpty(); }, TestWait::Timeout));
        return;
    }
    QVERIFY(ReceiverFixture::waitForStatus(m_app->receiver, QStringLiteral("Подключено")));
    QCOMPARE(m_app->receiver.code(), QStringLiteral("5678"));
    QVERIFY2(!m_app->remoteDb.writeMode(), "write mode goes off with another terminal");
    QVERIFY(m_app->remoteDb.table().isEmpty());
}

void TestMainWindow::lostSessionKeepsEdits_data()
{
    QTest::addColumn<QString>("nextCode");
    QTest::addRow("same terminal back") << QStringLiteral("1234");
    QTest::addRow("another terminal") << QStringLiteral("5678");
}

// A session the server ends keeps the edits on screen; the same terminal back lets them
// be saved, another one asks before they go and starts without write mode or old messages.
void TestMainWindow::lostSessionKeepsEdits()
{
    QFETCH(QString, nextCode);
    QVERIFY(openTableWithEdit());
    QVERIFY(m_fx->sim->closeRoom(QStringLiteral("1234")));
    // Both have to be gone, the connection and the data address, before the edits are worth
    // checking.
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_app->receiver.isConnected() && m_app->receiver.dataUrl().isEmpty(); }, TestWait::Timeout));
    // Gives late signals of the lost session time to arrive; otherwise the checks below could pass
    // before something clears the edits.
    QTest::qWait(100);
    QVERIFY(m_app->remoteDb.tableModel()->hasEdits());
    QCOMPARE(m_app->remoteDb.table(), QStringLiteral("goods"));
    QVERIFY(!asking());
    m_app->remoteDb.refreshTables(); // fails on the dead channel, leaving its message
    QVERIFY(QTest::qWaitFor([&] { return !m_app->remoteDb.message().isEmpty(); }, TestWait::Timeout));

    // For the same terminal this opens the room 1234 again, which was closed above.
    QVERIFY(m_fx->sim->addRoom(nextCode));
    child("codeField")->setProperty("text", nextCode);
    QMetaObject::invokeMethod(child("connectButton"), "clicked");
    const bool same = nextCode == QLatin1String("1234");
    if (!same) {
        // Only the other terminal raises the question, and it has to be up within the click, as
        // there is no wait.
        QVERIFY(asking());
        QVERIFY2(!m_app->receiver.isConnected(), "nothing happens before the answer");
        QMetaObject::invokeMethod(discardDialog(), "accept");
    }
    QVERIFY(ReceiverFixture::waitForStatus(m_app->receiver, QStringLiteral("Подключено")));
    QVERIFY(QTest::qWaitFor([&] { return m_app->remoteDb.ready(); }, TestWait::Timeout));
    // The message left by the failed refresh above has to be gone with the new session, whichever
    // terminal it is.
    QVERIFY2(m_app->remoteDb.message().isEmpty(), qPrintable(m_app->remoteDb.message()));
    if (!same) {
        QVERIFY(!m_app->remoteDb.writeMode());
        QVERIFY(!m_app->remoteDb.tableModel()->hasEdits());
        QVERIFY(m_app->remoteDb.table().isEmpty());
        return;
    }
    QVERIFY(!asking());
    // Write mode and edits survive only when the same terminal comes back, so they can be saved
    // without typing them again.
    QVERIFY(m_app->remoteDb.writeMode());
    QVERIFY(m_app->remoteDb.tableModel()->hasEdits());
    m_app->remoteDb.applyEdits();
    // The wait looks at saving() first, so it relies on applyEdits() setting that before it
    // returns. A save that failed would leave the edits, and the message is then printed.
    QVERIFY(QTest::qWaitFor([&] { return !m_app->remoteDb.saving(); }, TestWait::Timeout));
    QVERIFY2(!m_app->remoteDb.tableModel()->hasEdits(), qPrintable(m_app->remoteDb.message()));
}

// The answer column is the method called on the first question, and it stays empty when no
// question is expected. The finalCode column is the session left at the end; in the last row the
// second question is refused, so 1234 stays.
void TestMainWindow::outsideCodeAsksFirst_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("edits");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("finalCode");
    QTest::addRow("idle: connects at once") << false << false << ""
                                            << "5678";
    QTest::addRow("connected, Нет") << true << false << "reject"
                                    << "1234";
    QTest::addRow("connected, Да") << true << false << "accept"
                                   << "5678";
    QTest::addRow("connected with edits, Да, then Отмена") << true << true << "accept"
                                                           << "1234";
}

// A code from a link or a second start replaces a session only when the operator agrees,
// and then through the question about unsaved edits where there are any.
void TestMainWindow::outsideCodeAsksFirst()
{
    QFETCH(bool, connected);
    QFETCH(bool, edits);
    QFETCH(QString, answer);
    QFETCH(QString, finalCode);
    // openTableWithEdit() starts the session itself, so the rows with edits need no other start.
    if (edits)
        QVERIFY(openTableWithEdit());
    else if (connected)
        QVERIFY(ReceiverFixture::startSession(m_app->receiver));
    QVERIFY(m_fx->sim->addRoom(QStringLiteral("5678")));
    QObject *question = child("outsideDialog");
    QVERIFY(question);

    // QML functions with untyped parameters take QVariant, so both arguments have to be wrapped,
    // or the call finds no matching method.
    QMetaObject::invokeMethod(
        m_window, "openFromOutside", Q_ARG(QVariant, QStringLiteral("5678")), Q_ARG(QVariant, QString()));
    if (connected) {
        // Waits for the dialog to be fully open, so that the answer does not reach it during its
        // opening transition.
        QVERIFY(QTest::qWaitFor([&] { return question->property("opened").toBool(); }, 3000));
        QVERIFY(question->property("text").toString().contains(QStringLiteral("5678")));
        QVERIFY2(m_app->receiver.isConnected(), "nothing happens before the answer");
        QCOMPARE(m_app->receiver.code(), QStringLiteral("1234"));
        // The temporary byte array lives until the end of the statement, so the pointer to the
        // method name stays valid during the call.
        QMetaObject::invokeMethod(question, answer.toLatin1().constData());
    }
    if (edits) {
        // Agreeing to the new code is not enough when there are edits: the second question has to
        // follow, and refusing it keeps both the edits and the session.
        QVERIFY(QTest::qWaitFor([&] { return asking(); }, 3000));
        QMetaObject::invokeMethod(discardDialog(), "reject");
        QVERIFY(m_app->remoteDb.tableModel()->hasEdits());
    }
    if (finalCode == QLatin1String("1234")) {
        QTest::qWait(500); // a session change would show by now
        QVERIFY(m_app->receiver.isConnected());
    } else {
        // The code changes only once the new session is under way, and the code field has to show
        // it as well.
        QVERIFY(QTest::qWaitFor([&] { return m_app->receiver.code() == finalCode; }, TestWait::Timeout));
        QCOMPARE(child("codeField")->property("text").toString(), finalCode);
    }
    QCOMPARE(m_app->receiver.code(), finalCode);
}

// The settings dialog's «О программе» part, and what «Скопировать диагностику» puts on the
// clipboard: never a credential.
void TestMainWindow::aboutAndCopiedDiagnostics()
{
    openDialog();
    // Without a diagnostics object in the context this part of the dialog stays hidden. Setting
    // one below has to show it in the dialog that is already open.
    QVERIFY(!child("aboutVersion")->property("visible").toBool());
    // Distinct values that would not turn up in the text by chance, so that finding them on the
    // clipboard would mean a leak.
    m_fx->settings->setToken(QStringLiteral("tok-about-1"));
    m_fx->settings->setMqttPassword(QStringLiteral("pw-about-2"));
    Diagnostics diagnostics(m_fx->settings.get(), QStringLiteral("/here/KordexReceiver.ini"), QString());
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("diagnostics"), &diagnostics);
    QVERIFY(QTest::qWaitFor([&] { return child("aboutVersion")->property("visible").toBool(); }, 3000));
    QCOMPARE(child("aboutVersion")->property("text").toString(), QStringLiteral("1.0.0-19"));
    // Compared with the Qt version in use at run time, not the one the test was built with.
    QCOMPARE(child("aboutQt")->property("text").toString(), QString::fromLatin1(qVersion()));
    QVERIFY(!child("aboutJpeg")->property("text").toString().isEmpty());
    QCOMPARE(child("aboutSettingsPath")->property("text").toString(), QStringLiteral("/here/KordexReceiver.ini"));
    QCOMPARE(child("aboutLogPath")->property("text").toString(), QStringLiteral("не ведётся"));

    // Emptied first, so that text left there earlier cannot pass for the copied diagnostics.
    QGuiApplication::clipboard()->clear();
    QMetaObject::invokeMethod(child("copyDiagnosticsButton"), "clicked");
    QVERIFY(child("diagnosticsCopied")->property("visible").toBool());
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(QStringLiteral("Kordex Receiver 1.0.0-19\n")), qPrintable(copied));
    QVERIFY(copied.contains(QStringLiteral("Файл настроек: /here/KordexReceiver.ini")));
    QVERIFY(copied.contains(QStringLiteral("serverUrl = ") + m_fx->settings->serverUrl()));
    // The report says only that a token is set. The two checks below make sure that neither the
    // token nor the password itself appears.
    QVERIFY(copied.contains(QStringLiteral("token = задан")));
    QVERIFY(!copied.contains(QStringLiteral("tok-about-1")));
    QVERIFY(!copied.contains(QStringLiteral("pw-about-2")));
    // Taken out of the context before the local object is destroyed at the end of the test, since
    // the window lives on until cleanup().
    m_app->engine.rootContext()->setContextProperty(QStringLiteral("diagnostics"), nullptr);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
