#pragma once

#include <QUrl>

/// Builds the program's object graph, loads the main window and runs the event loop.
/// mainDocument replaces the module's Main document (only tests pass one).
int runReceiver(int &argc, char **argv, const QUrl &mainDocument = QUrl());
