// Start-up with a main document that fails to load must end the process with -1
// instead of running a windowless event loop.
#include "startup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Keep the run away from the user's settings and credential store.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kordex-test-bus");
    // A runtime folder of its own, so that a receiver started by another test does not
    // take this start for its second one.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Main.qml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write("import QtQuick\nimport QtQuick.Controls\nApplicationWindow { visible: true; noSuchProperty: 1 }\n");
    file.close();

    const int rc = runReceiver(argc, argv, QUrl::fromLocalFile(path));
    std::printf("runReceiver returned %d\n", rc);
    if (rc != -1) {
        std::printf("FAIL: a broken main document must exit with -1\n");
        return 1;
    }
    std::printf("PASS: a broken main document exits with -1\n");
    return 0;
}
