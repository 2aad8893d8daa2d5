#pragma once

#include <cstdint>
#include <string>

class Error;

// A sample dump saved from a GS after draws, as the core saves one from a running game: the
// software renderer draws a background, coloured boxes and a textured sprite into its memory,
// its state is frozen at that point and the core's dump writer records from there what the GS
// then takes in:
// - frame 0 only syncs: the display shows what the draws left in memory;
// - frame 1 draws another textured sprite with STQ and XYZ2 writes alone, its PRIM, texture,
//   colour and Q coming from the state;
// - frame 2 uploads a strip into the framebuffer on PATH2;
// - frame 3 only syncs again.
// The display is the bars sample's: circuit 1 over a 640x448 C_32 framebuffer at block 0.
namespace LiveSample
{
	inline constexpr std::uint32_t FrameCount = 4;

	// Writes the dump; the writer follows the name's ending: ".gs", ".gs.xz" or ".gs.zst".
	bool Write(const std::string& path, Error* error);
} // namespace LiveSample
