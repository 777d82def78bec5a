/*
 * Defines the input log category; by default only warnings and above pass.
 */
#include "inputlog.h"

Q_LOGGING_CATEGORY(lcInput, "kordex.input", QtWarningMsg)
