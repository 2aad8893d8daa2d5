/*
 * Steps through a parsed GS dump one packet at a time and passes each packet's bytes to the
 * callbacks of the machine table. One static state object, shared by the replay functions, holds
 * the dump, the position, the loop bounds, the pacing times and the statistics. Load fills in the
 * dump, Reset marks its GS state for loading, and Execute calls ReplayPacket until the running
 * flag drops. ReplayPacket dispatches on the packet id, then Advance picks the next index and
 * wraps it at the end of the dump or of the loop. Vertical sync packets drive what happens once
 * per frame: the frame number, the pacing, the machine's work and the search for the loop bounds.
 */
#include "core/GS/Dump/GSDumpReplayer.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/GSPerfCounters.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/VMManager/PerfMetrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
	using PacketType = GSDumpFormat::PacketType;

	// The counters the statistics sum, in the order of GSPerfCounters.
	constexpr GSPerfCounters::Counter kSummedCounters[] = {
		GSPerfCounters::Draw,
		GSPerfCounters::DrawCalls,
		GSPerfCounters::Readbacks,
		GSPerfCounters::TextureCopies,
		GSPerfCounters::TextureUploads,
		GSPerfCounters::Barriers,
		GSPerfCounters::RenderPasses,
		GSPerfCounters::TextureCopiesROV,
		GSPerfCounters::DrawCallsROV,
		GSPerfCounters::BarriersROV,
	};

	// A FIFO read cannot ask for more than the GS's whole local memory.
	constexpr std::uint64_t kLocalMemoryBytes = 4 * 1024 * 1024;

	struct Totals
	{
		// Indexed by the counter's own value, not by its place in kSummedCounters.
		std::uint64_t counts[GSPerfCounters::CounterCount] = {};
	};

	struct ReplayerState
	{
		GSDumpReplayer::Machine machine;
		std::unique_ptr<GSDumpFile> dump;
		// Set by Reset and cleared by LoadPendingState, so the state is loaded at the first step
		// after a reset and not again when the replay loops.
		bool stateLoadPending = false;
		bool registersWritten = false;

		// The overlay reads these on the GS thread.
		std::atomic<std::uint32_t> currentPacket{0};
		std::atomic<std::uint32_t> frameNumber{0};
		std::atomic<std::uint32_t> packetCount{0};
		std::atomic<std::int32_t> loopCount{-1};

		bool frameRangeEnabled = false;
		std::uint32_t firstFrame = 0;
		std::uint32_t lastFrame = 0;

		// Once true, the bounds below stay fixed until Reset. HandleVSync sets it for a frame
		// range, Advance for the whole dump.
		bool packetLoopActive = false;
		std::uint32_t loopStart = 0;
		// The last packet of a frame range, inclusive, or the packet count when the whole dump
		// loops, which no index exceeds.
		std::uint32_t loopEnd = 0;

		// Execute tests this between packets, so a packet in progress is finished before the
		// replay stops.
		std::atomic<bool> running{false};
		std::uint64_t ticksPerFrame = 0;
		// Counter value the next vertical sync waits for. Execute starts it at the current time,
		// so the first frame does not wait.
		std::uint64_t nextFrameTime = 0;

		Totals totals;
		GSPerfCounters previous;
		std::uint64_t frames = 0;
		// Frames that added draws or uploads, plus the first one. The averages divide by this and
		// not by frames.
		std::uint64_t activeFrames = 0;
	};

	ReplayerState& State()
	{
		static ReplayerState state;
		return state;
	}

	std::uint64_t CounterNow()
	{
		const auto& m = State().machine;
		return m.counterNow ? m.counterNow() : SystemInfo::CounterNow();
	}

	std::uint64_t CounterFrequency()
	{
		const auto& m = State().machine;
		// The frequency has to belong to the same clock as CounterNow, so a table that sets one of
		// the two entries should set both.
		return m.counterFrequency ? m.counterFrequency() : SystemInfo::CounterFrequency();
	}

	void SleepMilliseconds(std::uint32_t milliseconds)
	{
		const auto& m = State().machine;
		if (m.sleepMilliseconds)
			m.sleepMilliseconds(milliseconds);
		else
			Threading::SleepMilliseconds(milliseconds);
	}

	void SpinPause()
	{
		const auto& m = State().machine;
		if (m.spinPause)
			m.spinPause();
		else
			Threading::PauseOnce();
	}

	// Waits for the next frame's time at the target speed: a sleep while more than a millisecond
	// beyond the next millisecond remains, then a spin up to the exact tick.
	void PaceFrame()
	{
		ReplayerState& s = State();
		const float speed = s.machine.targetSpeed ? s.machine.targetSpeed() : 0.0f;
		// A speed of 1.0 gives 60 frames per second and 0.5 gives 30; 0.01 gives 0.6, which fails
		// the test below and turns pacing off. A NaN fails the comparisons and gives 0 as well.
		const double product = static_cast<double>(speed) * 60.0;
		// Truncated, as a rate; a negative or absurd speed cannot pace.
		const std::uint64_t framesPerSecond =
			(product >= 1.0 && product < 1e9) ? static_cast<std::uint64_t>(product) : 0;
		if (framesPerSecond == 0)
		{
			s.ticksPerFrame = 0;
			return;
		}
		const std::uint64_t frequency = CounterFrequency();
		// Adding half the divisor rounds to the nearest tick: at 10,000,000 ticks per second and
		// 60 frames, 10,000,030 / 60 gives 166,667.
		s.ticksPerFrame = (frequency + framesPerSecond / 2) / framesPerSecond;
		if (s.ticksPerFrame < 1)
			return;

		const std::uint64_t perMillisecond = frequency / 1000;
		const std::uint64_t now = CounterNow();
		// Compared before subtracting: a frame time already behind would wrap around to a sleep
		// of ages.
		const std::uint64_t soon = now + perMillisecond;
		// A clock below 1000 ticks per second gives 0 ticks per millisecond; it skips the sleep,
		// whose length is divided by that number, and only spins.
		if (perMillisecond > 0 && s.nextFrameTime > soon && s.nextFrameTime - soon > perMillisecond)
		{
			// With 10,000 ticks per millisecond and 100,000 ticks to go, soon takes off one
			// millisecond and the sleep lasts 90,000 / 10,000 = 9 ms. The spin covers the rest,
			// since a sleep can overrun.
			const std::uint64_t milliseconds = (s.nextFrameTime - soon) / perMillisecond;
			SleepMilliseconds(static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<std::uint32_t>::max())));
		}
		std::uint64_t after = CounterNow();
		while (after < s.nextFrameTime)
		{
			SpinPause();
			after = CounterNow();
		}
		// Moving the deadline by one period, not from the time of waking, keeps small delays from
		// adding up. When that deadline has already passed, the current time replaces it, so a
		// long stall is not made up by a run of unpaced frames.
		s.nextFrameTime = std::max(s.nextFrameTime + s.ticksPerFrame, after);
	}

	void LoadPendingState()
	{
		ReplayerState& s = State();
		const std::span<const std::uint8_t> registers = s.dump->GetRegisters();
		if (s.machine.writeRegisters)
			s.machine.writeRegisters(registers.first(std::min<std::size_t>(registers.size(), GSDumpFormat::kRegistersSize)));
		const int result = s.machine.loadState ? s.machine.loadState(s.dump->GetState()) : 0;
		// The pending flag is cleared after a failure too, so the replay goes on and the load is
		// not tried again at each packet.
		if (result != 0)
			Host::ReportErrorAsync("GSDumpReplayer", "Failed to load GS state.");
		s.stateLoadPending = false;
		PerfMetrics::BeginStatsCapture(0xFFFFFFFFu);
	}

	void HandleTransfer(const GSDumpPacket& packet)
	{
		ReplayerState& s = State();
		// Whatever the file claims, a packet's bytes are the ones the reader holds for it.
		const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.length));
		switch (packet.path)
		{
			case GSDumpReplayer::PathByte::Path1Block:
				// The machine is promised at most Path1BlockSize bytes on this path, so a longer
				// packet is dropped whole rather than cut.
				if (packet.length > GSDumpReplayer::Path1BlockSize)
				{
					Logging::InfoErrorPrintf("GSDumpReplayer: Path1Old transfer exceeds 16KB buffer. Skipping transfer");
					return;
				}
				break;
			case GSDumpReplayer::PathByte::Path2:
			case GSDumpReplayer::PathByte::Path3:
			case GSDumpReplayer::PathByte::Queued:
				break;
			default:
				return;
		}
		if (s.machine.transfer)
			s.machine.transfer(packet.path, data);
	}

	void HandleVSync(const GSDumpPacket& packet)
	{
		ReplayerState& s = State();
		// Only the replay thread writes the number, so a separate load and store loses no count;
		// the atomic is there for the overlay's reads.
		const std::uint32_t frame = s.frameNumber.load(std::memory_order_relaxed) + 1;
		s.frameNumber.store(frame, std::memory_order_relaxed);
		PaceFrame();
		// A packet without a payload counts as field 0.
		if (s.machine.verticalSync)
			s.machine.verticalSync(packet.length > 0 ? packet.data[0] : 0, s.registersWritten);
		s.registersWritten = false;
		// There is no early return: the rest of this sync and Advance still run, so a later
		// Execute goes on with the next packet instead of repeating this one.
		if (s.machine.perVSyncWork && s.machine.perVSyncWork())
			s.running = false;
		if (s.machine.pumpMessages)
			s.machine.pumpMessages();

		// A range whose last frame is not above its first never loops: the whole dump does, so its
		// start is not taken either.
		if (s.frameRangeEnabled && !s.packetLoopActive && s.lastFrame > s.firstFrame)
		{
			const std::uint32_t current = s.currentPacket.load(std::memory_order_relaxed);
			if (frame == s.firstFrame)
			{
				// The loop begins after this sync's packet. For frames 2 to 5 with their syncs at
				// packets 10 and 40, it covers packets 11 to 40, and Advance puts the frame number
				// back to 2 so that the next sync counts 3 again. A first frame of 0 is never met
				// here, which leaves the start at packet 0.
				s.loopStart = current + 1;
			}
			else if (frame >= s.lastFrame)
			{
				s.loopEnd = current;
				s.packetLoopActive = true;
			}
		}
	}

	void HandleReadFifo(const GSDumpPacket& packet)
	{
		ReplayerState& s = State();
		if (packet.length < sizeof(std::uint32_t))
			return;
		std::uint32_t qwords;
		// Copied, because the packet's bytes need not be aligned for a 32-bit read.
		std::memcpy(&qwords, packet.data, sizeof(qwords));
		// The count comes from the file: a read larger than the GS's memory is refused before
		// anything is allocated for it.
		const std::uint64_t bytes = static_cast<std::uint64_t>(qwords) * 16;
		// 262,144 quadwords are exactly 4 MB and still pass. The product is taken in 64 bits
		// because 0x10000000 quadwords times 16 would wrap to 0 in 32.
		if (bytes > kLocalMemoryBytes)
		{
			Logging::InfoErrorPrintf("GSDumpReplayer: FIFO read of %u quadwords exceeds the GS memory. Skipping read", qwords);
			return;
		}
		// The data read is discarded with the buffer. The extra 16 bytes keep the buffer from
		// being empty when the count is 0.
		std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes + 16));
		if (s.machine.readFifo)
			s.machine.readFifo(buffer.data(), qwords);
	}

	void HandleRegisters(const GSDumpPacket& packet)
	{
		ReplayerState& s = State();
		const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(packet.length, GSDumpFormat::kRegistersSize));
		if (s.machine.writeRegisters)
			s.machine.writeRegisters(std::span<const std::uint8_t>(packet.data, size));
		s.registersWritten = true;
	}

	// i is the packet after the one just handled, n the number of packets.
	std::uint32_t Advance(std::uint32_t i, std::uint32_t n)
	{
		ReplayerState& s = State();
		// loopEnd is inclusive: in a loop over packets 11 to 40, index 40 is still inside and 41
		// goes back to 11.
		const bool pastRange = s.packetLoopActive && (i > s.loopEnd || i < s.loopStart);
		if (i == n || (s.packetLoopActive && i > s.loopEnd))
		{
			s.frameNumber.store(0, std::memory_order_relaxed);
			const std::int32_t loops = s.loopCount.load(std::memory_order_relaxed);
			// A negative count matches neither branch, so the replay loops without end.
			if (loops > 0)
			{
				s.loopCount.store(loops - 1, std::memory_order_relaxed);
			}
			else if (loops == 0)
			{
				if (s.machine.requestStop)
					s.machine.requestStop();
				// The index still wraps below, so a stopped replay stands at a packet that exists.
				s.running = false;
			}

			if (s.packetLoopActive)
			{
				if (pastRange)
				{
					s.frameNumber.store(s.firstFrame, std::memory_order_relaxed);
					i = s.loopStart;
				}
			}
			else if (i == n)
			{
				// The dump ran out before a frame range was complete. HandleVSync looks for a
				// range only while no loop is active, so one enabled after this point waits for
				// Reset.
				s.loopEnd = n;
				s.packetLoopActive = true;
			}
		}
		else if (pastRange)
		{
			// Only an index below loopStart gets here, as one above loopEnd was handled above. The
			// jump into the loop does not use up a pass.
			s.frameNumber.store(s.firstFrame, std::memory_order_relaxed);
			i = s.loopStart;
		}
		// Load refuses an empty dump, so n is not 0. An index equal to n becomes 0, which is how
		// the whole dump starts over.
		return i % n;
	}

	void ResetStatistics()
	{
		ReplayerState& s = State();
		s.totals = {};
		s.previous.Reset();
		s.frames = 0;
		s.activeFrames = 0;
	}

	void StoreLoadFailure(Error* error, std::string_view path, std::string_view reason)
	{
		// The format text is a translation chosen at run time, so it needs fmt::runtime to get
		// past the compile-time check.
		Error::StoreTextMoved(error, fmt::format(fmt::runtime(Host::TranslatedView("GSDumpReplayer", "Failed to open or read '{}': {}")),
										 Path::FileNameOf(path), reason));
	}

	std::uint64_t CeilDiv(std::uint64_t total, std::uint64_t count)
	{
		// With no active frame there is nothing to average over.
		if (count == 0)
			return 0;
		// 7 over 2 gives 3 + 1 = 4. Adding count - 1 before the division would round the same way
		// but could overflow for a large total.
		return total / count + (total % count != 0 ? 1 : 0);
	}
} // namespace

