#pragma once

#include "StartingState.h"

#include "core/GS/Dump/GSDumpReplayer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LibraryExports;

// The replayer's machine over the graphics library's exports: transfers by the writer's path
// byte (PATH1, PATH2, PATH3 to kvexgs_gif paths 1-3, queued data to path 3), registers into the
// block of kvexgs_regs, the dump's starting state as GIF packets on path 3 (StartingState), and
// at each vertical sync a snapshot of the frames asked for before kvexgs_vsync. After the vertical
// sync of the last frame asked for the replay stops: later frames would be replayed for nothing.
// The library has no export for FIFO reads: they are counted.
class ExportsMachine
{
public:
	// Frames first to last are written to folder/frame_NNNNN.png; an empty folder writes none.
	// Frames are counted from 0 and go on counting across passes, so a later pass never writes
	// over an earlier one's files.
	ExportsMachine(const LibraryExports& exports, std::string folder, std::uint32_t first, std::uint32_t last);
	~ExportsMachine();

	// The packets of the dump's starting state, prepared beforehand (StartingState::Prepare);
	// without them the machine prepares them itself when the state is loaded.
	void SetStartingState(StartingState::Packets packets);

	// The table for GSDumpReplayer::SetMachine; it refers to this object.
	GSDumpReplayer::Machine Table();

	// The file a frame is written to.
	std::string FramePath(std::uint32_t frame) const;
	// The frames whose snapshots were asked for, in order.
	const std::vector<std::uint32_t>& SnapshotFrames() const;
	std::uint64_t FifoReads() const;

private:
	struct State;
	std::shared_ptr<State> m_state;
};
