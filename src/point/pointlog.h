#pragma once

#include <QLoggingCategory>

/// Developer diagnostics of the point broker and its MQTT client; off by default.
Q_DECLARE_LOGGING_CATEGORY(lcPoint)
