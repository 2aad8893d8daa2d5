#include "core/GS/Renderers/HW/GSRendererHW.h"

// Dithering: the mode the "dithering_ps2" option chooses, and the DIMX matrix the shader adds.

namespace
{
	// "dithering_ps2" value that dithers every draw, whatever DTHE says.
	constexpr uint8_t DitherForced = 3;
	constexpr uint32_t ForcedDitherMode = 3;
} // namespace

void GSRendererHW::SetupDither()
{
	GSHardwareDrawConfig& config = draw_config;
	const uint8_t option = GraphicsOptions().dithering_ps2;
	if (config.ps.dither)
	{
		config.ps.dither = option;
	}
	else if (config.blend_multi_pass.dither == 0)
	{
		if (option == DitherForced)
		{
			config.ps.dither = ForcedDitherMode;
			config.blend_multi_pass.dither = ForcedDitherMode;
		}
		return;
	}
	else if (option == DitherForced)
	{
		config.ps.dither = ForcedDitherMode;
	}

	// Sixteen signed 3-bit entries, four to each 16-bit row, one per nibble.
	const uint64_t dimx = m_drawEnv->DIMX.U64;
	std::array<float, 4>* rows[4] = {&config.cb_ps.DitherMatrix_0, &config.cb_ps.DitherMatrix_1, &config.cb_ps.DitherMatrix_2,
		&config.cb_ps.DitherMatrix_3};
	for (uint32_t r = 0; r < 4; r++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			const int32_t entry = static_cast<int32_t>((dimx >> (16 * r + 4 * c)) & 7);
			(*rows[r])[c] = static_cast<float>(entry >= 4 ? entry - 8 : entry);
		}
	}
}
