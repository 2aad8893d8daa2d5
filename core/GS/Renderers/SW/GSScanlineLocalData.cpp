#include "core/GS/Renderers/SW/GSScanlineLocalData.h"

void GSScanlineLocalData::BindGlobals(const GSScanlineGlobals& g)
{
	global = &g;

	const GSDrawScanlineSelector sel = g.selector;
	if (sel.mmin == 0 || !sel.lcm)
		return;

	// Level l's bounds are level 0's shifted right by l; a shift of 16 or more leaves nothing.
	const uint32_t level = static_cast<uint32_t>(g.fixed_lod_level[0]);
	const auto shifted = [level](uint16_t value) { return static_cast<uint16_t>(level >= 16 ? 0 : value >> level); };
	for (int half = 0; half < 2; half++)
	{
		for (int i = 0; i < 4; i++)
		{
			fixed_lod_uv_min[half * 8 + i] = shifted(g.uv_minmax[0]);
			fixed_lod_uv_min[half * 8 + 4 + i] = shifted(g.uv_minmax[1]);
			fixed_lod_uv_max[half * 8 + i] = shifted(g.uv_minmax[2]);
			fixed_lod_uv_max[half * 8 + 4 + i] = shifted(g.uv_minmax[3]);
		}
	}
}
