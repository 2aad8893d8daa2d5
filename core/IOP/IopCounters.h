#pragma once

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// The IOP's root counters: 0-2 are 16 bits wide, 3-5 32 bits; they count IOP cycles, prescaled
// cycles or horizontal blanks, can be gated by the blanks, and raise IOP interrupts on target
// and on overflow. Two internal entries drive periodic work: the SPU2 tick every 768 IOP cycles
// (entry 6) and the USB tick every millisecond (entry 7). Counting is lazy: a count is brought up
// to date from the cycle counter only when it is read, written or tested, and the counters tell
// the IOP event test when they next need to run (nextCounterStart + nextCounterDelta).

inline constexpr std::uint32_t IOP_COUNTERS = 6;
inline constexpr std::uint32_t IOP_COUNTER_ENTRIES = 8;
inline constexpr std::uint32_t IOP_COUNTER_SPU2_TICK = 6;
inline constexpr std::uint32_t IOP_COUNTER_USB_TICK = 7;

// Bit 36 of a target: it will not match until rewritten or until an overflow clears it.
inline constexpr std::uint64_t IOP_COUNTER_TARGET_IN_FUTURE = 0x1000000000;
// The rate of a counter that counts horizontal blanks.
inline constexpr std::uint32_t IOP_COUNTER_HBLANK_RATE = 0x2001;
inline constexpr std::uint32_t IOP_COUNTER_PIXEL_RATE = 3;
inline constexpr std::uint32_t IOP_SPU2_TICK_CYCLES = 768;

// Mode bits.
inline constexpr std::uint32_t IOP_COUNTER_GATE = 1u << 0;
inline constexpr std::uint32_t IOP_COUNTER_GATE_MODE_SHIFT = 1;
inline constexpr std::uint32_t IOP_COUNTER_RESET_ON_TARGET = 1u << 3;
inline constexpr std::uint32_t IOP_COUNTER_IRQ_ON_TARGET = 1u << 4;
inline constexpr std::uint32_t IOP_COUNTER_IRQ_ON_OVERFLOW = 1u << 5;
inline constexpr std::uint32_t IOP_COUNTER_IRQ_REPEAT = 1u << 6;
inline constexpr std::uint32_t IOP_COUNTER_IRQ_TOGGLE = 1u << 7;
inline constexpr std::uint32_t IOP_COUNTER_CLOCK_SOURCE = 1u << 8;
inline constexpr std::uint32_t IOP_COUNTER2_DIVIDE_8 = 1u << 9;
// Active low: set means no interrupt request.
inline constexpr std::uint32_t IOP_COUNTER_IRQ_REQUEST = 1u << 10;
inline constexpr std::uint32_t IOP_COUNTER_TARGET_REACHED = 1u << 11;
inline constexpr std::uint32_t IOP_COUNTER_OVERFLOW_REACHED = 1u << 12;
inline constexpr std::uint32_t IOP_COUNTER_PRESCALE_SHIFT = 13;
inline constexpr std::uint32_t IOP_COUNTER_STOPPED = 1u << 15;

struct IopCounter
{
	std::uint64_t count;
	// With IOP_COUNTER_TARGET_IN_FUTURE set, no match.
	std::uint64_t target;
	// IOP cycles per count; IOP_COUNTER_HBLANK_RATE counts horizontal blanks.
	std::uint32_t rate;
	// The I_STAT bit this counter raises.
	std::uint32_t interrupt;
	// The cycle from which the not yet counted time is measured.
	std::uint64_t startCycle;
	// Period of the internal entries 6 and 7.
	std::int32_t deltaCycles;
	std::uint32_t mode;
	std::uint8_t repeatLatch;
	std::uint8_t toggleLatch;
	std::uint8_t reserved[6];
};
static_assert(sizeof(IopCounter) == 48);
static_assert(offsetof(IopCounter, rate) == 16 && offsetof(IopCounter, startCycle) == 24);
static_assert(offsetof(IopCounter, deltaCycles) == 32 && offsetof(IopCounter, mode) == 36);
static_assert(offsetof(IopCounter, repeatLatch) == 40 && offsetof(IopCounter, toggleLatch) == 41);

extern IopCounter iopCounters[IOP_COUNTER_ENTRIES];
// The event test runs UpdateIopCounters once (s32)(cycle - nextCounterStart) >= nextCounterDelta.
extern std::int32_t nextCounterDelta;
extern std::uint64_t nextCounterStart;
// The gate flags, set between the blank hooks.
extern std::uint8_t hblankActive;
extern std::uint8_t vblankActive;

// Counters 0-5 at rate 1, mode 0x400, no target; the SPU2 tick every 768 cycles and the USB tick
// every IopClockHz / 1000; every start at the current cycle; the counter event due at once.
void ResetIopCounters();
// The counter event: brings every count up to date and tests it, runs the SPU2, DEV9 and USB
// ticks, and schedules the next event.
void UpdateIopCounters();
// Lowers nextCounterDelta (and the IOP's next event test) to counter n's next target or
// overflow.
void IopCounterCyclesToEvent(std::uint32_t n);
void UpdateIopCounterCount(std::uint32_t n);

// Register accesses, from the page-1 handlers. Counters 0-2 take the 16-bit forms, 3-5 the
// 32-bit ones.
std::uint16_t ReadIopCounterCount16(std::uint32_t n);
std::uint32_t ReadIopCounterCount32(std::uint32_t n);
void WriteIopCounterCount16(std::uint32_t n, std::uint32_t value);
void WriteIopCounterCount32(std::uint32_t n, std::uint32_t value);
void WriteIopCounterMode16(std::uint32_t n, std::uint32_t value);
void WriteIopCounterMode32(std::uint32_t n, std::uint32_t value);
void WriteIopCounterTarget16(std::uint32_t n, std::uint32_t value);
void WriteIopCounterTarget32(std::uint32_t n, std::uint32_t value);
// After a mode read: clears the reached bits, sets the request bit, re-latches bits 6 and 7.
void ResetIopCounterFlags(std::uint32_t n);

// The counter registers by address (0x1F801100-0x1F80112F, 0x1F801480-0x1F8014AF) and access
// width in bits, as the page-1 handlers reach them: count, mode and target at offsets 0, 4 and
// 8, and for counters 3-5 the high halves of count and target at 2 and 0xA (a 16-bit write there
// writes the value shifted into place). A mode read resets the flags. An offset that is no
// register returns false, so that the caller uses the block.
bool IopCounterRead(std::uint32_t address, std::uint32_t size, std::uint32_t& value);
bool IopCounterWrite(std::uint32_t address, std::uint32_t value, std::uint32_t size);

// The blank signals of the EE's counters.
void IopCountersHblankTick();
void IopCounter0HblankGate();
void IopCountersVblankStart();
void IopCountersVblankEnd();

// Save-state section "iopCounters": the table, nextCounterDelta, nextCounterStart and the two
// gate flags. A loaded section whose counters include a rate of 0 fails the load and leaves the
// counters as they were; after a good load the counter event runs once.
bool FreezeIopCounters(SaveStateBase& state);
