#pragma once

// Small complete frames made here, for feeding the same GS input to different renderers: each
// scene is a GIF stream (register writes, uploads, sprites, transfers) with the privileged
// registers that show its frame on circuit 1. The scenes cover sprites, triangles across the fill
// rule's edges, lines and points, texture coordinates by UV and by STQ, texture filtering and mip
// levels, fog, the tests, dithering and the shuffles through which games move colour channels;
// each states how exactly a renderer has to agree with the GS and why.

#include "GifStreamBuilder.h"

#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Error;
class GSState;

namespace kvex::test
{
	// A rectangle of a buffer in GS memory.
	struct GSSceneBuffer
	{
		uint32_t block = 0; // base block
		uint32_t bw = 1; // width in units of 64 pixels
		uint32_t psm = GSPsm::C_32;
		uint32_t width = 0;
		uint32_t height = 0;
	};

	// One part of a scene: the stream, then, when readQwords is not zero, that many quadwords of a
	// local-to-host read the stream set up.
	struct GSSceneStep
	{
		GifStreamBuilder stream;
		uint32_t readQwords = 0;
	};

	struct GSScene
	{
		std::string name;
		std::vector<GSSceneStep> steps;
		// Circuit 1 shows this buffer; the rest of the privileged registers stay zero.
		GSSceneBuffer frame;
		// The depth buffer the scene writes; psm 0 and size 0 when there is none.
		GSSceneBuffer depth;
		// Other buffers the scene writes (the destination of a move).
		std::vector<GSSceneBuffer> extra;
		// Per channel, how far the hardware renderer may land from the software renderer: 0 asks
		// for identical bytes. A scene with a tolerance says why in toleranceReason.
		uint32_t tolerance = 0;
		std::string toleranceReason;
		// Empty when every GS pixel of the scene is covered whole and read from one texel, so that
		// an upscaled run brought back to the GS's size by a box filter shows the same picture.
		// Otherwise why not (edges through pixels, reads between texels): such a scene is compared
		// upscaled only between the two GPUs.
		std::string scaleVariantReason;
		// Only untextured, unblended sprites without depth: the CPU fill of the test device
		// handles all of it.
		bool flat = false;
		// Reads indexed textures; run with palette conversion on the GPU and off.
		bool indexed = false;

		bool HasDepth() const { return depth.width != 0; }
		// The privileged registers for this scene: circuit 1 on, 1:1 at the frame's size.
		void FillDisplayRegisters(GSPrivilegedRegisters& regs) const;
	};

	// Every scene, in a fixed order with unique names.
	std::vector<GSScene> GSSceneLibrary();
	// One scene by name; an empty scene (no steps) when none has the name.
	GSScene GSSceneNamed(const std::string& name);

	// Hands the scene's steps to a GS on PATH3; returns the bytes of every read, in order.
	std::vector<uint8_t> PlayGSScene(GSState& gs, const GSScene& scene);

	// Plays the scene into gs (a fresh one) while recording it as an uncompressed dump named
	// path (".gs" is appended); false with the reason when the dump cannot be written.
	bool RecordGSSceneDump(GSState& gs, const GSPrivilegedRegisters& regs, const GSScene& scene, const std::string& path,
		std::vector<uint8_t>* reads, Error* error);

	// The pixels of a buffer as 32-bit values in the buffer's own format (depth values as stored).
	std::vector<uint32_t> ReadGSSceneBuffer(const GSState& gs, const GSSceneBuffer& buffer);
} // namespace kvex::test
