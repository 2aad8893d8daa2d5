/*
 * Emulates the IOP's timers by arithmetic on the cycle counter instead of stepping them. A count
 * is brought up to date by turning the cycles since startCycle into ticks; register accesses do
 * this for one counter, while UpdateIopCounters does it for the six, fires target and overflow
 * events and runs the SPU2, DEV9 and USB work. A counter that was written then passes to
 * IopCounterCyclesToEvent, which can pull the next run forward. Counters fed by horizontal blanks
 * have no event in time and are stepped and tested in the blank tick. The gate code relies on the
 * blank flags changing after the edge is handled.
 */
#include "core/IOP/IopCounters.h"

#include "common/Logging.h"
#include "core/CDVD/Cdvd.h"
#include "core/DEV9/Dev9.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/UsbOhci.h"
#include "core/VMManager/SaveState.h"

#include <algorithm>
#include <cstring>
#include <limits>

IopCounter iopCounters[IOP_COUNTER_ENTRIES] = {};
std::int32_t nextCounterDelta = 0;
std::uint64_t nextCounterStart = 0;
std::uint8_t hblankActive = 0;
std::uint8_t vblankActive = 0;

namespace
{
	constexpr std::uint32_t RESET_MODE = IOP_COUNTER_IRQ_REQUEST;
	// The I_STAT bits of counters 0-5 (lines 4, 5, 6, 14, 15, 16).
	constexpr std::uint32_t INTERRUPTS[IOP_COUNTERS] = {0x10, 0x20, 0x40, 0x4000, 0x8000, 0x10000};
	// Counters 4 and 5: the prescaler of mode bits 13-14.
	constexpr std::uint32_t PRESCALER_RATES[4] = {1, 8, 16, 256};
	// What a mode write keeps of the value, and of the old mode.
	constexpr std::uint32_t MODE_WRITABLE = 0x63ff;
	constexpr std::uint32_t MODE_STATUS_BITS = IOP_COUNTER_IRQ_REQUEST | IOP_COUNTER_TARGET_REACHED | IOP_COUNTER_OVERFLOW_REACHED;
	constexpr std::uint32_t MODE_REACHED = IOP_COUNTER_TARGET_REACHED | IOP_COUNTER_OVERFLOW_REACHED;
	constexpr std::uint32_t MODE_IRQ_ENABLES = IOP_COUNTER_IRQ_ON_TARGET | IOP_COUNTER_IRQ_ON_OVERFLOW;
	// Gate modes 2 and 3 (bit 2 with the gate on) stop counters 0, 1 and 3 until a blank edge.
	constexpr std::uint32_t GATE_MODE_HIGH = 1u << 2;
	// The gate bit plus gate mode 2 (low bits 101): the count is held at 0 while that gate is
	// closed.
	constexpr std::uint32_t COUNT_RESET_GATE = 5;
	// Used when a count already stands past its target or its overflow point.
	constexpr std::int32_t OVERDUE_DELTA = 4;

	// Counter registers: three words per counter, 16 bytes apart.
	constexpr std::uint32_t COUNTERS_LOW_BASE = 0x1f801100;
	constexpr std::uint32_t COUNTERS_HIGH_BASE = 0x1f801480;
	constexpr std::uint32_t REG_COUNT = 0x0;
	constexpr std::uint32_t REG_COUNT_HIGH = 0x2;
	constexpr std::uint32_t REG_MODE = 0x4;
	constexpr std::uint32_t REG_TARGET = 0x8;
	constexpr std::uint32_t REG_TARGET_HIGH = 0xa;

	bool IsWide(std::uint32_t n)
	{
		return n >= 3;
	}

	// The highest value before the counter wraps. The count field is 64 bits wide and may run past
	// this until the next test, which is how an overflow is noticed.
	std::uint64_t Cap(std::uint32_t n)
	{
		return IsWide(n) ? 0xffffffff : 0xffff;
	}

	// x & -rate: the two's complement of the rate as a mask, also for the rates that are not
	// powers of two.
	std::uint64_t AlignToRate(std::uint64_t cycle, std::uint32_t rate)
	{
		// Rate 8 clears the low three bits, so cycle 1021 becomes 1016; rate 1 clears nothing, and
		// rate 3 clears just bit 1, because -3 is ~2.
		return cycle & (std::uint64_t{0} - rate);
	}