void GSDumpReplayer::SetMachine(Machine machine)
{
	// Load calls installProviders from this table, so the table has to be in place before it.
	State().machine = std::move(machine);
}

bool GSDumpReplayer::Load(const std::string& path, Error* error)
{
	Logging::InfoPrintf("(GSDumpReplayer) Reading file '%s'...", path.c_str());
	Stopwatch timer;
	// The old dump goes before the new file is read, so a failed load leaves none and this path
	// does not hold two in memory.
	State().dump.reset();
	State().packetCount.store(0, std::memory_order_relaxed);

	Error reason;
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(path, &reason);
	if (!dump || !dump->ParseAll(&reason))
	{
		StoreLoadFailure(error, path, reason.GetDescription());
		return false;
	}
	if (!Load(std::move(dump), path, error))
		return false;
	Logging::InfoPrintf("(GSDumpReplayer) Read file in %.2f ms.", timer.ElapsedMilliseconds());
	return true;
}

bool GSDumpReplayer::Load(std::unique_ptr<GSDumpFile> dump, std::string_view name, Error* error)
{
	ReplayerState& s = State();
	s.dump.reset();
	s.packetCount.store(0, std::memory_order_relaxed);
	// Every step handles a packet and takes its index modulo the count: an empty dump has none
	// to replay. Indices are 32 bits wide.
	if (dump->GetPackets().empty())
	{
		StoreLoadFailure(error, name, "the dump holds no packets");
		return false;
	}
	if (dump->GetPackets().size() > std::numeric_limits<std::uint32_t>::max())
	{
		StoreLoadFailure(error, name, "the dump holds too many packets");
		return false;
	}

	s.dump = std::move(dump);
	s.packetCount.store(static_cast<std::uint32_t>(s.dump->GetPackets().size()), std::memory_order_relaxed);
	// The pending state load, the loop bounds and the statistics are left to Reset, which has to
	// run before the first step.
	s.currentPacket.store(0, std::memory_order_relaxed);
	if (s.machine.installProviders)
		s.machine.installProviders();
	// This overwrites an earlier SetRepeatCount, so the count has to be set after loading.
	s.loopCount.store(-1, std::memory_order_relaxed);
	return true;
}

