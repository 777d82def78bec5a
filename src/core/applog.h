#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the application shell: settings and the protected store ("kordex.app"), off unless enabled
/// by a filter rule.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
