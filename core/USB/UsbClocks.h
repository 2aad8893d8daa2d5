#pragma once

#include <cstdint>

// USB time, in IOP cycles. The controller reads it for the start of frame, the frame remaining
// and the interrupt throttle; the front moves it on. While a device is plugged in and the bus is
// stopped, each frame-timer call adds the whole accumulated remainder, so the clock grows
// quadratically and passes 2^63 within hours of guest time: the clocks are unsigned, wrap, and
// are only ever compared by their differences.
extern std::uint64_t usbClock;
// IOP cycles handed to the front and not yet consumed by the frame timer.
extern std::uint64_t usbRemaining;
// usbClock when the controller last raised its interrupt.
extern std::uint64_t usbLastIrqClock;