void GSDumpReplayer::StopReplay()
{
	ReplayerState& s = State();
	Logging::InfoPrintf("(GSDumpReplayer) Shutting down.");
	// The totals are printed but not cleared; Reset does that before the next replay.
	PrintHardwareStats();
	if (s.machine.clearProviders)
		s.machine.clearProviders();
	s.dump.reset();
	s.packetCount.store(0, std::memory_order_relaxed);
}

bool GSDumpReplayer::IsActive()
{
	return State().dump != nullptr;
}

bool GSDumpReplayer::IsUnattended()
{
	return false;
}

void GSDumpReplayer::SetRepeatCount(std::int32_t count)
{
	// A count of 3 stores 2: the ends of the passes take it to 1, then to 0, and the third one
	// stops. A count of 0 stores -1, which never stops.
	State().loopCount.store(count - 1, std::memory_order_relaxed);
}

std::int32_t GSDumpReplayer::RepeatCount()
{
	return State().loopCount.load(std::memory_order_relaxed);
}

void GSDumpReplayer::LimitFrames(bool enabled, std::int32_t first, std::int32_t last)
{
	ReplayerState& s = State();
	s.frameRangeEnabled = enabled;
	s.firstFrame = static_cast<std::uint32_t>(first);
	s.lastFrame = static_cast<std::uint32_t>(last);
}

