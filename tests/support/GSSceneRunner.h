#pragma once

// Runs the scenes of the scene library through a renderer on the active device and takes what
// the guest would see: the scene's buffers in GS memory once the texture cache has written back,
// the bytes of its reads, and the frame composed for display. Two runs are compared pixel by
// pixel; a difference is reported with the first differing pixel and both images as PNG files.

#include "GSSceneLibrary.h"

#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Error;
class GSRenderer;

namespace kvex::test
{
	// An image of 32-bit values: a buffer's pixels as the format stores them, or RGBA8 output.
	struct GSSceneImage
	{
		uint32_t width = 0;
		uint32_t height = 0;
		std::vector<uint32_t> pixels;
	};

	struct GSSceneResult
	{
		GSSceneImage frame;
		GSSceneImage depth;
		std::vector<GSSceneImage> extra;
		std::vector<uint8_t> reads;
		// The composed output, RGBA8.
		GSSceneImage output;
	};

	// The software renderer at the AVX2 level with no worker threads (the level whose interpolants
	// step the way the GPU's do for the scenes), over the active device; null with the reason when
	// the host cannot run that level or the renderer cannot be made.
	std::unique_ptr<GSRenderer> MakeSceneSoftwareRenderer(Error* error);

	// Plays the scene into a fresh renderer whose privileged registers are regs (filled here),
	// draws what is queued, composes circuit 1 and takes the result. False with the reason when
	// the composed frame cannot be read back.
	bool RunGSScene(GSRenderer& renderer, GSPrivilegedRegisters& regs, const GSScene& scene, GSSceneResult& result, Error* error);
	// The second half of RunGSScene, for a renderer that was fed the scene another way (a dump):
	// draws what is queued, composes circuit 1 and takes every image. The reads are left alone.
	bool TakeGSSceneResult(GSRenderer& renderer, const GSScene& scene, GSSceneResult& result, Error* error);

	// The image shrunk by a whole factor in both directions, each RGBA8 channel the rounded mean
	// of its factor x factor block: an upscaled frame brought to the GS's own size.
	GSSceneImage BoxDownsample(const GSSceneImage& image, uint32_t factor);

	// Compares two results of a scene: buffers byte for byte, blended scenes within their
	// tolerance per channel, the reads exactly, the composed frames by the same rule. Empty when
	// they agree; otherwise one line per differing image naming the scene, the image and its first
	// differing pixel with both values, with both images written as PNG files into folder.
	std::string CompareGSSceneResults(const GSScene& scene, const char* firstName, const GSSceneResult& first,
		const char* secondName, const GSSceneResult& second, const std::string& folder);
} // namespace kvex::test
