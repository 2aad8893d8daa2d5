/*
 * Renders a pipeline key as one line of name:value text by reading its bit fields; the key itself
 * is not changed.
 */
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"

#include <cstdio>

// The casts are needed because %d expects an int while the fields are declared uint64_t. fb and zb
// are second views of bits printed elsewhere: fwrite 1 and ftest 1 also show as fb:3. The four
// digits after abe are the blend selectors a, b, c and d; debug_break is not printed.
std::string GSDrawScanlineSelector::ToString() const
{
	// No field is wider than three bits, so a value prints as one digit and the line stays far
	// below this size.
	char text[1024];
	std::snprintf(text, sizeof(text),
		"fpsm:%d zpsm:%d ztst:%d ztest:%d atst:%d afail:%d iip:%d rfb:%d fb:%d zb:%d zw:%d tfx:%d tcc:%d fst:%d ltf:%d "
		"tlu:%d wms:%d wmt:%d mmin:%d lcm:%d tw:%d fba:%d cclamp:%d date:%d datm:%d prim:%d abe:%d %d%d%d%d fge:%d "
		"dthe:%d notest:%d pabe:%d aa1:%d fwrite:%d ftest:%d zoverflow:%d zequal:%d zclamp:%d edge:%d",
		static_cast<int>(fpsm), static_cast<int>(zpsm), static_cast<int>(ztst), static_cast<int>(ztest),
		static_cast<int>(atst), static_cast<int>(afail), static_cast<int>(iip), static_cast<int>(rfb),
		static_cast<int>(fb), static_cast<int>(zb), static_cast<int>(zw), static_cast<int>(tfx), static_cast<int>(tcc),
		static_cast<int>(fst), static_cast<int>(ltf), static_cast<int>(tlu), static_cast<int>(wms),
		static_cast<int>(wmt), static_cast<int>(mmin), static_cast<int>(lcm), static_cast<int>(tw),
		static_cast<int>(fba), static_cast<int>(cclamp), static_cast<int>(date), static_cast<int>(datm),
		static_cast<int>(prim), static_cast<int>(abe), static_cast<int>(blend_a), static_cast<int>(blend_b),
		static_cast<int>(blend_c), static_cast<int>(blend_d), static_cast<int>(fge), static_cast<int>(dthe),
		static_cast<int>(notest), static_cast<int>(pabe), static_cast<int>(aa1), static_cast<int>(fwrite),
		static_cast<int>(ftest), static_cast<int>(zoverflow), static_cast<int>(zequal), static_cast<int>(zclamp),
		static_cast<int>(edge));
	return text;
}
