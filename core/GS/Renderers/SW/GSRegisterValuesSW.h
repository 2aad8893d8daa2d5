#pragma once

#include <cstdint>

// Named values of the register fields that the software pixel pipeline copies into its selector.
// They are the GS's own codes (TEST, ALPHA, CLAMP, PRIM), so they belong with the register formats
// in core/GS/GSRegisters.h; they live here until they are folded in there.

// TEST.ATST: which alpha values pass the alpha test.
namespace GSAlphaTestMethod
{
	inline constexpr uint32_t Never = 0;
	inline constexpr uint32_t Always = 1;
	inline constexpr uint32_t Less = 2;
	inline constexpr uint32_t LessEqual = 3;
	inline constexpr uint32_t Equal = 4;
	inline constexpr uint32_t GreaterEqual = 5;
	inline constexpr uint32_t Greater = 6;
	inline constexpr uint32_t NotEqual = 7;
} // namespace GSAlphaTestMethod

// TEST.AFAIL: what a pixel that fails the alpha test still writes.
namespace GSAlphaFailMode
{
	inline constexpr uint32_t Keep = 0; // nothing
	inline constexpr uint32_t FrameOnly = 1;
	inline constexpr uint32_t DepthOnly = 2;
	inline constexpr uint32_t RgbOnly = 3; // the frame without its alpha
} // namespace GSAlphaFailMode

// TEST.ZTST: which depths pass the depth test.
namespace GSDepthTestMethod
{
	inline constexpr uint32_t Never = 0;
	inline constexpr uint32_t Always = 1;
	inline constexpr uint32_t GreaterEqual = 2;
	inline constexpr uint32_t Greater = 3;
} // namespace GSDepthTestMethod

// TEX0.TFX, and the selector's value for an untextured draw.
namespace GSTextureFunction
{
	inline constexpr uint32_t Modulate = 0;
	inline constexpr uint32_t Decal = 1;
	inline constexpr uint32_t Highlight = 2;
	inline constexpr uint32_t Highlight2 = 3;
	inline constexpr uint32_t None = 4; // selector only: the draw is not textured
} // namespace GSTextureFunction

// CLAMP.WMS and CLAMP.WMT.
namespace GSWrapMode
{
	inline constexpr uint32_t Repeat = 0;
	inline constexpr uint32_t Clamp = 1;
	inline constexpr uint32_t RegionClamp = 2;
	inline constexpr uint32_t RegionRepeat = 3;
} // namespace GSWrapMode

// Primitive classes: the GS primitive types grouped by how they are rasterized.
namespace GSPrimClass
{
	inline constexpr uint32_t Point = 0;
	inline constexpr uint32_t Line = 1;
	inline constexpr uint32_t Triangle = 2;
	inline constexpr uint32_t Sprite = 3;
	inline constexpr uint32_t Invalid = 7;
} // namespace GSPrimClass

// ALPHA.A, B and D: the colour an operand of the blend equation takes. The GS reserves 3; it is
// read as Zero everywhere.
namespace GSBlendColor
{
	inline constexpr uint32_t Source = 0;
	inline constexpr uint32_t Destination = 1;
	inline constexpr uint32_t Zero = 2;
	inline constexpr uint32_t Reserved = 3;
} // namespace GSBlendColor

// ALPHA.C: the alpha that multiplies the blend difference. The reserved 3 is read as Fixed.
namespace GSBlendAlpha
{
	inline constexpr uint32_t Source = 0;
	inline constexpr uint32_t Destination = 1;
	inline constexpr uint32_t Fixed = 2;
	inline constexpr uint32_t Reserved = 3;
} // namespace GSBlendAlpha