	std::uint8_t GateFlag(std::uint32_t n)
	{
		return n == 0 ? hblankActive : vblankActive;
	}

	// The counting condition: stopped counters never count; with the gate on, counters 2, 4
	// and 5 count only with mode bit 1, and counters 0, 1 and 3 stop during their blank in gate
	// mode 0 and outside it in gate mode 2.
	bool GateAllows(std::uint32_t n)
	{
		const std::uint32_t mode = iopCounters[n].mode;
		if (mode & IOP_COUNTER_STOPPED)
			return false;
		if ((mode & IOP_COUNTER_GATE) == 0)
			return true;
		if (n == 2 || n == 4 || n == 5)
			return (mode & (1u << IOP_COUNTER_GATE_MODE_SHIFT)) != 0;
		const std::uint32_t gate_mode = (mode >> IOP_COUNTER_GATE_MODE_SHIFT) & 3;
		const bool blank = GateFlag(n) != 0;
		return !((gate_mode == 0 && blank) || (gate_mode == 2 && !blank));
	}

	// False for a counter fed by horizontal blanks, whose rate is a marker and not a divisor.
	bool CountsWithTime(std::uint32_t n)
	{
		return iopCounters[n].rate != IOP_COUNTER_HBLANK_RATE && GateAllows(n);
	}

	std::uint32_t ElapsedTicks(const IopCounter& c)
	{
		// Whole ticks; the caller decides whether the remainder is kept. A rate of 0 would divide
		// by zero.
		return static_cast<std::uint32_t>((iopRegs.cycle - c.startCycle) / c.rate);
	}

	// A pulse (repeat without toggle) lasts until the next count update.
	void EndPulse(IopCounter& c)
	{
		// The request bit is active low, so setting it ends the pulse. With toggle the level has
		// to last until the next event flips it.
		if (c.repeatLatch == 1 && c.toggleLatch == 0)
			c.mode |= IOP_COUNTER_IRQ_REQUEST;
	}

	void RaiseCounterInterrupt(const IopCounter& c)
	{
		IopHwWrite32(IOP_I_STAT, IopHwRead32(IOP_I_STAT) | c.interrupt);
		TestIopInterrupts();
	}

	// The interrupt rule of a target or overflow event whose enable bit is set.
	void CounterEvent(IopCounter& c, std::uint32_t reached_bit)
	{
		std::uint32_t change;
		// A set request bit means the line is idle. Repeat without toggle pulls it low and can
		// fire again once EndPulse has lifted it; repeat with toggle flips it at each event, so
		// every second event fires; a one-shot fires while its reached bit is still clear.
		if (c.mode & IOP_COUNTER_IRQ_REQUEST)
		{
			if ((c.mode & reached_bit) == 0 || c.repeatLatch != 0)
				RaiseCounterInterrupt(c);
			change = c.repeatLatch | c.toggleLatch;
		}
		else
		{
			change = c.repeatLatch;
		}
		if (change == 0)
			return;
		if (c.toggleLatch)
			c.mode ^= IOP_COUNTER_IRQ_REQUEST;
		else
			c.mode &= ~IOP_COUNTER_IRQ_REQUEST;
	}

	void TestOverflowAndTarget(std::uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		const std::uint64_t cap = Cap(n);
		if (c.count > cap)
		{
			// CounterEvent looks at the reached bit as it was before this event, so the bit is set
			// after the call.
			if (c.mode & IOP_COUNTER_IRQ_ON_OVERFLOW)
				CounterEvent(c, IOP_COUNTER_OVERFLOW_REACHED);
			c.mode |= IOP_COUNTER_OVERFLOW_REACHED;
			// A 16-bit count of 0x10005 goes on from 5. Masking the target drops its future bit,
			// so it can match again in the new round.
			c.count -= cap + 1;
			c.target &= cap;
			if (c.count < c.target)
				return;
		}
		if (c.count >= c.target)
		{
			if (c.mode & IOP_COUNTER_IRQ_ON_TARGET)
				CounterEvent(c, IOP_COUNTER_TARGET_REACHED);
			c.mode |= IOP_COUNTER_TARGET_REACHED;
			// Subtracting keeps the ticks past the target: count 105 with target 100 goes on from
			// 5. Without the reset the target is moved out of reach, or it would fire again at
			// each test until the overflow.
			if (c.mode & IOP_COUNTER_RESET_ON_TARGET)
				c.count -= c.target;
			else
				c.target |= IOP_COUNTER_TARGET_IN_FUTURE;
		}
	}

