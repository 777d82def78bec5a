#pragma once

#include "manualclock.h"
#include "monotonicclock.h"

/// The clock of the input encoder and the point broker, moved by hand.
class ManualMonotonicClock final : public ManualClock<MonotonicClock>
{
public:
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) override
    {
        return makeTimer(std::move(timeout), repeating);
    }
};
