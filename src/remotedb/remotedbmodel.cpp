#include "remotedbmodel.h"