	std::uint32_t GateMode(const IopCounter& c)
	{
		return (c.mode >> IOP_COUNTER_GATE_MODE_SHIFT) & 3;
	}

	// The gate edges of counters 0 (horizontal blank), 1 and 3 (vertical blank), run before the
	// blank's flag changes.
	void GateBegins(std::uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		if ((c.mode & IOP_COUNTER_GATE) == 0)
			return;
		switch (GateMode(c))
		{
			case 0:
				EndPulse(c);
				// The counter pauses for the blank. The ticks up to now are added while the flag
				// is still clear, because CountsWithTime refuses once it is set.
				if (CountsWithTime(n))
					c.count += ElapsedTicks(c);
				c.count &= Cap(n);
				c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
				break;
			case 2:
				EndPulse(c);
				// Gate mode 2 counts inside the blank, from 0 each time; the first blank also
				// releases the stop set by WriteMode.
				c.count = 0;
				c.mode &= ~IOP_COUNTER_STOPPED;
				c.target &= ~IOP_COUNTER_TARGET_IN_FUTURE;
				c.startCycle = iopRegs.cycle;
				break;
			default:
				break;
		}
	}

	void GateEnds(std::uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		if ((c.mode & IOP_COUNTER_GATE) == 0)
			return;
		switch (GateMode(c))
		{
			case 0:
				// Restarting the measurement here leaves the time spent in the blank uncounted.
				c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
				break;
			case 1:
			case 2:
				EndPulse(c);
				// startCycle moves by whole ticks, so a part of a tick outlives the reset of the
				// count; a stopped counter has none to keep.
				if (c.mode & IOP_COUNTER_STOPPED)
					c.startCycle = iopRegs.cycle;
				else if (CountsWithTime(n))
					c.startCycle += static_cast<std::uint64_t>(ElapsedTicks(c)) * c.rate;
				c.count = 0;
				c.target &= ~IOP_COUNTER_TARGET_IN_FUTURE;
				break;
			case 3:
				// Gate mode 3 waits for the end of one blank and then runs freely, since
				// GateAllows does not hold it back.
				if (c.mode & IOP_COUNTER_STOPPED)
				{
					c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
					c.mode &= ~IOP_COUNTER_STOPPED;
				}
				break;
		}
	}

	// Lowers the counter event to c' cycles after nextCounterStart when that is sooner.
	void ConsiderEventIn(const IopCounter& c, std::uint64_t cycles)
	{
		const std::uint32_t counted = static_cast<std::uint32_t>(iopRegs.cycle) - static_cast<std::uint32_t>(c.startCycle);
		// Turns a distance from startCycle into one from nextCounterStart. With startCycle 1000,
		// the cycle at 1005, nextCounterStart 900 and 80 cycles to go, due is 80 - 5 + 105 = 180,
		// which is cycle 1080. An event already passed wraps to a negative value after the cast.
		const std::int64_t due = static_cast<std::int64_t>(cycles - counted + (iopRegs.cycle - nextCounterStart));
		if (due >= nextCounterDelta)
			return;
		// The upper side needs no clamp, as due is below the old 32-bit delta here.
		nextCounterDelta = static_cast<std::int32_t>(std::max<std::int64_t>(due, std::numeric_limits<std::int32_t>::min()));
		ScheduleIopNextEventAt(nextCounterStart, nextCounterDelta);
	}

	void WriteCount(std::uint32_t n, std::uint64_t value)
	{
		IopCounter& c = iopCounters[n];
		// Moves startCycle up to the last whole tick; otherwise time from before the write would
		// later be added to the new value.
		UpdateIopCounterCount(n);
		c.count = value;
		const std::uint64_t target = c.target & Cap(n);
		// Writing a count of 0x200 over a target of 0x100 puts the match after the next overflow.
		// A target equal to the count stays live here, unlike in WriteTarget.
		c.target = target < c.count ? target | IOP_COUNTER_TARGET_IN_FUTURE : target;
		IopCounterCyclesToEvent(n);
	}