std::uint32_t GSDumpReplayer::ReplayedFrames()
{
	return State().frameNumber.load(std::memory_order_relaxed);
}

std::uint32_t GSDumpReplayer::CurrentPacket()
{
	return State().currentPacket.load(std::memory_order_relaxed);
}

std::uint32_t GSDumpReplayer::PacketCount()
{
	return State().packetCount.load(std::memory_order_relaxed);
}

std::string GSDumpReplayer::DumpSerial()
{
	ReplayerState& s = State();
	if (!s.dump)
		return {};
	// The dump's own serial comes first. The lookup needs a CRC other than 0 and a callback;
	// without them the empty serial is returned.
	if (!s.dump->GetSerial().empty() || s.dump->GetCRC() == 0 || !s.machine.serialForCrc)
		return s.dump->GetSerial();
	return s.machine.serialForCrc(s.dump->GetCRC());
}

std::uint32_t GSDumpReplayer::DumpCRC()
{
	ReplayerState& s = State();
	return s.dump ? s.dump->GetCRC() : 0;
}

void GSDumpReplayer::DrawOverlay()
{
	if (!ImGuiManager::HasContext())
		return;
	const ReplayerState& s = State();
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	const float scale = ImGuiManager::ScaleFactor();
	const float margin = std::ceil(options.OsdMargin * scale);
	const float size = ImGuiManager::ScaledBaseUnit();
	const float shadowOffset = std::ceil(scale);
	ImFont* const font = ImGuiManager::OverlayFont();
	ImDrawList* const list = ImGui::GetForegroundDrawList();

	// The replay thread keeps running while these values are loaded one by one, so the two lines
	// can show slightly different moments.
	const std::string lines[] = {
		fmt::format("Dump Frame: {}", s.frameNumber.load(std::memory_order_relaxed)),
		fmt::format("Packet Number: {}/{}", s.currentPacket.load(std::memory_order_relaxed),
			s.packetCount.load(std::memory_order_relaxed)),
	};
	float y = margin;
	for (const std::string& line : lines)
	{
		const ImVec2 extent = OverlayDrawing::MeasureText(font, size, line);
		const ImVec2 position = ImGuiOverlays::AnchorX(options.OsdMessagesPos, margin, extent, ImGuiManager::DisplayWidth(), y);
		// The shadow is drawn first so that the text covers it.
		OverlayDrawing::Text(list, font, size, ImVec2(position.x + shadowOffset, position.y + shadowOffset),
			IM_COL32(0, 0, 0, 100), line);
		OverlayDrawing::Text(list, font, size, position, IM_COL32(255, 255, 255, 255), line);
		y += extent.y + std::ceil(5.0f * scale);
	}
}

