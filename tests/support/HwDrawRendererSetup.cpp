#include "HwDrawPixelTable.h"

#include "GSRendererHWHarness.h"

#include <gtest/gtest.h>

namespace kvex::test::HwDrawPixelTable
{
	// The draw goes through the hardware renderer's GS state on the recording device, which has no
	// destination reads: the set-up then picks the fixed-function and mixed forms rather than
	// blending in the shader. The stages run in the renderer's order on the row's configuration.
	void RendererSetup(const Row& row, const model::State& state, GSHardwareDrawConfig& config)
	{
		// Antialiased rows on a device that emulates the coverage, which needs barriers; the
		// set-up gives the key's coverage fields.
		const bool antialiased = row.shape == Shape::AntialiasedLines;
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		features.aa1_emulation = features.texture_barrier = features.vs_expand = antialiased;
		GSRendererHWHarness h({}, features);
		bool ran = false;
		h.renderer->OnDraw([&](GSRendererHWTestAccess& r) {
			ran = true;
			r.draw_config = config;
			r.draw_config.ps.aa1 = 0;
			r.draw_config.ps.abe = 0;
			r.SetPrimOverlap(row.primitivesOverlap ? GSPrimOverlap::Yes : GSPrimOverlap::No);
			r.SetupCoverageAntialias();
			GSRendererHW::GSDestAlphaDecision date;
			bool alphaScaled = false;
			// In the draw's order: the alpha test, then the blend, then the second pass.
			r.SetupAlphaTest(date);
			r.SetupBlending(0, 255, date, nullptr, false, alphaScaled);
			r.EmulateAlphaTestSecondPass();
			config = r.draw_config;
		});
		h.Send(RowRegisters(row, state));
		h.Send(RowVertices(row, state));
		h.Flush();
		EXPECT_TRUE(ran) << "the hardware renderer never saw the draw of " << row.name;
		if (row.expectedForm)
		{
			EXPECT_TRUE(row.expectedForm(config)) << "the set-up chose another form for " << row.name << ": blend_hw "
												  << config.ps.blend_hw << ", blend_mix " << config.ps.blend_mix << ", blend "
												  << config.ps.blend_a << config.ps.blend_b << config.ps.blend_c << config.ps.blend_d
												  << ", aa1 " << config.ps.aa1 << ", extra pass "
												  << config.blend_multi_pass.enable << ", afail " << config.ps.afail << ", dither_adjust "
												  << config.ps.dither_adjust;
		}
	}
} // namespace kvex::test::HwDrawPixelTable
