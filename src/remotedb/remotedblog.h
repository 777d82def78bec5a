#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the remote database service ("kordex.remotedb"), off unless enabled by a filter rule.
Q_DECLARE_LOGGING_CATEGORY(lcRemoteDb)
