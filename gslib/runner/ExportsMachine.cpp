/*
 * Plays a GS dump through the loaded library's function pointers. Table hands the replayer
 * callbacks that share one State: loadState sends the starting packets, transfer and
 * writeRegisters feed a frame, and verticalSync ends it and stops the replay after the last one.
 * SetStartingState has to come before the replay reaches loadState, or the packets are prepared
 * there.
 */
#include "ExportsMachine.h"

#include "LibraryExports.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

// Shared by the ExportsMachine and the callbacks of Table, so it lives on while a table is still
// held. The exports are only referenced and must outlive both.
struct ExportsMachine::State
{
	State(const LibraryExports& e, std::string f, std::uint32_t a, std::uint32_t b)
		: exports(e)
		, folder(std::move(f))
		, first(a)
		, last(b)
	{
	}

	const LibraryExports& exports;
	std::string folder;
	std::uint32_t first;
	std::uint32_t last;
	// Vertical syncs handed over so far, over every pass.
	std::uint64_t frames = 0;
	std::vector<std::uint32_t> snapshots;
	std::uint64_t fifoReads = 0;
	std::optional<StartingState::Packets> startingState;
};

ExportsMachine::ExportsMachine(const LibraryExports& exports, std::string folder, std::uint32_t first, std::uint32_t last)
	: m_state(std::make_shared<State>(exports, std::move(folder), first, last))
{
}

ExportsMachine::~ExportsMachine() = default;

void ExportsMachine::SetStartingState(StartingState::Packets packets)
{
	m_state->startingState = std::move(packets);
}

std::string ExportsMachine::FramePath(std::uint32_t frame) const
{
	// The same pattern as in verticalSync, so keep both alike: frame 7 gives frame_00007.png.
	return fmt::format("{}/frame_{:05}.png", m_state->folder, frame);
}

const std::vector<std::uint32_t>& ExportsMachine::SnapshotFrames() const
{
	return m_state->snapshots;
}

std::uint64_t ExportsMachine::FifoReads() const
{
	return m_state->fifoReads;
}

GSDumpReplayer::Machine ExportsMachine::Table()
{
	GSDumpReplayer::Machine machine;
	const std::shared_ptr<State> state = m_state;
	machine.transfer = [state](std::uint8_t path, std::span<const std::uint8_t> data) {
		// PATH1, PATH2 and PATH3 are the export's paths 1 to 3; queued data was PATH3's.
		const std::uint32_t exportPath = path == GSDumpReplayer::PathByte::Queued ? 3u : path + 1u;
		// The cap is 0xFFFFFFF0, the largest 32-bit multiple of 16, so a larger span is cut at a
		// quadword boundary instead of wrapping.
		const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max() & ~15u));
		state->exports.gif(exportPath, data.data(), bytes);
	};
	machine.writeRegisters = [state](std::span<const std::uint8_t> registers) {
		std::memcpy(state->exports.regs(), registers.data(), std::min<std::size_t>(registers.size(), 8192));
	};
	machine.loadState = [state](std::span<const std::uint8_t> gsState) {
		if (!state->startingState)
		{
			StartingState::Packets packets;
			// On failure startingState stays empty and the next load tries again; on success later
			// passes reuse the packets.
			if (!StartingState::Prepare(gsState, packets, nullptr))
				return -1;
			state->startingState = std::move(packets);
		}
		// Whole packets, so the byte count is a multiple of 16; a state needs about 4 MB at most.
		const std::vector<std::uint8_t>& bytes = state->startingState->path3;
		if (!bytes.empty())
			state->exports.gif(3, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		return 0;
	};
	machine.verticalSync = [state](std::uint8_t field, bool) {
		const std::uint64_t frame = state->frames++;
		if (!state->folder.empty() && frame >= state->first && frame <= state->last)
		{
			// Asked for before vsync, because a snapshot takes the next presented frame. With
			// first 2 and last 4, frames 2, 3 and 4 are asked for.
			const std::string path = fmt::format("{}/frame_{:05}.png", state->folder, frame);
			state->exports.snapshot(path.c_str());
			state->snapshots.push_back(static_cast<std::uint32_t>(frame));
		}
		state->exports.vsync(field & 1u);
		if (frame >= state->last)
			GSDumpReplayer::ExitExecution();
	};
	machine.readFifo = [state](std::uint8_t*, std::uint32_t) { state->fifoReads++; };
	return machine;
}
