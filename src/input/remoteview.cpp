#include "remoteview.h"
