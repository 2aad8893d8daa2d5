#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A dump's starting GS state (its freeze data), carried into the library through the exports a
// game's runner has: the library takes no state of its own. The library's GS has just opened,
// so it holds the state of a fresh GS; the packets change what differs from that:
// - local memory by image transfers, read out of the state in the layout they write (the bytes
//   land where they were), in bands of 32 rows of a 1024-pixel-wide 32-bit buffer that covers
//   the 4 MB exactly once;
// - the drawing environment, both contexts and the current vertex by A+D writes, the context the
//   state draws with last, so that a palette its TEX0 loads is the one left in the CLUT;
// - the transfer registers last (after the uploads that used them), then Q by a packed STQ
//   write, since every tag sets Q back to 1.
// The privileged registers travel on their own, through the register block (kvexgs_regs).
//
// What cannot travel: an image transfer that had taken or handed out part of its data (its
// bytes so far are not in the state; its TRXDIR stays at "none", so the rest of its data is
// dropped rather than written from the rectangle's corner), and a GIF path left inside a packet
// (the exports start every packet afresh). The vertex queue and the CLUT's contents are not in the state at all:
// the palette is loaded again from memory as the TEX0 registers say.
namespace StartingState
{
	struct Packets
	{
		// GIF packets for path 3, whole packets, a multiple of 16 bytes; empty for a fresh state.
		std::vector<std::uint8_t> path3;
		// What of the state the packets leave out, each named for a user ("PATH2 inside a GIF
		// packet").
		std::vector<std::string> leftOut;
		// What the packets carry: bytes of local memory in how many image transfers, and register
		// writes.
		std::size_t memoryBytes = 0;
		std::size_t uploads = 0;
		std::size_t registerWrites = 0;
	};

	// The packets for a state of any version the GS reads. False, with what is wrong in
	// *problem ("its GS state is version 12; this build reads versions 0 to 9"), for a state that
	// is empty, too short for its version, of a later version or that the GS refuses as damaged.
	// The state is read in a GS of this program's own core, made for the call: no other may
	// exist meanwhile, as a process holds one GS memory at a time.
	bool Prepare(std::span<const std::uint8_t> state, Packets& packets, std::string* problem);
} // namespace StartingState
