/*
 * Defines lcApp, by default from warnings up; LogFile's filter adds info.
 */
#include "applog.h"

Q_LOGGING_CATEGORY(lcApp, "kordex.app", QtWarningMsg)
