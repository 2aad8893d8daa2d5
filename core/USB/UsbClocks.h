#pragma once

#include <cstdint>

// USB time, in IOP cycles. The controller reads it for the start of frame, the frame remaining
// and the interrupt throttle; the front moves it on.
extern std::int64_t usbClock;
// IOP cycles handed to the front and not yet consumed by the frame timer.
extern std::int64_t usbRemaining;
// usbClock when the controller last raised its interrupt.
extern std::int64_t usbLastIrqClock;
