/*
 * Defines the session's logging category; debug and info messages stay off by default.
 */
#include "sessionlog.h"

Q_LOGGING_CATEGORY(lcSession, "kordex.session", QtWarningMsg)