void GSDumpReplayer::AccumulateStats()
{
	if (!GSUsingNonSoftwareRenderer())
		return;
	ReplayerState& s = State();
	const GSPerfCounters& current = GSLivePerfCounters;
	const std::uint64_t drawBefore = s.totals.counts[GSPerfCounters::Draw];
	const std::uint64_t uploadsBefore = s.totals.counts[GSPerfCounters::TextureUploads];
	for (const GSPerfCounters::Counter counter : kSummedCounters)
	{
		// The renderer clears its counters every few frames; a value below the snapshot started
		// again from 0.
		const double now = current[counter];
		const double before = s.previous[counter];
		// From 100 to 130 adds 30. From 130 to 20 means the counter was cleared, so the whole 20
		// is added.
		const double delta = now < before ? now : now - before;
		s.totals.counts[counter] += delta > 0.0 ? static_cast<std::uint64_t>(delta) : 0;
	}
	s.previous = current;
	// The first frame counts as active even without draws, so the averages have a divisor as soon
	// as one frame is counted.
	if (s.frames == 0 || s.totals.counts[GSPerfCounters::Draw] != drawBefore ||
		s.totals.counts[GSPerfCounters::TextureUploads] != uploadsBefore)
		s.activeFrames++;
	s.frames++;
}

