#include "remotedb.h"
