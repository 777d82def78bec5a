// Start-up without a main document of its own loads the module's Main, whichever way
// this Qt loads a module's document (by module and type name from 6.5, by its resource
// path before), and shows the main window.
#include "startup.h"
#include "testwait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace {

bool mainWindowShown()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        if (window->isVisible() && window->title().startsWith(QStringLiteral("Kordex Receiver")))
            return true;
    }
    return false;
}

// The test session says Russian, whatever the machine's language: the Russian texts the
// other tests check are then the ones start-up shows.
QString connectButtonText()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        if (const QObject *button = window->findChild<QObject *>(QStringLiteral("connectButton")))
            return button->property("text").toString();
    }
    return QString();
}

// Runs once the application object exists: leaves the event loop with 0 when the main
// window is up, or with 3 when it never comes.
void watchForMainWindow()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    const auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock] {
        const bool shown = mainWindowShown();
        if (!shown && clock->elapsed() < TestWait::Timeout)
            return;
        timer->stop();
        if (shown && connectButtonText() != QStringLiteral("Подключить")) {
            std::printf("FAIL: the main window is not in Russian: \"%s\"\n", qPrintable(connectButtonText()));
            QCoreApplication::exit(4);
            return;
        }
        QCoreApplication::exit(shown ? 0 : 3);
    });
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForMainWindow)

int main(int argc, char *argv[])
{
    // Keep the run away from the user's settings and credential store.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kordex-test-bus");
    // A runtime folder of its own, so that a receiver started by another test does not
    // take this start for its second one.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    const int rc = runReceiver(argc, argv);
    std::printf("runReceiver returned %d\n", rc);
    if (rc != 0) {
        std::printf("FAIL: the module's Main document did not show its window\n");
        return 1;
    }
    std::printf("PASS: the module's Main document shows the main window\n");
    return 0;
}