void GSDumpReplayer::PrintHardwareStats()
{
	const ReplayerState& s = State();
	const bool framed = Logging::HighestActiveLevel() >= LogLevel::Info;
	if (framed)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "======= HW STATISTICS FOR {} ({}) FRAMES ========",
			s.frames, s.activeFrames);
	}

	struct Line
	{
		const char* format;
		GSPerfCounters::Counter counter;
	};
	// Each format takes exactly two %llu values, the total and the average; the compiler cannot
	// check this for a format that is not a literal. Draw is summed but has no line, as it only
	// helps to find active frames.
	static constexpr Line kLines[] = {
		{"@HWSTAT@ Draw Calls: %llu (avg %llu)", GSPerfCounters::DrawCalls},
		{"@HWSTAT@ Render Passes: %llu (avg %llu)", GSPerfCounters::RenderPasses},
		{"@HWSTAT@ Barriers: %llu (avg %llu)", GSPerfCounters::Barriers},
		{"@HWSTAT@ Copies: %llu (avg %llu)", GSPerfCounters::TextureCopies},
		{"@HWSTAT@ Uploads: %llu (avg %llu)", GSPerfCounters::TextureUploads},
		{"@HWSTAT@ Readbacks: %llu (avg %llu)", GSPerfCounters::Readbacks},
		{"@HWSTAT@ Copies (ROV): %llu (avg %llu)", GSPerfCounters::TextureCopiesROV},
		{"@HWSTAT@ Draws Calls (ROV): %llu (avg %llu)", GSPerfCounters::DrawCallsROV},
		{"@HWSTAT@ Barriers (ROV): %llu (avg %llu)", GSPerfCounters::BarriersROV},
	};
	for (const Line& line : kLines)
	{
		const std::uint64_t total = s.totals.counts[line.counter];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		Logging::InfoPrintf(line.format, static_cast<unsigned long long>(total),
			static_cast<unsigned long long>(CeilDiv(total, s.activeFrames)));
#pragma GCC diagnostic pop
	}

	PerfMetrics::PrintStatsSummary();
	if (framed)
		Logging::WriteView(LogLevel::Info, ConsoleColour::Default, "============================================");
}

void GSDumpReplayer::Reset()
{
	ReplayerState& s = State();
	// Only marks the load; ReplayPacket does it, so Reset itself does not touch the GS.
	s.stateLoadPending = true;
	s.registersWritten = false;
	s.currentPacket.store(0, std::memory_order_relaxed);
	s.frameNumber.store(0, std::memory_order_relaxed);
	ResetStatistics();
	s.packetLoopActive = false;
	s.loopStart = 0;
	s.loopEnd = 0;
}

void GSDumpReplayer::ReplayPacket()
{
	ReplayerState& s = State();
	if (!s.dump)
		return;
	if (s.stateLoadPending)
		LoadPendingState();

	const std::vector<GSDumpPacket>& packets = s.dump->GetPackets();
	const auto n = static_cast<std::uint32_t>(packets.size());
	const std::uint32_t current = s.currentPacket.load(std::memory_order_relaxed);
	// The index is in range because Load and Reset store 0 and Advance returns a value modulo n.
	const GSDumpPacket& packet = packets[current];
	switch (static_cast<PacketType>(packet.id))
	{
		case PacketType::Transfer:
			HandleTransfer(packet);
			break;
		case PacketType::VSync:
			HandleVSync(packet);
			break;
		case PacketType::ReadFIFO:
			HandleReadFifo(packet);
			break;
		case PacketType::Registers:
			HandleRegisters(packet);
			break;
		default:
			break;
	}
	// Stored after the handler has run, because HandleVSync takes the loop bounds from the index
	// of its own packet.
	s.currentPacket.store(Advance(current + 1, n), std::memory_order_relaxed);
}

void GSDumpReplayer::Execute()
{
	ReplayerState& s = State();
	// Set on entry, so an ExitExecution that came before this call has no effect.
	s.running = true;
	s.nextFrameTime = CounterNow();
	while (s.running && s.dump)
		ReplayPacket();
}

void GSDumpReplayer::ExitExecution()
{
	State().running = false;
}
