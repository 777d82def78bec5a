#pragma once

#include "monotonicclock.h"

/// Time source of the input encoder; its timers are single shots.
using InputClock = MonotonicClock;
