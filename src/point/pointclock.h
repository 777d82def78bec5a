#pragma once

#include "monotonicclock.h"

/// Time source of the point broker: the reconnect delay and the commands' time-outs.
using PointClock = MonotonicClock;
