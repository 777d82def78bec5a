#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the point broker ("kordex.point"), off unless enabled by a filter rule.
Q_DECLARE_LOGGING_CATEGORY(lcPoint)
