/*
 * Turns register field values and counter indices into fixed texts by looking them up in constant
 * tables. The position of a name in its table is the value it stands for, so reordering a table
 * changes what the dumps say. The public functions pass their table to one bounds-checked lookup,
 * and the returned pointers refer to string literals that callers must not free.
 */
#include "core/GS/State/GSFieldNames.h"

#include <array>
#include <cstddef>

namespace
{
	template <size_t N>
	const char* NameAt(const std::array<const char*, N>& names, uint32_t value)
	{
		// N comes from the array type, so the check follows the declared size, not the number of
		// names written. A table declared larger than its list would hold null pointers that pass
		// this check.
		return value < N ? names[value] : "";
	}

	// The order differs from kDepthTests: GEQUAL is 5 here and 2 there, so the two tables cannot
	// be merged.
	constexpr std::array<const char*, 8> kAlphaTests = {"NEVER", "ALWAYS", "LESS", "LEQUAL", "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"};
	constexpr std::array<const char*, 4> kAlphaFails = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY"};
	constexpr std::array<const char*, 2> kDestAlphaModes = {"0 pass", "1 pass"};
	constexpr std::array<const char*, 4> kDepthTests = {"NEVER", "ALWAYS", "GEQUAL", "GREATER"};
	constexpr std::array<const char*, 4> kWrapModes = {"REPEAT", "CLAMP", "REGION_CLAMP", "REGION_REPEAT"};
	// Value 7 has a name of its own, so it prints INVALID instead of an empty text.
	constexpr std::array<const char*, 8> kPrimitives = {"POINT", "LINE", "LINESTRIP", "TRIANGLE", "TRIANGLESTRIP", "TRIANGLEFAN", "SPRITE", "INVALID"};
	// Strips and fans have no entry here, so the numbering differs from kPrimitives: SPRITE is 3
	// here and 6 there.
	constexpr std::array<const char*, 5> kPrimitiveClasses = {"POINT", "LINE", "TRIANGLE", "SPRITE", "INVALID"};
	constexpr std::array<const char*, 2> kMagFilters = {"NEAREST", "LINEAR"};
	// Values 6 and 7 fit in the three-bit field but have no name, so they print as empty.
	constexpr std::array<const char*, 6> kMinFilters = {"NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "NEAREST_MIPMAP_LINEAR",
		"LINEAR_MIPMAP_NEAREST", "LINEAR_MIPMAP_LINEAR"};
	constexpr std::array<const char*, 2> kLodMethods = {"Formula", "K"};
	constexpr std::array<const char*, 4> kTextureFunctions = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
	constexpr std::array<const char*, 2> kColorComponents = {"RGB", "RGBA"};
	constexpr std::array<const char*, 2> kAttributeSources = {"PRMODE", "PRIM"};
	constexpr std::array<const char*, 4> kScanMasks = {"Normal", "Reserved", "Even prohibited", "Odd prohibited"};

	constexpr std::array<const char*, 13> kHardwareCounters = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle",
		"TextureCopies", "TextureUploads", "Barriers", "RenderPasses", "TextureCopiesROV", "DrawCallsROV", "BarriersROV"};
	// The first six names match the hardware table and then the lists part: index 6 is Fillrate
	// here and TextureCopies there.
	constexpr std::array<const char*, 8> kSoftwareCounters = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle",
		"Fillrate", "SyncPoint"};
} // namespace

const char* GSAlphaTestName(uint32_t atst) { return NameAt(kAlphaTests, atst); }
const char* GSAlphaFailName(uint32_t afail) { return NameAt(kAlphaFails, afail); }
const char* GSDestAlphaModeName(uint32_t datm) { return NameAt(kDestAlphaModes, datm); }
const char* GSTestName(uint32_t ztst) { return NameAt(kDepthTests, ztst); }
const char* GSWrapModeName(uint32_t wm) { return NameAt(kWrapModes, wm); }
const char* GSPrimitiveName(uint32_t prim) { return NameAt(kPrimitives, prim); }
const char* GSPrimitiveClassName(uint32_t primClass) { return NameAt(kPrimitiveClasses, primClass); }
const char* GSMagFilterName(uint32_t mmag) { return NameAt(kMagFilters, mmag); }
const char* GSMinFilterName(uint32_t mmin) { return NameAt(kMinFilters, mmin); }
const char* GSLodMethodName(uint32_t lcm) { return NameAt(kLodMethods, lcm); }
const char* GSTextureFunctionName(uint32_t tfx) { return NameAt(kTextureFunctions, tfx); }
const char* GSColorComponentsName(uint32_t tcc) { return NameAt(kColorComponents, tcc); }
const char* GSPrimAttributeSourceName(uint32_t ac) { return NameAt(kAttributeSources, ac); }
const char* GSScanMaskName(uint32_t msk) { return NameAt(kScanMasks, msk); }

const char* GSPerfCounterName(uint32_t index, bool hardware)
{
	// The index means nothing without the flag. Index 8 gives Barriers for hardware and an empty
	// text for software.
	return hardware ? NameAt(kHardwareCounters, index) : NameAt(kSoftwareCounters, index);
}