	void WriteTarget(std::uint32_t n, std::uint64_t value)
	{
		IopCounter& c = iopCounters[n];
		c.target = value;
		UpdateIopCounterCount(n);
		// Compared after the update, so with the count as of now: a target at or below it has to
		// wait for the overflow.
		if (c.target <= c.count)
			c.target |= IOP_COUNTER_TARGET_IN_FUTURE;
		IopCounterCyclesToEvent(n);
	}

	std::uint32_t RateOf(std::uint32_t n, std::uint32_t mode)
	{
		// The clock-source bit has no effect on counters 2, 4 and 5.
		const bool source = (mode & IOP_COUNTER_CLOCK_SOURCE) != 0;
		switch (n)
		{
			case 0:
				if (!source)
					return 1;
				Logging::InfoWarningPrintf("PSX Pixel clock set to time 0, sync may be incorrect");
				return IOP_COUNTER_PIXEL_RATE;
			case 1:
			case 3:
				return source ? IOP_COUNTER_HBLANK_RATE : 1;
			case 2:
				return (mode & IOP_COUNTER2_DIVIDE_8) ? 8 : 1;
			default:
				return PRESCALER_RATES[(mode >> IOP_COUNTER_PRESCALE_SHIFT) & 3];
		}
	}

	void WriteMode(std::uint32_t n, std::uint32_t value)
	{
		IopCounter& c = iopCounters[n];
		const std::uint32_t old = c.mode;
		const std::uint8_t repeat = (value & IOP_COUNTER_IRQ_REPEAT) ? 1 : 0;
		const std::uint8_t toggle = (value & IOP_COUNTER_IRQ_TOGGLE) ? 1 : 0;
		// The writable mask leaves out bits 10-12 and 15, so a guest value can set neither the
		// status bits nor the stopped bit.
		c.mode = (value & MODE_WRITABLE) | (old & MODE_STATUS_BITS);
		// An event already reached with its interrupt enabled keeps the latches it fired with.
		if ((old & MODE_REACHED) == 0 || (old & MODE_IRQ_ENABLES) == 0)
		{
			c.mode = (value & MODE_WRITABLE) | IOP_COUNTER_IRQ_REQUEST;
			c.repeatLatch = repeat;
			c.toggleLatch = toggle;
		}
		if (repeat != c.repeatLatch || toggle != c.toggleLatch)
		{
			Logging::InfoWarningPrintf("Write to psxCounter[%d] mode old repeat %d new %d old toggle %d new %d", n,
				c.repeatLatch, repeat, c.toggleLatch, toggle);
		}
		c.rate = RateOf(n, c.mode);
		// Gate modes 2 and 3 begin stopped; GateBegins or GateEnds releases them at the edge they
		// wait for.
		if ((n == 0 || n == 1 || n == 3) && (c.mode & IOP_COUNTER_GATE) && (c.mode & GATE_MODE_HIGH))
			c.mode |= IOP_COUNTER_STOPPED;
		c.count = 0;
		c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
		// The count restarts at 0, so a target marked as passed lies ahead again and loses its
		// future bit.
		c.target &= Cap(n);
		IopCounterCyclesToEvent(n);
	}

	// The counter whose registers hold the address, or IOP_COUNTERS.
	std::uint32_t CounterAt(std::uint32_t address)
	{
		// Drops the segment bits, so 0xbf801494 becomes 0x1f801494 and selects counter 3 + 1 = 4.
		const std::uint32_t physical = address & 0x1fffffff;
		if (physical >= COUNTERS_LOW_BASE && physical < COUNTERS_LOW_BASE + 0x30)
			return (physical - COUNTERS_LOW_BASE) >> 4;
		if (physical >= COUNTERS_HIGH_BASE && physical < COUNTERS_HIGH_BASE + 0x30)
			return 3 + ((physical - COUNTERS_HIGH_BASE) >> 4);
		return IOP_COUNTERS;
	}

	void CommitLoaded(const IopCounter (&table)[IOP_COUNTER_ENTRIES], std::int32_t delta, std::uint64_t start,
		std::uint8_t hblank, std::uint8_t vblank)
	{
		std::memcpy(iopCounters, table, sizeof(iopCounters));
		nextCounterDelta = delta;
		nextCounterStart = start;
		hblankActive = hblank;
		vblankActive = vblank;
	}
} // namespace

