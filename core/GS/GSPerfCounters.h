#pragma once

#include <cstdint>

// How much work the GS did: primitives, draws, read-backs, swizzles, copies, uploads, barriers and
// render passes. One live record collects the counts (GSLivePerfCounters); the renderer counts
// frames into it and turns the counts into per-frame averages every few frames. Copies of it are
// snapshots for per-draw and per-frame differences. GS thread only.
class GSPerfCounters
{
public:
	// Counter indices. The software renderer uses 6 and 7 for its own counts and nothing above.
	enum Counter : uint32_t
	{
		Prim,
		Draw,
		DrawCalls,
		Readbacks,
		Swizzle,
		Unswizzle,
		TextureCopies,
		TextureUploads,
		Barriers,
		RenderPasses,
		TextureCopiesROV,
		DrawCallsROV,
		BarriersROV,
		CounterCount,

		Fillrate = TextureCopies,
		SyncPoint = TextureUploads,
	};

	// The counter's name for the hardware (13 names) or the software renderer (8); past the last
	// name, the empty text.
	static const char* CounterName(uint32_t index, bool hardware);

	void Reset();

	double& operator[](Counter counter) { return m_counters[counter]; }
	double operator[](Counter counter) const { return m_counters[counter]; }
	double Average(Counter counter) const { return m_averages[counter]; }
	uint32_t Frames() const { return m_frames; }
	uint32_t WindowFrames() const { return m_windowFrames; }

	// Counts a frame; a skipped frame does not count towards the averages.
	void CountFrame(bool skipped);
	// Averages the counters over the frames counted since the last call (keeping the old averages
	// when there were none) and clears the counters.
	void ComputeAverages();
	// This record's counters minus other's, with no averages or frames.
	GSPerfCounters Difference(const GSPerfCounters& other) const;
	// One "name: value" line per counter of the renderer kind, values as whole numbers (negative
	// ones as 0). False when the file could not be written.
	bool DumpToFile(const char* path, bool hardware) const;

private:
	double m_counters[CounterCount] = {};
	double m_averages[CounterCount] = {};
	uint32_t m_frames = 0;
	uint32_t m_windowFrames = 0;
};

extern GSPerfCounters GSLivePerfCounters;
