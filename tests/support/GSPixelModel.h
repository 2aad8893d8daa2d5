#pragma once

#include <array>
#include <cstdint>

// The GS pixel-pipeline state of one device pixel-test draw, by the GS's own fields: texture
// function, fog, alpha test with AFAIL, destination-alpha test, blending with COLCLAMP and PABE,
// dither, the frame formats (32, 24, 16 bits) with FBMSK, and the depth test. The pixel table
// turns it into GS registers for the software reference and compares the GPU's target with it.
namespace kvex::test::GSPixelModel
{
	using Rgba = std::array<uint8_t, 4>;

	// GS TEST.ATST values.
	enum class AlphaTest : uint8_t
	{
		Never,
		Always,
		Less,
		LessEqual,
		Equal,
		GreaterEqual,
		Greater,
		NotEqual,
	};

	// GS TEST.AFAIL values.
	enum class AlphaFail : uint8_t
	{
		Keep,
		FrameOnly,
		DepthOnly,
		RgbOnly,
	};

	// GS ZTST values.
	enum class DepthTest : uint8_t
	{
		Never,
		Always,
		GreaterEqual,
		Greater,
	};

	enum class FrameFormat : uint8_t
	{
		Bits32,
		Bits24,
		Bits16, // held as bytes: each channel's five bits at the top, alpha 0 or 0x80
	};

	struct State
	{
		bool textured = false;
		uint8_t tfx = 0; // MODULATE, DECAL, HIGHLIGHT, HIGHLIGHT2
		bool tcc = false;
		bool fog = false;
		std::array<uint8_t, 3> fogColor{};
		bool alphaTestOn = false;
		AlphaTest atst = AlphaTest::Always;
		uint8_t aref = 0;
		AlphaFail afail = AlphaFail::Keep;
		bool date = false;
		bool datm = false;
		bool blend = false;
		uint8_t a = 0, b = 0, c = 0, d = 0; // ALPHA selectors: 0 Cs/As, 1 Cd/Ad, 2 zero/FIX
		uint8_t fix = 0;
		bool pabe = false;
		bool colclamp = true;
		bool dither = false;
		std::array<std::array<int8_t, 4>, 4> dimx{}; // [row][column], -4 to 3
		uint32_t fbmsk = 0;
		bool fba = false; // FBA: stored alpha gets bit 7
		uint8_t scanmsk = 0; // SCANMSK: 2 skips even rows, 3 odd rows
		FrameFormat format = FrameFormat::Bits32;
		bool depthTestOn = false;
		DepthTest ztst = DepthTest::Always;
		bool zmsk = true;
	};

} // namespace kvex::test::GSPixelModel