void ResetIopCounters()
{
	std::memset(iopCounters, 0, sizeof(iopCounters));
	for (std::uint32_t n = 0; n < IOP_COUNTERS; n++)
	{
		iopCounters[n].rate = 1;
		iopCounters[n].mode = RESET_MODE;
		// Keeps the target from matching until a target or mode write, or an overflow, clears the
		// mark.
		iopCounters[n].target = IOP_COUNTER_TARGET_IN_FUTURE;
		iopCounters[n].interrupt = INTERRUPTS[n];
	}
	IopCounter& spu2 = iopCounters[IOP_COUNTER_SPU2_TICK];
	spu2.rate = IOP_SPU2_TICK_CYCLES;
	spu2.deltaCycles = IOP_SPU2_TICK_CYCLES;
	spu2.mode = IOP_COUNTER_RESET_ON_TARGET;
	IopCounter& usb = iopCounters[IOP_COUNTER_USB_TICK];
	usb.rate = IopClockHz / 1000;
	usb.deltaCycles = static_cast<std::int32_t>(usb.rate);
	usb.mode = IOP_COUNTER_RESET_ON_TARGET;
	for (IopCounter& c : iopCounters)
		c.startCycle = iopRegs.cycle;
	nextCounterDelta = 1;
	nextCounterStart = iopRegs.cycle;
}

void UpdateIopCounterCount(std::uint32_t n)
{
	IopCounter& c = iopCounters[n];
	EndPulse(c);
	if (CountsWithTime(n))
	{
		const std::uint32_t ticks = ElapsedTicks(c);
		if (ticks != 0)
		{
			c.count += ticks;
			// Advances by the ticks just counted and not to the current cycle, so that fractions
			// add up: at rate 8, start 1000 and cycle 1021 give 2 ticks and a new start of 1016,
			// with 5 cycles carried over.
			c.startCycle = AlignToRate(c.startCycle + static_cast<std::uint32_t>(c.rate * ticks), c.rate);
		}
		return;
	}
	if ((c.mode & 7) == COUNT_RESET_GATE)
		c.count = 0;
	// While the counter is not counting by time, the start follows the clock, so the idle stretch
	// is not counted when it resumes.
	c.startCycle = iopRegs.cycle;
}

void UpdateIopCounters()
{
	// Begins at the far limit because the steps below mostly lower it; its base moves to the
	// current cycle with it.
	nextCounterDelta = std::numeric_limits<std::int32_t>::max();
	nextCounterStart = iopRegs.cycle;

	for (std::uint32_t n = 0; n < IOP_COUNTERS; n++)
	{
		UpdateIopCounterCount(n);
		// Counters fed by blanks are tested in IopCountersHblankTick, where their count changes.
		if (iopCounters[n].rate != IOP_COUNTER_HBLANK_RATE && GateAllows(n))
			TestOverflowAndTarget(n);
	}

	// The SPU2 tick stays on a 768-cycle grid measured from the SPU2's last sync.
	IopCounter& spu2 = iopCounters[IOP_COUNTER_SPU2_TICK];
	// With the last sync at 1000 and the cycle at 2600, the remainder of 1600 by 768 is 64, so the
	// start becomes 2536, two whole periods after the sync.
	spu2.startCycle = iopRegs.cycle - ((iopRegs.cycle - Spu2LastSyncCycle) % IOP_SPU2_TICK_CYCLES);
	// Restored before the sync, so that a shorter delta from the previous run does not persist.
	spu2.deltaCycles = static_cast<std::int32_t>(spu2.rate);
	Spu2SyncToIopCycle();
	// The sync may have asked for an earlier event, for a DMA chunk that completes sooner.
	nextCounterDelta = std::min(nextCounterDelta, spu2.deltaCycles);

	Dev9RunAsyncWork(1);

	IopCounter& usb = iopCounters[IOP_COUNTER_USB_TICK];
	const std::uint32_t elapsed = static_cast<std::uint32_t>(iopRegs.cycle - usb.startCycle);
	std::int64_t candidate = static_cast<std::int64_t>(usb.deltaCycles) - elapsed;
	if (candidate <= 0)
	{
		UsbAdvance(elapsed);
		// Moves the start by whole periods: with a rate of 1000 and 1050 cycles elapsed it
		// advances by 1000, and 50 stay counted towards the next tick.
		usb.startCycle += elapsed - elapsed % usb.rate;
		candidate = usb.deltaCycles;
		usb.deltaCycles = static_cast<std::int32_t>(usb.rate);
	}
	nextCounterDelta = static_cast<std::int32_t>(std::min<std::int64_t>(nextCounterDelta, candidate));

	// Comes last because the distances depend on the counts, targets and nextCounterStart settled
	// above.
	for (std::uint32_t n = 0; n < IOP_COUNTERS; n++)
		IopCounterCyclesToEvent(n);
}

