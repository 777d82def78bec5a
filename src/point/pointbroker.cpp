#include "pointbroker.h"
