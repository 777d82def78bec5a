/*
 * Holds the out-of-line destructor of the abstract credential store interface.
 */
#include "secretstore.h"

SecretStore::~SecretStore() = default;
