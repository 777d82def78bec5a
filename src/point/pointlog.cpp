/*
 * Defines the category with warnings and errors on by default, debug and info off.
 */
#include "pointlog.h"

Q_LOGGING_CATEGORY(lcPoint, "kordex.point", QtWarningMsg)
