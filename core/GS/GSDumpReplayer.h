#pragma once

// The replay of GS dump files through the GS. Nothing replays a dump yet: the renderer's hooks
// into a running replay answer as when none runs.
namespace GSDumpReplayer
{
	// Whether a GS dump is being replayed.
	bool IsActive();
	// Draws the replay's status text into the overlay frame of a presented frame.
	void DrawOverlay();
	// Adds the presented frame's statistics to the replay's totals.
	void AccumulateStats();
} // namespace GSDumpReplayer