void IopCounterCyclesToEvent(std::uint32_t n)
{
	const IopCounter& c = iopCounters[n];
	if (c.rate == IOP_COUNTER_HBLANK_RATE || !GateAllows(n))
		return;
	const std::uint64_t cap = Cap(n);
	// A target with its future bit set is larger than the counts reached here, so the second test
	// finds live targets that have been passed. It also keeps the subtractions below from
	// wrapping.
	if (c.count > cap + 1 || c.count > c.target)
	{
		nextCounterDelta = OVERDUE_DELTA;
		return;
	}
	// A 16-bit count of 0xfff0 at rate 8 is 16 ticks from the wrap, hence 128 cycles from
	// startCycle.
	ConsiderEventIn(c, (cap + 1 - c.count) * c.rate);
	if ((c.target & IOP_COUNTER_TARGET_IN_FUTURE) == 0)
		ConsiderEventIn(c, (c.target - c.count) * c.rate);
}

std::uint16_t ReadIopCounterCount16(std::uint32_t n)
{
	UpdateIopCounterCount(n);
	// The cast wraps a count whose overflow has not been tested yet: 0x10005 reads as 5.
	return static_cast<std::uint16_t>(iopCounters[n].count);
}

std::uint32_t ReadIopCounterCount32(std::uint32_t n)
{
	UpdateIopCounterCount(n);
	return static_cast<std::uint32_t>(iopCounters[n].count);
}

void WriteIopCounterCount16(std::uint32_t n, std::uint32_t value)
{
	WriteCount(n, value & 0xffff);
}

void WriteIopCounterCount32(std::uint32_t n, std::uint32_t value)
{
	WriteCount(n, value);
}

void WriteIopCounterMode16(std::uint32_t n, std::uint32_t value)
{
	WriteMode(n, value & 0xffff);
}

void WriteIopCounterMode32(std::uint32_t n, std::uint32_t value)
{
	WriteMode(n, value);
}

void WriteIopCounterTarget16(std::uint32_t n, std::uint32_t value)
{
	WriteTarget(n, value & 0xffff);
}

void WriteIopCounterTarget32(std::uint32_t n, std::uint32_t value)
{
	WriteTarget(n, value);
}

void ResetIopCounterFlags(std::uint32_t n)
{
	IopCounter& c = iopCounters[n];
	// With the reached bits clear, a one-shot interrupt can fire again.
	c.mode = (c.mode & ~MODE_REACHED) | IOP_COUNTER_IRQ_REQUEST;
	c.repeatLatch = (c.mode & IOP_COUNTER_IRQ_REPEAT) ? 1 : 0;
	c.toggleLatch = (c.mode & IOP_COUNTER_IRQ_TOGGLE) ? 1 : 0;
}

bool IopCounterRead(std::uint32_t address, std::uint32_t size, std::uint32_t& value)
{
	const std::uint32_t n = CounterAt(address);
	if (n >= IOP_COUNTERS)
		return false;
	const IopCounter& c = iopCounters[n];
	const std::uint32_t width_mask = size == 16 ? 0xffff : 0xffffffff;
	switch (address & 0xf)
	{
		case REG_COUNT:
			value = (IsWide(n) ? ReadIopCounterCount32(n) : ReadIopCounterCount16(n)) & width_mask;
			return true;
		case REG_COUNT_HIGH:
			if (!IsWide(n) || size != 16)
				return false;
			value = ReadIopCounterCount32(n) >> 16;
			return true;
		case REG_MODE:
			// Taken before the reset, so the guest still sees the reached bits that this read
			// clears.
			value = c.mode & width_mask;
			ResetIopCounterFlags(n);
			return true;
		case REG_TARGET:
			// The cast drops bit 36, so the guest does not see the future mark.
			value = static_cast<std::uint32_t>(c.target) & width_mask;
			return true;
		case REG_TARGET_HIGH:
			if (!IsWide(n) || size != 16)
				return false;
			value = static_cast<std::uint32_t>(c.target) >> 16;
			return true;
		default:
			return false;
	}
}

