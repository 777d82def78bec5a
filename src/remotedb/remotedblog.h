#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the remote-database service; debug level, off by default.
Q_DECLARE_LOGGING_CATEGORY(lcRemoteDb)
