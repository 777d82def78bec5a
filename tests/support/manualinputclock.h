#pragma once

#include "inputclock.h"
#include "manualclock.h"

/// The input encoder's clock, moved by hand; its timers are single shots.
class ManualInputClock final : public ManualClock<InputClock>
{
public:
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override
    {
        return makeTimer(std::move(timeout), false);
    }
};
