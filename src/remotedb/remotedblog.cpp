/*
 * Debug and info messages stay off by default; warnings pass.
 */
#include "remotedblog.h"

Q_LOGGING_CATEGORY(lcRemoteDb, "kordex.remotedb", QtWarningMsg)
