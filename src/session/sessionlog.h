#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the screen session ("kordex.session"), off unless enabled by a filter rule.
Q_DECLARE_LOGGING_CATEGORY(lcSession)
