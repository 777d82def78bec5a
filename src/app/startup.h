#pragma once
#include <QUrl>
int runReceiver(int &argc, char **argv, const QUrl &mainOverride = QUrl());
