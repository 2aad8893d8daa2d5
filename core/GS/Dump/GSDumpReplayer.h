#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class Error;
class GSDumpFile;
struct GSPrivilegedRegisters;

// Replays a GS dump as if it were the running game: each step hands the next recorded packet to
// the GS, and each recorded vertical sync paces to the target frame rate and does the machine's
// vertical-sync work. It can loop the whole dump or a frame range a number of times, shows its
// position on screen and sums the hardware renderer's counters for a summary at the end.
//
// Where the packets go and what a vertical sync does belong to whoever runs the replay: the
// Machine table. The replayer itself knows only the dump, its position and its pacing.
//
// Usage: SetMachine, Load, then the optional SetRepeatCount and LimitFrames, Reset, and Execute
// (or ReplayPacket step by step); StopReplay at the end. Everything runs on one thread, except
// DrawOverlay and AccumulateStats, which the renderer calls on the GS thread, and IsUnattended.
namespace GSDumpReplayer
{
	// Transfer path bytes as the dump writers record them.
	namespace PathByte
	{
		inline constexpr std::uint8_t Path1Block = 0;
		inline constexpr std::uint8_t Path2 = 1;
		inline constexpr std::uint8_t Path3 = 2;
		inline constexpr std::uint8_t Queued = 3;
	} // namespace PathByte

	// A PATH1 transfer comes from the 16 KB VU1 data memory, so none can be longer.
	inline constexpr std::uint32_t Path1BlockSize = 16384;

	// What the replayer does through whoever runs it. Empty entries do nothing (or answer their
	// neutral value); an empty clock is the monotonic clock.
	struct Machine
	{
		// Transfer bytes for a path byte 0-3 (PathByte). A PATH1 block is at most Path1BlockSize.
		std::function<void(std::uint8_t path, std::span<const std::uint8_t> data)> transfer;
		// The dump's registers (at most 8192 bytes) into the privileged register block.
		std::function<void(std::span<const std::uint8_t> registers)> writeRegisters;
		// The dump's GS state into the GS; 0 on success.
		std::function<int(std::span<const std::uint8_t> state)> loadState;
		// A vertical sync with the packet's field, and whether a registers packet came since the
		// last one.
		std::function<void(std::uint8_t field, bool registersWritten)> verticalSync;
		// Reads quadwords of the GS's download FIFO into the buffer, which holds qwords * 16 bytes.
		std::function<void(std::uint8_t* destination, std::uint32_t qwords)> readFifo;
		// The machine's own work at each vertical sync; true when its execution was interrupted
		// and the replay should stop running.
		std::function<bool()> perVSyncWork;
		// Lets the host handle its messages, once per vertical sync.
		std::function<void()> pumpMessages;
		// The loop count reached 0: the machine should stop.
		std::function<void()> requestStop;
		// Speed to pace at, as a multiple of 60 frames per second; 0 (or empty) does not pace.
		std::function<float()> targetSpeed;
		// The game list's serial for a CRC, for dumps that carry none.
		std::function<std::string(std::uint32_t crc)> serialForCrc;
		// Load and StopReplay: the machine takes the replayer as its processor, or lets go of it.
		std::function<void()> installProviders;
		std::function<void()> clearProviders;

		// The pacing clock: counter value, ticks per second, a sleep and one spin-wait hint.
		std::function<std::uint64_t()> counterNow;
		std::function<std::uint64_t()> counterFrequency;
		std::function<void(std::uint32_t milliseconds)> sleepMilliseconds;
		std::function<void()> spinPause;
	};

	// The table the next Load and every step use. Not while a replay executes.
	void SetMachine(Machine machine);

	// The GS front on the calling thread: transfers by path byte into GSTransferPath1Block (the
	// packet's bytes at the end of a 16 KB block), GSTransferPath2Data, GSTransferPath3Data and
	// GSTransferQueuedData; registers into the block the GS was opened with; the state through
	// GSFreezeState; vertical syncs through GSVerticalSync; FIFO reads through
	// GSTransferLocalToHost. It does not pace (no target speed) and has no processors to install.
	Machine DirectMachine(GSPrivilegedRegisters& registers);

	// Reads and parses the dump (by its extension), replacing any loaded before; installs the
	// replayer as the machine's processor and repeats forever until told otherwise. A dump that
	// cannot be read, or holds no packets, leaves none loaded and stores why.
	bool Load(const std::string& path, Error* error);
	// The same for a dump already read (GSDumpFile::ParseAll); name is its file's, for messages.
	bool Load(std::unique_ptr<GSDumpFile> dump, std::string_view name, Error* error);
	// Prints the statistics, lets go of the machine and drops the dump.
	void StopReplay();
	bool IsActive();
	// Whether screenshots should go unannounced: never.
	bool IsUnattended();

	// The number of passes (the "DumpReplayLoopCount" option): 0 repeats forever, n plays n passes.
	void SetRepeatCount(std::int32_t count);
	// Passes left after the current one: -1 forever, 0 stops at the end of this pass.
	std::int32_t RepeatCount();
	// Loops frames first to last (counted in vertical syncs from the start of a pass) once the
	// replay reaches last; only when last is above first.
	void LimitFrames(bool enabled, std::int32_t first, std::int32_t last);
	// Vertical syncs since the start of the current pass.
	std::uint32_t ReplayedFrames();
	// The packet the next step handles, and how many there are.
	std::uint32_t CurrentPacket();
	std::uint32_t PacketCount();

	// The dump's serial, or the game list's for its CRC when it has none.
	std::string DumpSerial();
	std::uint32_t DumpCRC();

	// The position lines over the presented frame ("Dump Frame", "Packet Number").
	void DrawOverlay();
	// Adds the renderer's counters of the presented frame to the totals (hardware renderers).
	void AccumulateStats();
	// The totals and per-frame averages as "@HWSTAT@" lines, then the performance summary.
	void PrintHardwareStats();

	// Back to the start: the state is loaded again at the next step, statistics cleared. The
	// repeat count and the frame range stay.
	void Reset();
	// Handles the current packet and moves to the next.
	void ReplayPacket();
	// Steps until ExitExecution, the machine's interruption or the last pass ends it.
	void Execute();
	void ExitExecution();
} // namespace GSDumpReplayer
