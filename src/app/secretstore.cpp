/*
 * Defines the settings log category and the store interface's virtual destructor.
 */
#include "secretstore.h"

Q_LOGGING_CATEGORY(settingsLog, "kordex.settings", QtWarningMsg)

SecretStore::~SecretStore() = default;
