#include "ExportsMachine.h"

#include "LibraryExports.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

struct ExportsMachine::State
{
	State(const LibraryExports& e, std::string f, std::uint32_t a, std::uint32_t b, bool v)
		: exports(e)
		, folder(std::move(f))
		, first(a)
		, last(b)
		, verbose(v)
	{
	}

	const LibraryExports& exports;
	std::string folder;
	std::uint32_t first;
	std::uint32_t last;
	bool verbose;
	// Vertical syncs handed over so far, over every pass.
	std::uint64_t frames = 0;
	std::vector<std::uint32_t> snapshots;
	std::uint64_t fifoReads = 0;
	bool stateSkipped = false;
};

ExportsMachine::ExportsMachine(const LibraryExports& exports, std::string folder, std::uint32_t first, std::uint32_t last, bool verbose)
	: m_state(std::make_shared<State>(exports, std::move(folder), first, last, verbose))
{
}

ExportsMachine::~ExportsMachine() = default;

std::string ExportsMachine::FramePath(std::uint32_t frame) const
{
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
		const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max() & ~15u));
		state->exports.gif(exportPath, data.data(), bytes);
	};
	machine.writeRegisters = [state](std::span<const std::uint8_t> registers) {
		std::memcpy(state->exports.regs(), registers.data(), std::min<std::size_t>(registers.size(), 8192));
	};
	machine.loadState = [state](std::span<const std::uint8_t> gsState) {
		if (!gsState.empty() && !state->stateSkipped && state->verbose)
		{
			std::fprintf(stderr, "kvex-gs-run: the library takes no GS state: the replay starts from a fresh GS\n");
			state->stateSkipped = true;
		}
		return 0;
	};
	machine.verticalSync = [state](std::uint8_t field, bool) {
		const std::uint64_t frame = state->frames++;
		if (!state->folder.empty() && frame >= state->first && frame <= state->last)
		{
			const std::string path = fmt::format("{}/frame_{:05}.png", state->folder, frame);
			state->exports.snapshot(path.c_str());
			state->snapshots.push_back(static_cast<std::uint32_t>(frame));
		}
		state->exports.vsync(field & 1u);
	};
	machine.readFifo = [state](std::uint8_t*, std::uint32_t) { state->fifoReads++; };
	return machine;
}
