#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the remote input ("kordex.input"), off unless enabled by a filter rule.
Q_DECLARE_LOGGING_CATEGORY(lcInput)