bool IopCounterWrite(std::uint32_t address, std::uint32_t value, std::uint32_t)
{
	const std::uint32_t n = CounterAt(address);
	if (n >= IOP_COUNTERS)
		return false;
	const bool wide = IsWide(n);
	switch (address & 0xf)
	{
		case REG_COUNT:
			wide ? WriteIopCounterCount32(n, value) : WriteIopCounterCount16(n, value);
			return true;
		case REG_MODE:
			wide ? WriteIopCounterMode32(n, value) : WriteIopCounterMode16(n, value);
			return true;
		case REG_TARGET:
			wide ? WriteIopCounterTarget32(n, value) : WriteIopCounterTarget16(n, value);
			return true;
		// The high halves of the 32-bit counters take the value shifted into place.
		case REG_COUNT_HIGH:
			if (!wide)
				return false;
			WriteIopCounterCount32(n, value << 16);
			return true;
		case REG_TARGET_HIGH:
			if (!wide)
				return false;
			WriteIopCounterTarget32(n, value << 16);
			return true;
		default:
			return false;
	}
}

void IopCountersHblankTick()
{
	for (const std::uint32_t n : {1u, 3u})
	{
		// These two are stepped by one per blank and tested at once, since the cycle-driven update
		// passes them over.
		if (iopCounters[n].rate == IOP_COUNTER_HBLANK_RATE && GateAllows(n))
		{
			iopCounters[n].count++;
			TestOverflowAndTarget(n);
		}
	}
	GateBegins(0);
	hblankActive = 1;
	// Needs the new flag, because GateAllows decides from it whether counter 0 has an event to
	// schedule.
	IopCounterCyclesToEvent(0);
}

void IopCounter0HblankGate()
{
	GateEnds(0);
	hblankActive = 0;
	IopCounterCyclesToEvent(0);
}

void IopCountersVblankStart()
{
	CdvdVsyncUpdate();
	RaiseIopInterrupt(IOP_IRQ_VBLANK_START);
	GateBegins(1);
	GateBegins(3);
	vblankActive = 1;
	IopCounterCyclesToEvent(1);
	IopCounterCyclesToEvent(3);
}

void IopCountersVblankEnd()
{
	RaiseIopInterrupt(IOP_IRQ_VBLANK_END);
	GateEnds(1);
	GateEnds(3);
	vblankActive = 0;
	IopCounterCyclesToEvent(1);
	IopCounterCyclesToEvent(3);
}

bool FreezeIopCounters(SaveStateBase& state)
{
	if (!state.MatchSectionTag("iopCounters"))
		return false;

	// Loaded into copies first, so that a damaged section changes nothing.
	IopCounter table[IOP_COUNTER_ENTRIES];
	// The copies start from the live values, so the same Freeze calls serve saving and loading.
	std::memcpy(table, iopCounters, sizeof(table));
	std::int32_t delta = nextCounterDelta;
	std::uint64_t start = nextCounterStart;
	std::uint8_t hblank = hblankActive;
	std::uint8_t vblank = vblankActive;
	state.FreezeMem(table, sizeof(table));
	state.Freeze(delta);
	state.Freeze(start);
	state.Freeze(hblank);
	state.Freeze(vblank);
	if (state.HasError())
		return false;
	if (state.IsSaving())
		return true;

	// Every count update divides by its counter's rate.
	if (std::any_of(std::begin(table), std::end(table), [](const IopCounter& c) { return c.rate == 0; }))
	{
		Logging::InfoErrorPrintf("IOP counters: a saved counter has a rate of 0; the state is damaged");
		return false;
	}
	CommitLoaded(table, delta, start, hblank, vblank);
	// Brings the loaded counts up to the current cycle and works out the next event from them.
	UpdateIopCounters();
	return true;
}
