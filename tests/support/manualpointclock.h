#pragma once

#include "manualclock.h"
#include "pointclock.h"

/// The point broker's clock, moved by hand. timers() counts the timers that exist, running
/// or not; the broker makes its own once.
class ManualPointClock final : public ManualClock<PointClock>
{
public:
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) override
    {
        return makeTimer(std::move(timeout), repeating);
    }
};
