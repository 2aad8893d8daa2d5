// The per-game hooks: their installation from the three hook indexes, the skip counter they feed,
// and each built hook on a draw that triggers it and on a near miss one register field away.

#include "DevicePixels.h"
#include "../GSRendererHWDrawStream.h"

#include "core/Config/GameDatabase.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"
#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"
#include "core/GS/Renderers/HW/GameHooks/GSGameHooks.h"
#include "core/VMManager/GameFixReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// The CPU primitive renderer's double: records its calls and arguments.
	struct CpuCalls
	{
		// The renderer is handed Render as a bare function with no object behind it, so what it
		// saw has to live in statics. They outlast a draw and even a harness: without the reset
		// that RunSkipHook does first, the calls of earlier draws would add up in later ones.
		static inline int calls = 0;
		static inline bool invalidate = false;
		static inline bool record = false;

		static bool Render(GSRendererHW&, bool inv, bool rec)
		{
			calls++;
			invalidate = inv;
			record = rec;
			// Answering true tells the hook that the draw has been rendered. The rows that expect
			// one CPU call therefore expect the draw to be skipped too, as nothing of it is left
			// to do.
			return true;
		}
		static void Reset()
		{
			calls = 0;
			invalidate = false;
			record = false;
		}
	};

	OlvixConfig::GraphicsOptions HookOptions(uint16_t skipDraw, uint16_t beforeDraw = OlvixConfig::GraphicsOptions::NoHook)
	{
		// Every other option keeps its default. The ids come from the lookup functions by hook
		// name, so a reordered table does not break the tests that use them.
		OlvixConfig::GraphicsOptions options;
		options.SkipCountHook = skipDraw;
		options.BeforeDrawHook = beforeDraw;
		return options;
	}

	// A textured sprite of the given registers; the rest as DefaultHwDraw leaves it.
	HwDraw Textured(uint64_t frame, uint64_t tex0)
	{
		// Texture and position run 1:1 over 64 x 32 pixels. Many hooks decide from the registers,
		// so a caller can often make a trigger or a near miss by changing frame or tex0 alone and
		// leave the geometry as it is.
		HwDraw d = DefaultHwDraw();
		d.tme = true;
		d.frame = frame;
		d.tex0 = tex0;
		d.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
		return d;
	}

	struct SkipOutcome
	{
		// The answer and the counter are separate on purpose of the checks: a hook may let its own
		// draw through and still leave draws to skip, as GSC_NFSUndercover does with false and 79.
		bool skipped = false;
		int32_t count = 0;
		int cpuCalls = 0;
		bool cpuInvalidate = false;
	};

	using DrawAsk = std::function<void(GSRendererHWTestAccess&)>;

	// Runs the draw with the hook installed, asking the skip counter inside it; prepare sees the
	// draw before, also right after. next: the registers written for the following draw.
	SkipOutcome RunSkipHook(GSRendererHWHarness& h, const HwDraw& d, const DrawAsk& also = nullptr, const DrawAsk& prepare = nullptr,
		const GifStreamBuilder* next = nullptr)
	{
		// The order inside the draw is prepare, hook, also: prepare can set what the hook is to
		// find, such as the draw rectangle, and also sees the registers and vertices as the hook
		// left them. The skip counter lives in the renderer and the hook state is global, so
		// calling this repeatedly with one harness plays a sequence of draws.
		SkipOutcome out;
		CpuCalls::Reset();
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The double is put in place before the hook runs, so a hook that sends its draw to
			// the CPU only adds to the counters here and leaves GS memory as it was.
			r.cpu_primitive_renderer = &CpuCalls::Render;
			if (prepare)
				prepare(r);
			out.skipped = r.RunSkipDrawHook();
			out.count = r.skip_count;
			if (also)
				also(r);
		}, next);
		out.cpuCalls = CpuCalls::calls;
		out.cpuInvalidate = CpuCalls::invalidate;
		return out;
	}
} // namespace

TEST(GSGameHooks, InstallationFollowsTheIndexesUnlessRenderFixesAreOff)
{
	using Options = OlvixConfig::GraphicsOptions;
	struct Row
	{
		const char* what;
		uint16_t skipDraw;
		uint16_t beforeDraw;
		uint16_t move;
		bool disableFixes;
		bool installed;
	};
	// The tables hold 18, 6 and 2 hooks, so 17, 5 and 1 are the last valid ids. Id 0 is a real
	// hook, which is why "no hook" needs the value NoHook of its own. The last row repeats valid
	// ids to show that the switch for render fixes alone keeps them out.
	const std::vector<Row> rows = {
		{"no hook: the defaults", Options::NoHook, Options::NoHook, Options::NoHook, false, false},
		{"valid ids", 1, 4, 1, false, true},
		{"ids one past each table", 18, 6, 2, false, false},
		{"valid ids with render fixes off", 1, 4, 1, true, false},
	};
	for (const Row& row : rows)
	{
		Options options;
		options.SkipCountHook = row.skipDraw;
		options.BeforeDrawHook = row.beforeDraw;
		options.MoveHandlerHook = row.move;
		options.UserHacks_DisableRenderFixes = row.disableFixes;
		GSRendererHWHarness h(options);
		h.renderer->InstallGameHacks();
		// The table is indexed only when a hook is expected. The conditional does not evaluate the
		// other branch, so the ids past the end and NoHook never reach the table here.
		EXPECT_EQ(h.renderer->skip_draw_hook, row.installed ? GSGameHooks::SkipDrawTable[row.skipDraw] : nullptr) << row.what;
		EXPECT_EQ(h.renderer->before_draw_hook, row.installed ? GSGameHooks::BeforeDrawTable[row.beforeDraw] : nullptr) << row.what;
		EXPECT_EQ(h.renderer->move_hook, row.installed ? GSGameHooks::MoveTable[row.move] : nullptr) << row.what;
	}
	// The rows chosen above hold hooks, so "installed" above means a hook is there.
	EXPECT_NE(GSGameHooks::SkipDrawTable[1], nullptr);
	EXPECT_NE(GSGameHooks::BeforeDrawTable[4], nullptr);
	EXPECT_EQ(GSLookupSkipDrawHook("GSC_Manhunt2"), 1);
	EXPECT_EQ(GSLookupBeforeDrawHook("OI_ArTonelico2"), 4);
}

TEST(GSGameHooks, EveryRowInstallsItsOwnHook)
{
	// Each id installs a hook of its own: no row is empty and no two rows share a hook.
	const auto check = [](const auto& table, const auto& names, auto installed, auto setId) {
		// The element type is taken from the table passed in, as the three tables hold functions
		// of different signatures. The list starts empty for each table, so a hook is compared
		// with the rows before it in its own table.
		std::vector<typename std::decay_t<decltype(table)>::value_type> seen;
		for (size_t id = 0; id < table.size(); id++)
		{
			OlvixConfig::GraphicsOptions options;
			setId(options, static_cast<uint16_t>(id));
			// A renderer of its own for every id: a hook left over from the id before could
			// otherwise make an empty row look filled.
			GSRendererHWHarness h(options);
			h.renderer->InstallGameHacks();
			const auto hook = installed(*h.renderer);
			EXPECT_NE(hook, nullptr) << names[id];
			EXPECT_EQ(hook, table[id]) << names[id];
			EXPECT_EQ(std::count(seen.begin(), seen.end(), hook), 0) << names[id];
			seen.push_back(hook);
		}
	};
	check(GSGameHooks::SkipDrawTable, GSSkipDrawHookNames, [](GSRendererHW& r) { return r.skip_draw_hook; },
		[](OlvixConfig::GraphicsOptions& o, uint16_t id) { o.SkipCountHook = id; });
	check(GSGameHooks::BeforeDrawTable, GSBeforeDrawHookNames, [](GSRendererHW& r) { return r.before_draw_hook; },
		[](OlvixConfig::GraphicsOptions& o, uint16_t id) { o.BeforeDrawHook = id; });
	check(GSGameHooks::MoveTable, GSMoveHookNames, [](GSRendererHW& r) { return r.move_hook; },
		[](OlvixConfig::GraphicsOptions& o, uint16_t id) { o.MoveHandlerHook = id; });
}

TEST(GSGameHooks, TheProjectsGameInstallsNoHook)
{
	const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
	ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
	// The file is read from the source tree, which the environment names, so the test checks the
	// database as it is shipped with the sources. Its records are looked up by lower-case serial.
	const GameDatabase::RecordMap records = GameDatabase::ReadDatabaseFile(std::string(source) + "/resources/GameIndex.yaml");
	for (const char* serial : {"slus-21964", "sles-55763", "slpm-66972"})
	{
		const auto it = records.find(serial);
		ASSERT_NE(it, records.end()) << serial;
		OlvixConfig::GraphicsOptions options;
		CoreGameFixReporter reporter;
		// The record writes its fixes into the options before the harness takes them over, and
		// installation then reads them there. Applied after the harness is built, they could not
		// reach the renderer through this path.
		it->second.ApplyHardwareRendererFixes(options, reporter);
		GSRendererHWHarness h(options);
		h.renderer->InstallGameHacks();
		EXPECT_EQ(h.renderer->skip_draw_hook, nullptr) << serial;
		EXPECT_EQ(h.renderer->before_draw_hook, nullptr) << serial;
		EXPECT_EQ(h.renderer->move_hook, nullptr) << serial;
	}
}

TEST(GSGameHooks, InstallationRecordsNativeResolutionAndStartsHookStateAfresh)
{
	for (const float multiplier : {1.0f, 2.0f})
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = multiplier;
		GSRendererHWHarness h(options);
		// A step left half done by the previous game.
		GSGameHooks::state.iremPending = true;
		// Each value differs from the one a fresh start has, so a field that installation forgets
		// is found below. The state is global and outlives the renderer, which is why a new
		// harness alone does not clean it.
		GSGameHooks::state.burnoutStep = 3;
		GSGameHooks::state.burnoutSize[0] = 640;
		GSGameHooks::state.polyphonyActive = true;
		GSGameHooks::state.polyphonyFbmsk = 0x00FFFFFF;
		GSGameHooks::state.lastMoveDraw = 77;
		h.renderer->InstallGameHacks();
		const GSGameHooks::PersistentState& s = GSGameHooks::state;
		EXPECT_FALSE(s.iremPending);
		EXPECT_EQ(s.burnoutStep, 0);
		EXPECT_EQ(s.burnoutSize[0], 0);
		EXPECT_FALSE(s.polyphonyActive);
		EXPECT_EQ(s.polyphonyFbmsk, 0u);
		// Draw numbers start at 0, so "no move done yet" needs a value outside them. With 0 here,
		// a move sent before the first draw would look as if it had been done already.
		EXPECT_EQ(s.lastMoveDraw, -1);
		EXPECT_EQ(s.nativeResolution, multiplier == 1.0f);
		EXPECT_EQ(h.renderer->NativeResolution(), multiplier == 1.0f);
	}
}

TEST(GSGameHooks, UserSkipRangeCountsFromTheDrawThatStartedIt)
{
	OlvixConfig::GraphicsOptions options;
	// Start 3 and End 4 let two draws through and then drop two, so the pattern repeats every four
	// draws. The start draw itself counts as the first.
	options.UserHacks_SkipDraw_Start = 3;
	options.UserHacks_SkipDraw_End = 4;
	GSRendererHWHarness h(options);
	h.renderer->InstallGameHacks();
	// A texture of a depth format starts the run.
	const HwDraw d = Textured(FrameValue(0, 10, GSPsm::C_32), Tex0Value(0x2000, 1, GSPsm::Z_32, 6, 5));
	std::vector<bool> skipped;
	for (int i = 0; i < 5; i++)
		skipped.push_back(RunSkipHook(h, d).skipped);
	// Draws 1 and 2 of the run are drawn, 3 and 4 skipped; the fifth starts a new run.
	EXPECT_EQ(skipped, (std::vector<bool>{false, false, true, true, false}));

	// A vsync in the middle of a run ends it.
	RunSkipHook(h, d);
	// The draw before this is the fifth plus one, the second of the new run, so the counter is
	// still running when the vsync comes. The vsync has to clear both the count and the delay, or
	// the next frame would begin in the middle of a run.
	EXPECT_GT(h.renderer->skip_count, 0);
	h.renderer->OnVSync(0, false, false);
	EXPECT_EQ(h.renderer->skip_count, 0);
	EXPECT_EQ(h.renderer->skip_delay, 0);
}

TEST(GSGameHooks, HookAnsweringFalseBypassesTheUserRange)
{
	// GSC_MetalGearSolid3 answers false for draws it does not rewrite.
	OlvixConfig::GraphicsOptions options = HookOptions(GSLookupSkipDrawHook("GSC_MetalGearSolid3"));
	options.UserHacks_SkipDraw_Start = 1;
	options.UserHacks_SkipDraw_End = 4;
	GSRendererHWHarness h(options);
	h.renderer->InstallGameHacks();
	// This is the draw that starts a run in the test above. Here the hook has the last word: its
	// false is the answer, the user's range is not looked at, and the count stays 0 over three
	// draws even though the range begins at draw 1.
	const HwDraw d = Textured(FrameValue(0, 10, GSPsm::C_32), Tex0Value(0x2000, 1, GSPsm::Z_32, 6, 5));
	for (int i = 0; i < 3; i++)
	{
		const SkipOutcome out = RunSkipHook(h, d);
		EXPECT_FALSE(out.skipped) << i;
		EXPECT_EQ(out.count, 0) << i;
	}
}

TEST(GSGameHooks, SkipDrawHooksOnTriggerAndNearMiss)
{
	struct Expect
	{
		bool skipped;
		// What is left for the draws that follow, not what the hook asked for. A count of 0 with a
		// skipped draw means that this one draw goes and the next is judged afresh.
		int32_t count; // skip_count after the counter ran
		int cpuCalls;
		bool cpuInvalidate;
	};
	struct Row
	{
		const char* hook;
		std::function<HwDraw()> trigger;
		Expect hit;
		std::function<void(HwDraw&)> nearMiss;
		Expect miss;
	};
	// The outcome of a near miss: the draw goes on, nothing is counted and the CPU renderer is not
	// called.
	const Expect drawn{false, 0, 0, false};
	const auto frame = [](uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) { return FrameValue(fbp, fbw, psm, fbmsk); };
	// Width and height exponents 6 and 5 give 64 x 32 texels, the size of the sprite that Textured
	// draws. Rows that need another size call Tex0Value themselves.
	const auto tex = [](uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tcc = 1, uint32_t tfx = 0) {
		return Tex0Value(tbp, tbw, psm, 6, 5, tcc, tfx);
	};
	// A near miss changes one thing of its trigger, so it shows that the hook looks at that field.
	// The same hook appears in several rows when it has several patterns. The edits are functions
	// run later, on a draw built anew for each run, so no row can alter the draw of another.
	const std::vector<Row> rows = {
		{"GSC_Manhunt2", [&] { return Textured(frame(0x1E1, 10, GSPsm::C_32), tex(0x1400, 4, GSPsm::P_8)); }, {true, 639, 0, false},
			[&](HwDraw& d) { d.tex0 = tex(0x1420, 4, GSPsm::P_8); }, drawn},
		{"GSC_MidnightClub3", [&] { return Textured(frame(0xF0, 10, GSPsm::C_32), tex(0x3000, 4, GSPsm::P_8H)); }, {true, 0, 0, false},
			[&](HwDraw& d) { d.frame = frame(0xE8, 10, GSPsm::C_32); }, drawn},
		{"GSC_SacredBlaze", [&] { return Textured(frame(0x136, 2, GSPsm::C_32), tex(0x3E00, 2, GSPsm::C_32)); }, {true, 0, 1, true},
			[&](HwDraw& d) { d.frame = frame(0x136, 3, GSPsm::C_32); }, drawn},
		{"GSC_SacredBlaze", [&] { return Textured(frame(0x134, 1, GSPsm::C_32), tex(0xE00, 2, GSPsm::C_32)); }, {true, 0, 1, false},
			[&](HwDraw& d) { d.tex0 = tex(0xE20, 2, GSPsm::C_32); }, drawn},
		{"GSC_GuitarHero", [&] { return Textured(frame(0x16E, 4, GSPsm::C_32), tex(0x2000, 4, GSPsm::C_32)); }, {true, 0, 1, false},
			[&](HwDraw& d) { d.tex1 = 1u << 6; }, drawn},
		{"GSC_TalesOfLegendia", [&] { return Textured(frame(0x1FD, 10, GSPsm::C_32), tex(0x2000, 4, GSPsm::P_8)); }, {true, 2, 0, false},
			[&](HwDraw& d) { d.frame = frame(0x1FE, 10, GSPsm::C_32); }, drawn},
		{"GSC_TalesOfLegendia", [&] { return Textured(frame(0x1C0, 10, GSPsm::C_32), tex(0x2000, 4, GSPsm::Z_32)); }, {true, 1, 0, false},
			[&](HwDraw& d) { d.tex0 = tex(0x2000, 4, GSPsm::Z_24); }, drawn},
		{"GSC_TalesOfLegendia", [&] { return Textured(frame(0x20, 10, GSPsm::C_32), tex(0x3D80, 4, GSPsm::C_32)); }, {true, 0, 0, false},
			[&](HwDraw& d) { d.frame = frame(0, 10, GSPsm::C_32); }, drawn},
		{"GSC_TalesOfLegendia",
			[&] { return Textured(frame(0xE0, 10, GSPsm::C_32, 0xFF000000u), tex(0x2D80, 4, GSPsm::C_32)); }, {true, 0, 0, false},
			[&](HwDraw& d) { d.frame = frame(0xE0, 10, GSPsm::C_32, 0x7F000000u); }, drawn},
		{"GSC_TalesOfLegendia",
			[&] {
				// Texturing is off, yet the near miss changes only TEX0: the hook reads the
				// register as the game left it, even though this draw does not sample a texture.
				HwDraw d = Textured(frame(0x150, 10, GSPsm::C_32, 0x00FFFFFFu), tex(0x1C00, 4, GSPsm::C_32));
				d.tme = false;
				return d;
			},
			{true, 0, 0, false}, [&](HwDraw& d) { d.tex0 = tex(0x1C20, 4, GSPsm::C_32); }, drawn},
		{"GSC_TalesofSymphonia", [&] { return Textured(frame(0x10, 10, GSPsm::C_32, 0xFF000000u), tex(0x2BC0, 4, GSPsm::C_32)); },
			{true, 0, 0, false}, [&](HwDraw& d) { d.frame = frame(0x10, 10, GSPsm::C_32, 0xFE000000u); }, drawn},
		{"GSC_TalesofSymphonia", [&] { return Textured(frame(0x10, 10, GSPsm::C_24, 0xFFFFFFFFu), tex(0x1A40, 4, GSPsm::C_32)); },
			{true, 0, 0, false}, [&](HwDraw& d) { d.tex0 = tex(0x1A60, 4, GSPsm::C_32); }, drawn},
		{"GSC_BlackAndBurnoutSky",
			[&] {
				// The blend formula here is (Cs - Cs) x As + Cs, which gives Cs: blending is on
				// but leaves the source colour as it is. The texture is 1024 x 128 texels; the
				// near miss halves the height to 64. Coordinates come as ST, not UV.
				HwDraw d = Textured(frame(0x10, 16, GSPsm::C_32), Tex0Value(0x2000, 16, GSPsm::P_8, 10, 7, 1, GSTextureFunction::Modulate));
				d.abe = true;
				d.fst = false;
				d.alpha = AlphaValue(GSBlendColor::Source, GSBlendColor::Source, GSBlendAlpha::Source, GSBlendColor::Source);
				return d;
			},
			{true, 0, 1, true}, [&](HwDraw& d) { d.tex0 = Tex0Value(0x2000, 16, GSPsm::P_8, 10, 6, 1, GSTextureFunction::Modulate); },
			drawn},
		{"GSC_BlackAndBurnoutSky",
			[&] {
				// Again the formula comes down to the source, (Cd - Cd) x FIX + Cs, and the frame
				// mask lets only alpha through. The near miss makes the frame two pages wide
				// instead of three.
				HwDraw d = Textured(frame(0x10, 3, GSPsm::C_32, 0x00FFFFFFu), Tex0Value(0x2000, 2, GSPsm::P_4, 7, 6, 1, GSTextureFunction::Modulate));
				d.abe = true;
				d.fst = false;
				d.alpha = AlphaValue(GSBlendColor::Destination, GSBlendColor::Destination, GSBlendAlpha::Fixed, GSBlendColor::Source);
				return d;
			},
			{true, 0, 1, true}, [&](HwDraw& d) { d.frame = frame(0x10, 2, GSPsm::C_32, 0x00FFFFFFu); }, drawn},
		// Drawn itself, the following 79 skipped.
		{"GSC_NFSUndercover", [&] { return Textured(frame(0x10, 10, GSPsm::C_16S, 0x1u), tex(0x2800, 1, GSPsm::Z_16S)); },
			{false, 79, 0, false}, [&](HwDraw& d) { d.tex0 = tex(0x2800, 2, GSPsm::Z_16S); }, drawn},
	};
	for (const Row& row : rows)
	{
		for (const bool hit : {true, false})
		{
			// Hit and miss each get a renderer of their own. A count left by the trigger, 639 for
			// GSC_Manhunt2, would otherwise skip the near miss as well.
			GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook(row.hook)));
			h.renderer->InstallGameHacks();
			HwDraw d = row.trigger();
			if (!hit)
				row.nearMiss(d);
			const SkipOutcome out = RunSkipHook(h, d);
			const Expect& e = hit ? row.hit : row.miss;
			const std::string what = std::string(row.hook) + (hit ? " trigger" : " near miss");
			EXPECT_EQ(out.skipped, e.skipped) << what;
			EXPECT_EQ(out.count, e.count) << what;
			EXPECT_EQ(out.cpuCalls, e.cpuCalls) << what;
			EXPECT_EQ(out.cpuInvalidate, e.cpuInvalidate) << what;
		}
	}
}

TEST(GSGameHooks, SkipCountOfAHookIsClearedByTheNextVsync)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_Manhunt2")));
	h.renderer->InstallGameHacks();
	const HwDraw d = Textured(FrameValue(0x1E1, 10, GSPsm::C_32), Tex0Value(0x1400, 4, GSPsm::P_8, 6, 5));
	EXPECT_TRUE(RunSkipHook(h, d).skipped);
	// This draw does not match the hook. It is skipped only because the draw before left a count,
	// and once the vsync has cleared that count the same draw goes through.
	HwDraw other = d;
	other.tex0 = Tex0Value(0x2000, 4, GSPsm::C_32, 6, 5);
	EXPECT_TRUE(RunSkipHook(h, other).skipped);
	h.renderer->OnVSync(0, false, false);
	EXPECT_FALSE(RunSkipHook(h, other).skipped);
}

TEST(GSGameHooks, NFSUndercoverMatchRestartsTheCountWhileCounting)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_NFSUndercover")));
	h.renderer->InstallGameHacks();
	const HwDraw match = Textured(FrameValue(0x10, 10, GSPsm::C_16S, 0x1u), Tex0Value(0x2800, 1, GSPsm::Z_16S, 6, 5));
	HwDraw other = match;
	// The format of the texture no longer matches, so this draw can be skipped by the running
	// count alone: it takes 79 down to 78. The matching draw after it is drawn, not skipped, and
	// sets the count back to 79 instead of 77.
	other.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5);
	EXPECT_FALSE(RunSkipHook(h, match).skipped);
	const SkipOutcome counting = RunSkipHook(h, other);
	EXPECT_TRUE(counting.skipped);
	EXPECT_EQ(counting.count, 78);
	const SkipOutcome again = RunSkipHook(h, match);
	EXPECT_FALSE(again.skipped);
	EXPECT_EQ(again.count, 79);
}

TEST(GSGameHooks, GuitarHeroClearsTheDepthUnderTheDraw)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_GuitarHero")));
	h.renderer->InstallGameHacks();
	HwDraw d = Textured(FrameValue(0x16E, 4, GSPsm::C_32), Tex0Value(0x2000, 4, GSPsm::C_32, 6, 5));
	d.zbuf = ZbufValue(0x100, GSPsm::Z_32, true);
	uint32_t* vm = h.renderer->LocalMemory().vm32();
	// ZBP counts pages and the address function takes blocks, 32 to a page. The row length is 4,
	// that of the frame, since depth and colour share their width.
	const uint32_t base = 0x100 * 32;
	const auto at = [&](int x, int y) -> uint32_t& { return vm[GSLocalMemory::PixelAddress32Z(x, y, base, 4)]; };
	// The pattern covers 80 x 40 pixels, more than the 64 x 32 of the draw, so a clear that runs
	// one pixel too far to the right or one row too far down is seen at (64, 0) or (0, 32).
	for (int y = 0; y < 40; y++)
		for (int x = 0; x < 80; x++)
			at(x, y) = 0xDEADBEEFu;
	// The rectangle is set by hand because the hook is asked before the draw, and it is this
	// rectangle, not the vertices, that gives the extent of the clear.
	const SkipOutcome out = RunSkipHook(h, d, nullptr, [](GSRendererHWTestAccess& r) { r.DrawRect() = {0, 0, 64, 32}; });
	EXPECT_TRUE(out.skipped);
	EXPECT_EQ(at(0, 0), 0u);
	EXPECT_EQ(at(63, 31), 0u);
	EXPECT_EQ(at(64, 0), 0xDEADBEEFu);
	EXPECT_EQ(at(0, 32), 0xDEADBEEFu);
}

TEST(GSGameHooks, UrbanReignNarrowsTheRegionClampOfItsDraw)
{
	struct Row
	{
		const char* what;
		int32_t vMax; // texels
		uint32_t maxU;
	};
	// A range that ends at 448 gets MAXU 63, the last texel of a 64-texel-wide range; with the
	// range ending at 440 the 100 written by the draw stays. MINU, MAXV and the mode are the same
	// in both rows, as the hook may change nothing but MAXU.
	const std::vector<Row> rows = {{"texture range (64, 448)", 448, 63}, {"texture range (64, 440)", 440, 100}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_UrbanReign")));
		h.renderer->InstallGameHacks();
		HwDraw d = Textured(FrameValue(0, 5, GSPsm::C_32), Tex0Value(0x2000, 10, GSPsm::C_32, 9, 9));
		d.clamp = ClampValue(GSWrapMode::RegionClamp, GSWrapMode::RegionClamp, 1, 100, 2, 500);
		d.quads = {{{0, 0, 64, row.vMax}, {0, 0, 64, row.vMax}}};
		GIFRegCLAMP clamp{};
		// Read while the draw is still in progress: the hook edits the working registers of this
		// draw, which need not be there any more once it is over.
		const SkipOutcome out = RunSkipHook(h, d, [&](GSRendererHWTestAccess& r) { clamp = r.working.CLAMP; });
		EXPECT_FALSE(out.skipped) << row.what;
		EXPECT_EQ(clamp.MAXU, row.maxU) << row.what;
		EXPECT_EQ(clamp.MINU, 1u) << row.what;
		EXPECT_EQ(clamp.MAXV, 500u) << row.what;
		EXPECT_EQ(clamp.WMS, GSWrapMode::RegionClamp) << row.what;
	}
}

TEST(GSGameHooks, MetalGearSolid3MovesTheDrawAcrossOnlyHorizontally)
{
	struct Row
	{
		const char* what;
		bool zmsk;
		bool rewritten;
	};
	const std::vector<Row> rows = {{"depth masked", true, true}, {"depth written, no alpha test", false, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_MetalGearSolid3")));
		h.renderer->InstallGameHacks();
		HwDraw d = Textured(FrameValue(0x10, 10, GSPsm::Z_24), Tex0Value(0x2000, 10, GSPsm::Z_24, 9, 9));
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, row.zmsk);
		// The sprite starts at x 320, the middle of a 640-pixel frame. Moving the frame's base on
		// by 5 pages and the sprite back by 5 x 64 pixels lands on the same memory, which holds
		// only if both change together.
		d.quads = {{{320, 16, 384, 48}, {0, 0, 64, 32}}};
		const GSRect rect{320, 16, 384, 48};
		std::vector<uint32_t> before;
		std::vector<uint32_t> after;
		GSRect rectAfter{};
		uint32_t fbp = 0;
		const SkipOutcome out = RunSkipHook(
			h, d,
			[&](GSRendererHWTestAccess& r) {
				for (uint32_t i = 0; i < r.Vertices().tail; i++)
					after.push_back(r.Vertices().vertices[i].XY);
				rectAfter = r.DrawRect();
				fbp = static_cast<uint32_t>(r.working.FRAME.FBP);
			},
			[&](GSRendererHWTestAccess& r) {
				// The rectangle must agree with the sprite, because it is moved along with the
				// vertices. The vertices are noted before the hook changes them, so the test
				// compares differences and needs no knowledge of the drawing offset.
				r.DrawRect() = rect;
				for (uint32_t i = 0; i < r.Vertices().tail; i++)
					before.push_back(r.Vertices().vertices[i].XY);
			});
		EXPECT_FALSE(out.skipped) << row.what;
		ASSERT_EQ(before.size(), after.size()) << row.what;
		ASSERT_FALSE(before.empty());
		// Half of FBW 10: 5 pages, 320 pixels.
		const int32_t dx = row.rewritten ? 320 : 0;
		// FBP counts pages: 0x10 plus the 5 pages is 0x15.
		EXPECT_EQ(fbp, row.rewritten ? 0x15u : 0x10u) << row.what;
		EXPECT_EQ(rectAfter, (GSRect{rect.left - dx, rect.top, rect.right - dx, rect.bottom})) << row.what;
		for (size_t i = 0; i < before.size(); i++)
		{
			// X is the low half of XY in 1/16 pixel, so 320 pixels are 5120 units. The subtraction
			// is unsigned and cut to 16 bits, as the field itself is, so a borrow cannot run into
			// Y, which is compared separately and must not move.
			EXPECT_EQ(after[i] & 0xFFFFu, ((before[i] & 0xFFFFu) - dx * 16) & 0xFFFFu) << row.what << i;
			EXPECT_EQ(after[i] >> 16, before[i] >> 16) << row.what << i;
		}
	}
}

TEST(GSGameHooks, NamcoGamesMovesFirstVerticesUpOrRedrawsAsOneSprite)
{
	struct Row
	{
		const char* what;
		uint32_t x0; // 1/16 pixel
		uint32_t fbmsk;
		bool replaced;
		int32_t dy; // of the first vertex of each sprite, 1/16 pixel
	};
	// A shift of -8 is half a pixel up. An X of 8 is half a pixel to the right and leads to the
	// redraw instead. In the last row the mask has its top bit clear, so one bit of alpha is
	// written, and the hook leaves the vertices alone.
	const std::vector<Row> rows = {
		{"whole-pixel X", 0, 0xFF000000u, false, -8},
		{"X with a fraction", 8, 0xFF000000u, true, 0},
		{"whole-pixel X, alpha written", 0, 0x7F000000u, false, 0},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options = HookOptions(GSLookupSkipDrawHook("GSC_NamcoGames"));
		options.upscale_multiplier = 2.0f;
		GSRendererHWHarness h(options);
		h.renderer->InstallGameHacks();
		HwDraw d = Textured(FrameValue(0, 10, GSPsm::C_32, row.fbmsk), Tex0Value(0x2000, 10, GSPsm::C_32, 9, 9, 1, GSTextureFunction::Decal));
		// Two sprites of 32 x 32 pixels with a gap of 32 between them, at x 0 and 64, both from
		// row 16 to row 48. Vertices 0 and 2 are the upper left corners, the ones that are moved.
		d.vertices = {{row.x0, 16 * 16, 0, 1, 2, 3, 4, 0, 0}, {row.x0 + 32 * 16, 48 * 16, 0, 1, 2, 3, 4, 32 * 16, 32 * 16},
			{row.x0 + 64 * 16, 16 * 16, 0, 1, 2, 3, 4, 0, 0}, {row.x0 + 96 * 16, 48 * 16, 0, 1, 2, 3, 4, 32 * 16, 32 * 16}};
		std::vector<uint32_t> before;
		std::vector<uint32_t> after;
		uint32_t vertexCount = 0;
		RunSkipHook(
			h, d,
			[&](GSRendererHWTestAccess& r) {
				vertexCount = r.Vertices().tail;
				for (uint32_t i = 0; i < r.Vertices().tail; i++)
					after.push_back(r.Vertices().vertices[i].XY >> 16);
			},
			[&](GSRendererHWTestAccess& r) {
				for (uint32_t i = 0; i < r.Vertices().tail; i++)
					before.push_back(r.Vertices().vertices[i].XY >> 16);
			});
		ASSERT_EQ(before.size(), 4u) << row.what;
		if (row.replaced)
		{
			// The four vertices became the two of a single sprite, so there is nothing to compare
			// pair by pair.
			EXPECT_EQ(vertexCount, 2u) << row.what;
			continue;
		}
		ASSERT_EQ(after.size(), 4u) << row.what;
		for (size_t i = 0; i < 4; i++)
			EXPECT_EQ(static_cast<int32_t>(after[i]) - static_cast<int32_t>(before[i]), i % 2 == 0 ? row.dy : 0) << row.what << i;
	}
}

TEST(GSGameHooks, PointListPaletteWritesPointsInsideTheRectangleIntoMemory)
{
	struct Row
	{
		const char* what;
		uint32_t fbmsk;
		bool written;
	};
	const std::vector<Row> rows = {{"unmasked frame", 0, true}, {"one frame bit masked", 1, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_PointListPalette")));
		h.renderer->InstallGameHacks();
		// A point carries its place and its colour; its packed pixel has red in the lowest byte
		// and alpha in the highest, so 0x11, 0x22, 0x33, 0x44 becomes 0x44332211.
		HwDraw d = DefaultHwDraw();
		d.prim = GSPrimType::Point;
		d.frame = FrameValue(0x10, 1, GSPsm::C_32, row.fbmsk);
		d.vertices = {{2 * 16, 3 * 16, 0, 0x11, 0x22, 0x33, 0x44}, {7 * 16, 7 * 16, 0, 0x55, 0x66, 0x77, 0x88},
			// On the rectangle's right and bottom edges: outside it.
			{8 * 16, 2 * 16, 0, 0x99, 0xAA, 0xBB, 0xCC}, {1 * 16, 8 * 16, 0, 0xDD, 0xEE, 0xFF, 0x01}};
		uint32_t* vm = h.renderer->LocalMemory().vm32();
		const auto at = [&](int x, int y) -> uint32_t& { return vm[GSLocalMemory::PixelAddress32(x, y, 0x10 * 32, 1)]; };
		// A mark at all four places, inside and outside, tells a point that was left out from one
		// that was written with the wrong colour.
		for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2, 3}, {7, 7}, {8, 2}, {1, 8}})
			at(x, y) = 0x5A5A5A5Au;
		bool answer = true;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The right and bottom edges are exclusive: (7, 7) is the last pixel inside, while x 8
			// and y 8 are outside.
			r.DrawRect() = {0, 0, 8, 8};
			answer = r.before_draw_hook(r, nullptr, nullptr, nullptr);
		});
		// True lets the renderer go on with the draw, false says that the hook has done it. With a
		// masked frame bit the hook declines, and memory must then be untouched, or the points
		// would be drawn twice.
		EXPECT_EQ(answer, !row.written) << row.what;
		EXPECT_EQ(at(2, 3), row.written ? 0x44332211u : 0x5A5A5A5Au) << row.what;
		EXPECT_EQ(at(7, 7), row.written ? 0x88776655u : 0x5A5A5A5Au) << row.what;
		EXPECT_EQ(at(8, 2), 0x5A5A5A5Au) << row.what;
		EXPECT_EQ(at(1, 8), 0x5A5A5A5Au) << row.what;
	}
}

TEST(GSGameHooks, ArTonelico2ClearsTheDepthTargetAndLetsTheDrawGoOn)
{
	struct Row
	{
		const char* what;
		uint32_t ztst;
		bool cleared;
	};
	const std::vector<Row> rows = {{"depth test always", GSDepthTestMethod::Always, true},
		{"depth test greater-equal", GSDepthTestMethod::GreaterEqual, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_ArTonelico2")));
		h.renderer->InstallGameHacks();
		// The target sits at the block of page 0x100, the Z base that the draw below names, so the
		// texture passed to the hook is the one the draw would test against.
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {64, 32});
		ASSERT_NE(depth, nullptr);
		GSTexture* ds = depth->host_texture;
		// A clear to another depth already pending: the hook's clear replaces it.
		GSDevice::MarkDepthClear(ds, 0.5f);
		HwDraw d = DefaultHwDraw();
		d.frame = FrameValue(0, 10, GSPsm::C_32);
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, row.ztst);
		d.quads = {{{0, 0, 64, 32}, {}, 0, 0, 0, 0, 0}};
		bool answer = false;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.before_draw_hook(r, nullptr, ds, nullptr); });
		EXPECT_TRUE(answer) << row.what;
		// A clear is pending in both rows, the one marked above or the one of the hook, so the
		// state cannot tell them apart; the depth of the clear does, 0 against 0.5. The answer is
		// true in both as well, since the hook only prepares the draw.
		EXPECT_EQ(ds->State(), GSTextureState::ClearPending) << row.what;
		EXPECT_EQ(ds->ClearDepth(), row.cleared ? 0.0f : 0.5f) << row.what;
	}
}

TEST(GSGameHooks, BlueTongueGamesRedrawsItsRowOnlyWhenTheVerticesAreThere)
{
	struct Row
	{
		const char* what;
		uint32_t sprites;
		int32_t wideSprite; // index of a sprite one pixel wider, or -1
		uint32_t fbw;
		bool rewritten;
		SkipOutcome expect;
	};
	// Twenty sprites have 40 vertices, 0 to 39, and the hook rewrites 32 to 39. Nineteen have 38,
	// so rewriting would go past the end, and the hook must leave the draw as it is. One sprite of
	// another width also rules the draw out.
	const std::vector<Row> rows = {
		{"20 sprites of 32 pixels", 20, -1, 8, true, {false, 0, 0, false}},
		{"19 sprites: vertices 32-39 are not all there", 19, -1, 8, false, {false, 0, 0, false}},
		{"one sprite 33 pixels wide", 20, 3, 8, false, {false, 0, 0, false}},
		{"a narrow frame goes to the CPU", 20, -1, 4, false, {true, 0, 1, true}},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_BlueTongueGames")));
		h.renderer->InstallGameHacks();
		HwDraw d = Textured(FrameValue(0, row.fbw, GSPsm::C_32, 0x00FFFFFFu), Tex0Value(0x2000, 1, GSPsm::C_32, 3, 3));
		d.quads.clear();
		for (uint32_t i = 0; i < row.sprites; i++)
		{
			// The sprites lie side by side, so sprite i starts at 32 x i. The odd one is wider by
			// a pixel at its right edge only, and the left edges of all others stay where they
			// were.
			const int32_t x = static_cast<int32_t>(i) * 32;
			const int32_t wide = static_cast<int32_t>(i) == row.wideSprite ? 1 : 0;
			d.quads.push_back({{x, 0, x + 32 + wide, 16}, {0, 0, 8, 8}});
		}
		GSSize display{};
		GSRect rect{};
		uint32_t fbw = 0;
		std::vector<uint32_t> xy;
		std::vector<uint32_t> uv;
		const SkipOutcome out = RunSkipHook(h, d, [&](GSRendererHWTestAccess& r) {
			display = r.Display().OutputResolution(r.Options());
			rect = r.DrawRect();
			fbw = static_cast<uint32_t>(r.working.FRAME.FBW);
			for (uint32_t i = 0; i < r.Vertices().tail; i++)
			{
				xy.push_back(r.Vertices().vertices[i].XY);
				uv.push_back(r.Vertices().vertices[i].UV);
			}
		});
		EXPECT_EQ(out.skipped, row.expect.skipped) << row.what;
		EXPECT_EQ(out.cpuCalls, row.expect.cpuCalls) << row.what;
		EXPECT_EQ(out.cpuInvalidate, row.expect.cpuInvalidate) << row.what;
		// The rewritten sprites fill the columns from x 512 to 640, which has a meaning only on a
		// display wider than 512. The number of vertices is checked next, since the loop below
		// indexes up to 39.
		ASSERT_GT(display.width, 512) << row.what;
		ASSERT_EQ(xy.size(), row.sprites * 2) << row.what;
		EXPECT_EQ(fbw, row.rewritten ? 10u : row.fbw) << row.what;
		if (row.rewritten)
		{
			EXPECT_EQ(rect, (GSRect{0, 0, display.width, display.height})) << row.what;
			for (uint32_t k = 0; k < 4; k++)
			{
				// In 1/16 pixel, 0x1FF8 is 511.5 and 0x200 is 32 pixels, so the four sprites start
				// at 511.5, 543.5, 575.5 and 607.5. The texture coordinate 0x2000 is 512:
				// positions are half a pixel less than the texels they show.
				EXPECT_EQ(xy[32 + 2 * k], 0x1FF8u + k * 0x200u) << k;
				EXPECT_EQ(uv[32 + 2 * k], 0x2000u + k * 0x200u) << k;
				// The lower right corner: X is one column further, and Y, in the high half, is the
				// display height plus 8, half a pixel. The texture coordinate below has the full
				// height without that half pixel.
				EXPECT_EQ(xy[33 + 2 * k], (0x21F8u + k * 0x200u) | ((static_cast<uint32_t>(display.height) * 16 + 8) << 16)) << k;
				EXPECT_EQ(uv[33 + 2 * k], (0x2200u + k * 0x200u) | ((static_cast<uint32_t>(display.height) * 16) << 16)) << k;
			}
		}
		else if (xy.size() > 32)
		{
			// Untouched: vertex 32 is still the left edge of sprite 16.
			EXPECT_EQ(xy[32] & 0xFFFFu, 16u * 32u * 16u) << row.what;
		}
	}
}

namespace
{
	constexpr uint32_t SpriteFrame = 0x10; // FBP, one page wide
	constexpr uint32_t SpriteTexture = 0x2000;

	// An untextured sprite of one colour over (0, 0, 4, 2) of a 64-pixel-wide frame.
	HwDraw SmallSprite()
	{
		// Position and texture both cover 4 x 2 pixels, so turning texturing on makes it a 1:1
		// draw from a texture of just that size. The colour packs to 0x40204080, the value
		// expected wherever nothing blends.
		HwDraw d = DefaultHwDraw();
		d.frame = FrameValue(SpriteFrame, 1, GSPsm::C_32);
		d.tex0 = Tex0Value(SpriteTexture, 1, GSPsm::C_32, 2, 1);
		d.quads = {{{0, 0, 4, 2}, {0, 0, 4, 2}, 0x80, 0x40, 0x20, 0x40}};
		return d;
	}

	uint32_t& FramePixel(GSRendererHWHarness& h, int x, int y)
	{
		// A reference into GS memory, so the same function sets a pixel before the draw and reads
		// it after. The address takes a block, hence FBP times 32, and a width of one page.
		return h.renderer->LocalMemory().vm32()[GSLocalMemory::PixelAddress32(x, y, SpriteFrame * 32, 1)];
	}
} // namespace

TEST(GSGameHooks, SpritesDrawnInMemoryBlendAsTheAlphaRegisterSays)
{
	// Destination A 0x80, B 0xF0, G 0x60, R 0x10; source R 0x80, G 0x40, B 0x20, A 0x40.
	constexpr uint32_t Dest = 0x80F06010u;
	namespace C = GSBlendColor;
	namespace A = GSBlendAlpha;
	struct Row
	{
		const char* what;
		bool abe;
		uint64_t alpha;
		uint32_t colclamp;
		uint32_t fbmsk;
		bool tme;
		uint32_t tcc;
		uint32_t expected;
	};
	// Factors count 128 as 1. In the second row As is 0x40, a half: red is (0x80 - 0x10) / 2 +
	// 0x10 = 0x48, and blue is (0x20 - 0xF0) / 2 + 0xF0 = 0x88. Adding blue 0x20 and 0xF0 gives
	// 0x110, which wraps to 0x10 or clamps to 0xFF; red 0x10 - 0x80 wraps to 0x90 or clamps to 0.
	// Alpha is not blended.
	const std::vector<Row> rows = {
		{"no blending", false, 0, 1, 0, false, 1, 0x40204080u},
		{"(Cs - Cd) x As + Cd", true, AlphaValue(C::Source, C::Destination, A::Source, C::Destination), 1, 0, false, 1, 0x40885048u},
		{"Cs x FIX 128 + Cd, wrapping", true, AlphaValue(C::Source, C::Zero, A::Fixed, C::Destination, 128), 0, 0, false, 1, 0x4010A090u},
		{"Cs x FIX 128 + Cd, clamped", true, AlphaValue(C::Source, C::Zero, A::Fixed, C::Destination, 128), 1, 0, false, 1, 0x40FFA090u},
		{"Cd - Cs, wrapping", true, AlphaValue(C::Zero, C::Source, A::Fixed, C::Destination, 128), 0, 0, false, 1, 0x40D02090u},
		{"Cd - Cs, clamped", true, AlphaValue(C::Zero, C::Source, A::Fixed, C::Destination, 128), 1, 0, false, 1, 0x40D02000u},
		{"(Cs - Cd) x Ad + Cs", true, AlphaValue(C::Source, C::Destination, A::Destination, C::Source), 1, 0, false, 1, 0x400020F0u},
		{"FBMSK bits kept", false, 0, 1, 0xFF0000FFu, false, 1, 0x80204010u},
		{"texture modulated, texel alpha", false, 0, 1, 0, true, 1, 0x7F1040FFu},
		{"texture modulated, vertex alpha", false, 0, 1, 0, true, 0, 0x401040FFu},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h;
		HwDraw d = SmallSprite();
		d.abe = row.abe;
		d.alpha = row.alpha;
		d.colclamp = row.colclamp;
		// Set bits of the mask keep the destination. With 0xFF0000FF alpha 0x80 and red 0x10 stay,
		// while blue 0x20 and green 0x40 come from the source, together 0x80204010.
		d.frame = FrameValue(SpriteFrame, 1, GSPsm::C_32, row.fbmsk);
		d.tme = row.tme;
		d.tex0 = Tex0Value(SpriteTexture, 1, GSPsm::C_32, 2, 1, row.tcc, GSTextureFunction::Modulate);
		uint32_t* vm = h.renderer->LocalMemory().vm32();
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 8; x++)
			{
				FramePixel(h, x, y) = Dest;
				// Modulation multiplies texel and vertex and divides by 128: red 0xFF x 0x80 stays
				// 0xFF, green 0x80 x 0x40 is 0x40, and blue 0x40 x 0x20 is 0x10. Alpha 0xFF x 0x40
				// is 127.5 and is cut to 0x7F; with TCC 0 the vertex's 0x40 is taken unmultiplied.
				vm[GSLocalMemory::PixelAddress32(x, y, SpriteTexture, 1)] = 0xFF4080FFu;
			}
		RunHwDraw(h, d, [](GSRendererHWTestAccess& r) {
			// DrawSpritesInMemory is called directly, without the question whether it may be, so
			// this test concerns the arithmetic alone. The filled area is 8 x 4 pixels and the
			// sprite 4 x 2, which leaves a border to check.
			r.DrawRect() = {0, 0, 4, 2};
			r.DrawSpritesInMemory();
		});
		for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {3, 1}})
			EXPECT_EQ(FramePixel(h, x, y), row.expected) << row.what << " at " << x << ',' << y;
		// Outside the rectangle nothing changed.
		EXPECT_EQ(FramePixel(h, 4, 0), Dest) << row.what;
		EXPECT_EQ(FramePixel(h, 0, 2), Dest) << row.what;
	}
}

TEST(GSGameHooks, SpritesGoToMemoryOnlyWhenSmallExactAndUntested)
{
	// Depth testing is on but lets every pixel pass. That alone is harmless for a draw in memory;
	// it also has to leave depth unwritten, which the two rows using this value tell apart. The
	// default draw has its depth masked.
	const uint64_t alwaysZ = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::Always);
	struct Row
	{
		const char* what;
		std::function<void(HwDraw&)> edit;
		GSRect rect;
		bool can;
	};
	const GSRect square{0, 0, 16, 16};
	// Each edit breaks or keeps one condition of the plain 16 x 16 sprite in the first row. The
	// rectangle is a field of its own because the check reads the draw rectangle besides the
	// vertices, so rows that move the sprite must give both.
	const std::vector<Row> rows = {
		{"an untextured 16x16 sprite", [](HwDraw&) {}, square, true},
		{"an odd corner", [](HwDraw& d) { d.quads[0].rect = {1, 0, 17, 16}; }, {1, 0, 17, 16}, false},
		{"66 pixels wide", [](HwDraw& d) { d.quads[0].rect = {0, 0, 66, 16}; }, {0, 0, 66, 16}, false},
		{"two triangles", [](HwDraw& d) { d.prim = GSPrimType::Triangle; }, square, false},
		{"a triangle strip of four vertices",
			[](HwDraw& d) {
				d.prim = GSPrimType::TriStrip;
				// Coordinates are in 1/16 pixel, so 256 is 16 pixels. The four corners in this
				// order form the same square as the sprite, and that is why a strip is accepted
				// where a list of triangles is not.
				d.vertices = {{0, 0}, {256, 0}, {0, 256}, {256, 256}};
			},
			square, true},
		{"depth test greater-equal", [](HwDraw& d) { d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); },
			square, false},
		{"depth always, depth written", [&](HwDraw& d) { d.test = alwaysZ; d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false); }, square, false},
		{"depth always, depth masked", [&](HwDraw& d) { d.test = alwaysZ; }, square, true},
		{"a 16-bit frame", [](HwDraw& d) { d.frame = FrameValue(SpriteFrame, 1, GSPsm::C_16); }, square, false},
		{"a 16x16 texture drawn 1:1",
			[](HwDraw& d) {
				d.tme = true;
				d.tex0 = Tex0Value(SpriteTexture, 1, GSPsm::C_32, 4, 4);
				d.quads[0].uv = {0, 0, 16, 16};
			},
			square, true},
		{"a 32x16 texture drawn over 16 pixels",
			[](HwDraw& d) {
				d.tme = true;
				// Width exponent 5 is 32 texels, while the sprite reads only 16 of them. The draw
				// is still 1:1, so it is the size of the texture that the check refuses.
				d.tex0 = Tex0Value(SpriteTexture, 1, GSPsm::C_32, 5, 4);
				d.quads[0].uv = {0, 0, 16, 16};
			},
			square, false},
		{"a palette texture",
			[](HwDraw& d) {
				d.tme = true;
				d.tex0 = Tex0Value(SpriteTexture, 1, GSPsm::P_8, 4, 4);
				d.quads[0].uv = {0, 0, 16, 16};
			},
			square, false},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h;
		HwDraw d = SmallSprite();
		d.quads[0].rect = square;
		row.edit(d);
		// Starting from the wrong answer makes the row fail if the callback is never run.
		bool can = !row.can;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DrawRect() = row.rect;
			can = r.CanDrawSpritesInMemory();
		});
		EXPECT_EQ(can, row.can) << row.what;
	}
}

TEST(GSGameHooks, DBZBTGamesDrawsTileSizedSpritesInMemory)
{
	struct Row
	{
		const char* what;
		GSRect rect;
		bool drawn;
	};
	// Rows 16 and 17 of the second sprite go beyond a 16-row tile, so that draw stays with the
	// renderer.
	const std::vector<Row> rows = {{"a 16x16 tile", {0, 0, 16, 16}, true}, {"a 16x18 sprite", {0, 0, 16, 18}, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_DBZBTGames")));
		h.renderer->InstallGameHacks();
		HwDraw d = SmallSprite();
		d.quads[0].rect = row.rect;
		// Pixel (2, 2) lies inside both sprites, so its value tells whether the hook drew and not
		// whether the sprite reached it. A drawn pixel has the plain colour of SmallSprite, as
		// nothing blends.
		FramePixel(h, 2, 2) = 0;
		bool answer = !row.drawn;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DrawRect() = row.rect;
			answer = r.before_draw_hook(r, nullptr, nullptr, nullptr);
		});
		EXPECT_EQ(answer, !row.drawn) << row.what;
		EXPECT_EQ(FramePixel(h, 2, 2), row.drawn ? 0x40204080u : 0u) << row.what;
	}
}

TEST(GSGameHooks, BurnoutGamesWalksItsDownscaleAndReturnsToTheStart)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_BurnoutGames")));
	h.renderer->InstallGameHacks();
	const GSGameHooks::PersistentState& s = GSGameHooks::state;
	constexpr uint32_t Copy = 0x180; // FBP of the copies, block 0x3000
	// The buffer the first copy reads: its size, 640 x 448, is what the hook takes over as the
	// size of the full copy below.
	MakeHwTarget(h, GSTextureCache::ColorTarget, 0x2000, 10, GSPsm::C_32, {640, 448});

	// The first copy: an untextured draw into a 2-page-wide buffer at its own Z base.
	HwDraw start = DefaultHwDraw();
	start.frame = FrameValue(Copy, 2, GSPsm::C_32);
	start.zbuf = ZbufValue(Copy, GSPsm::Z_32, false);
	start.tex0 = Tex0Value(0x2000, 10, GSPsm::C_32, 10, 9);

	// A near miss: three pages wide.
	HwDraw wide = start;
	// The state must stay at step 0 here, because the true start follows with the same renderer
	// and would otherwise be taken for a later step.
	wide.frame = FrameValue(Copy, 3, GSPsm::C_32);
	EXPECT_FALSE(RunSkipHook(h, wide).skipped);
	EXPECT_EQ(s.burnoutStep, 0);

	uint32_t fbw = 0;
	bool zmsk = false;
	uint32_t vertices = 0;
	uint32_t tbw = 0;
	// The registers and vertices are read inside the draw, after the hook, as it changes the
	// working copy of the draw and not the registers the game wrote.
	const DrawAsk look = [&](GSRendererHWTestAccess& r) {
		fbw = static_cast<uint32_t>(r.working.FRAME.FBW);
		zmsk = r.working.ZBUF.ZMSK;
		vertices = r.Vertices().tail;
		tbw = static_cast<uint32_t>(r.working.TEX0.TBW);
	};
	// The game's copy is two pages wide, but the hook redraws it as one sprite at full size: the
	// frame becomes 10 pages, 640 pixels, and depth is masked because its base is the same as that
	// of the frame. The texture it remembers, block 0x3000 with width 10, is this copy.
	EXPECT_FALSE(RunSkipHook(h, start, look).skipped);
	EXPECT_EQ(s.burnoutStep, 1);
	EXPECT_EQ(s.burnoutSize[0], 640);
	EXPECT_EQ(s.burnoutSize[1], 448);
	EXPECT_EQ(fbw, 10u);
	EXPECT_TRUE(zmsk);
	EXPECT_EQ(vertices, 2u);
	EXPECT_EQ(s.burnoutFirstTex0.TBP0, Copy * 32);
	EXPECT_EQ(s.burnoutFirstTex0.TBW, 10u);

	HwDraw next = DefaultHwDraw();
	next.frame = FrameValue(0x1C0, 5, GSPsm::C_32);
	// The second draw only moves the walk on by a step and masks depth. The same draw sent once
	// more is the one that gets replaced, so the position in the sequence, not the registers,
	// decides.
	EXPECT_FALSE(RunSkipHook(h, next, look).skipped);
	EXPECT_EQ(s.burnoutStep, 2);
	EXPECT_TRUE(zmsk);

	EXPECT_FALSE(RunSkipHook(h, next, look).skipped);
	EXPECT_EQ(s.burnoutStep, 3);
	// The half-size copy goes to page 0x1C0, block 0x3800, and is remembered as the second
	// texture. While it is made, the texture width is 10, that of the full-size copy it reads.
	EXPECT_EQ(s.burnoutSecondTex0.TBP0, 0x1C0u * 32);
	EXPECT_EQ(tbw, 10u);
	EXPECT_EQ(vertices, 2u);

	// The full-size copy's target goes; draws are skipped until the half-size copy is read.
	MakeHwTarget(h, GSTextureCache::ColorTarget, Copy * 32, 10, GSPsm::C_32, {64, 64});
	EXPECT_TRUE(RunSkipHook(h, next).skipped);
	EXPECT_EQ(s.burnoutStep, 4);
	for (GSTextureCache::Target* t : h.Cache().Targets(GSTextureCache::ColorTarget))
		EXPECT_NE(t->tex0_value.TBP0, Copy * 32);
	// The step stays at 4 however many such draws come. Only a draw that reads the second copy
	// ends the walk.
	EXPECT_TRUE(RunSkipHook(h, next).skipped);
	EXPECT_EQ(s.burnoutStep, 4);

	HwDraw read = DefaultHwDraw();
	read.tme = true;
	// The texture base is page 0x1C0 in blocks, the remembered second copy. This draw is let
	// through and puts the step back to 0, so that the next frame can start the walk again.
	read.tex0 = Tex0Value(0x1C0 * 32, 10, GSPsm::C_32, 9, 8);
	read.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
	const SkipOutcome last = RunSkipHook(h, read);
	EXPECT_FALSE(last.skipped);
	EXPECT_EQ(last.count, 0);
	EXPECT_EQ(s.burnoutStep, 0);
}

namespace
{
	GSTextureCache::Target* TargetAt(GSRendererHWHarness& h, int32_t kind, uint32_t block)
	{
		// Only the base block is compared, not the format or the width, and the first match wins.
		// The result belongs to the cache and may be gone after another draw or move, so the tests
		// look a target up again once a hook has run.
		for (GSTextureCache::Target* t : h.Cache().Targets(kind))
		{
			if (t->tex0_value.TBP0 == block)
				return t;
		}
		return nullptr;
	}
} // namespace

TEST(GSGameHooks, Battlefield2ClearsTheDepthTargetBehindItsFrame)
{
	struct Row
	{
		const char* what;
		uint32_t zbp;
		bool cleared;
	};
	// The frame is at page 0x100, block 0x2000. Z page 0x138 is block 0x2700, which is 0x700
	// further, and page 0x139 is block 0x2720, one page too far.
	const std::vector<Row> rows = {{"Z 0x700 blocks after the frame", 0x138, true}, {"Z 0x720 blocks after the frame", 0x139, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_Battlefield2")));
		h.renderer->InstallGameHacks();
		HwDraw d = DefaultHwDraw();
		d.frame = FrameValue(0x100, 8, GSPsm::C_32);
		d.zbuf = ZbufValue(row.zbp, GSPsm::Z_32, false);
		// The depth 0x80000000 is half of the 32-bit range, so the clear is expected at 0.5. A
		// value other than 0 shows that the hook takes the depth from the vertices.
		d.quads = {{{0, 0, 64, 32}, {}, 0, 0, 0, 0, 0x80000000u}};
		const SkipOutcome out = RunSkipHook(h, d);
		EXPECT_EQ(out.skipped, row.cleared) << row.what;
		EXPECT_EQ(out.count, row.cleared ? 6 : 0) << row.what;
		// No target was made beforehand, so one found here was made by the hook. It is a depth
		// target at the block of the frame, 0x2000, not at the Z base of the draw.
		GSTextureCache::Target* t = TargetAt(h, GSTextureCache::DepthTarget, 0x2000);
		ASSERT_EQ(t != nullptr, row.cleared) << row.what;
		if (t)
		{
			EXPECT_EQ(t->host_texture->State(), GSTextureState::ClearPending) << row.what;
			EXPECT_EQ(t->host_texture->ClearDepth(), 0.5f) << row.what;
		}
	}
}

TEST(GSGameHooks, RozenMaidenClearsItsColourAndDepthBuffersOnTheDevice)
{
	struct Row
	{
		const char* what;
		uint32_t fbp;
		uint32_t zbp;
		bool answer;
		int32_t kind; // of the target cleared, -1 none
		uint32_t block;
	};
	// The blocks cleared follow from the pages: 0xD2 x 32 is 0x1A40, so the colour clear hits the
	// buffer the draw names as depth, and the depth clear hits block 0, which that draw names as
	// its frame. Answer false means that the clear replaces the draw; the third row has a frame
	// one page further and is drawn.
	const std::vector<Row> rows = {
		{"colour clear", 0x46, 0xD2, false, GSTextureCache::ColorTarget, 0x1A40},
		{"depth clear", 0, 0x8C, false, GSTextureCache::DepthTarget, 0},
		{"another frame", 0x47, 0xD2, true, -1, 0},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_RozenMaidenGebetGarden")));
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* color = MakeHwTarget(h, GSTextureCache::ColorTarget, 0x1A40, 10, GSPsm::C_32, {64, 64});
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, 0, 10, GSPsm::Z_32, {64, 64});
		ASSERT_TRUE(color && depth);
		// The two targets start with a colour, an alpha bound and a depth that the hook would not
		// set itself, so each row can also show that the other target is left alone.
		color->highest_alpha = 0x80;
		GSDevice::MarkColorClear(color->host_texture, 0x12345678u);
		GSDevice::MarkDepthClear(depth->host_texture, 0.25f);
		HwDraw d = DefaultHwDraw();
		d.frame = FrameValue(row.fbp, 10, GSPsm::C_32);
		d.zbuf = ZbufValue(row.zbp, GSPsm::Z_32, false);
		bool answer = !row.answer;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.before_draw_hook(r, nullptr, nullptr, nullptr); });
		EXPECT_EQ(answer, row.answer) << row.what;
		// The pointers are fetched anew, since the hook had the cache at its disposal and the old
		// ones need not be valid.
		color = TargetAt(h, GSTextureCache::ColorTarget, 0x1A40);
		depth = TargetAt(h, GSTextureCache::DepthTarget, 0);
		ASSERT_TRUE(color && depth) << row.what;
		const bool colorCleared = row.kind == GSTextureCache::ColorTarget;
		EXPECT_EQ(color->host_texture->ClearColor(), colorCleared ? 0u : 0x12345678u) << row.what;
		EXPECT_EQ(color->highest_alpha, colorCleared ? 0 : 0x80) << row.what;
		EXPECT_EQ(depth->host_texture->ClearDepth(), row.kind == GSTextureCache::DepthTarget ? 0.0f : 0.25f) << row.what;
	}
}

TEST(GSGameHooks, GrowlanserMovesColourIntoDepthOncePerDraw)
{
	struct Row
	{
		const char* what;
		uint32_t height;
		bool moved;
	};
	// Sixteen rows is a size the hook takes; the second row adds one row and goes the ordinary
	// way, where the colour target stays a colour target.
	const std::vector<Row> rows = {{"a 32x16 colour move", 16, true}, {"a 32x17 colour move", 17, false}};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.MoveHandlerHook = static_cast<uint16_t>(GSLookupMoveHook("MV_Growlanser"));
		GSRendererHWHarness h(options);
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* source = MakeHwTarget(h, GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 32});
		// A colour target at the destination: the move makes the buffer depth.
		MakeHwTarget(h, GSTextureCache::ColorTarget, 0x2000, 1, GSPsm::C_32, {64, 32});
		ASSERT_NE(source, nullptr);
		// The name is noted before the moves, so the calls in the log can be matched to this
		// texture whatever happens to the target later.
		const std::string sourceName = TextureName(source->host_texture);
		const GifStreamBuilder move = Transfer(HwReg::BitBltBuf(0x1000, 1, GSPsm::C_32, 0x2000, 1, GSPsm::C_32), HwReg::TrxPos(0, 0, 0, 0),
			HwReg::TrxReg(32, row.height), GSTransferDirection::LocalToLocal);
		const auto copiesFromSource = [&] {
			int copies = 0;
			// A copy is any call whose first argument is the source texture. Uploads into it and
			// its destruction name it first too, so they are taken out.
			for (const DeviceCall& call : h.DeviceLog())
				copies += !call.args.empty() && call.args[0] == sourceName && call.name != "Upload" && call.name != "DestroyTexture";
			return copies;
		};
		// Before any draw the move is done too.
		GSState::s_drawCounter = 0;
		h.Send(move);
		if (row.moved)
		{
			EXPECT_EQ(copiesFromSource(), 1) << row.what;
		}
		const int beforeFive = copiesFromSource();
		GSState::s_drawCounter = 5;
		h.Send(move);
		// The second move in the time of draw 5 repeats the first and must not copy again. That is
		// why the count below rises by one for two moves, and why draw 5 is remembered.
		h.Send(move);
		// The plain move path copies on the GPU too; only the hook's copies are counted.
		const int afterFirst = copiesFromSource();
		if (row.moved)
		{
			EXPECT_EQ(afterFirst, beforeFive + 1) << row.what;
		}
		EXPECT_EQ(GSGameHooks::state.lastMoveDraw, row.moved ? 5 : -1) << row.what;
		GSTextureCache::Target* depth = TargetAt(h, GSTextureCache::DepthTarget, 0x2000);
		// The move turns the buffer at block 0x2000 into a depth target, and the colour target
		// that was there has to go, or two targets would claim the same memory. Without the hook
		// neither happens.
		EXPECT_EQ(depth != nullptr, row.moved) << row.what;
		EXPECT_EQ(TargetAt(h, GSTextureCache::ColorTarget, 0x2000) == nullptr, row.moved) << row.what;
		if (depth)
		{
			EXPECT_TRUE(depth->dirty_areas.Empty()) << row.what;
			EXPECT_EQ(depth->Tbw(), 1u) << row.what;
		}
		// The next draw's move is done again.
		GSState::s_drawCounter = 6;
		h.Send(move);
		if (row.moved)
		{
			EXPECT_EQ(copiesFromSource(), beforeFive + 2) << row.what;
		}
	}
}

TEST(GSGameHooks, DTGamesRebuildsTheAlphaOfItsTargetOnTheGpu)
{
	struct Row
	{
		const char* what;
		uint32_t afail;
		bool rebuilt;
	};
	const std::vector<Row> rows = {{"alpha test failing to the frame", GSAlphaFailMode::FrameOnly, true},
		{"alpha test failing to nothing", GSAlphaFailMode::Keep, false}};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_DTGames")));
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0x1000, 10, GSPsm::C_32, {640, 448});
		ASSERT_NE(t, nullptr);
		t->highest_alpha = 0x80;
		// Frame page 0x80 is block 0x1000, so the draw reads as 16-bit the buffer it writes as
		// 32-bit. The mask leaves only alpha writable.
		HwDraw d = Textured(FrameValue(0x80, 10, GSPsm::C_32, 0x00FFFFFFu), Tex0Value(0x1000, 10, GSPsm::C_16, 10, 9));
		d.test = TestValue(true, GSAlphaTestMethod::Never, 0, row.afail);
		const size_t before = h.SubmittedDraws().size();
		const SkipOutcome out = RunSkipHook(h, d);
		EXPECT_EQ(out.skipped, row.rebuilt) << row.what;
		EXPECT_EQ(out.count, row.rebuilt ? 68 : 0) << row.what;
		EXPECT_EQ(t->highest_alpha, row.rebuilt ? 255 : 0x80) << row.what;
		// This must stop the test when it fails, since the next lines index the two draws the hook
		// is to have submitted.
		ASSERT_EQ(h.SubmittedDraws().size(), before + (row.rebuilt ? 2 : 0)) << row.what;
		if (!row.rebuilt)
			continue;
		const GSHardwareDrawConfig& clear = h.SubmittedDraws()[before].config;
		const GSHardwareDrawConfig& rebuild = h.SubmittedDraws()[before + 1].config;
		// Two draws replace the game's: the first writes alpha without any texture, the second
		// fills it by a shuffle from a texture. Both have the alpha bit alone in the mask, so
		// colour survives.
		EXPECT_EQ(clear.colormask, 8);
		EXPECT_FALSE(h.SubmittedDraws()[before].Refused());
		EXPECT_FALSE(h.SubmittedDraws()[before + 1].Refused());
		EXPECT_EQ(clear.sampled_texture, nullptr);
		EXPECT_NE(rebuild.sampled_texture, nullptr);
		EXPECT_EQ(rebuild.colormask, 8);
		EXPECT_EQ(rebuild.ps.tfx, 1u);
		EXPECT_EQ(rebuild.ps.tcc, 1u);
		EXPECT_EQ(rebuild.ps.shuffle, 1u);
		EXPECT_EQ(rebuild.ps.process_ba, 2u);
		EXPECT_EQ(rebuild.ps.process_rg, 1u);
		EXPECT_EQ(rebuild.ps.shuffle_across, 1u);
		EXPECT_EQ(rebuild.ps.rta_correction, 1u);

		// While its passes run, another texture format ends the count.
		HwDraw other = d;
		// The format changes from C_16 to C_32. The hook is asked even while its count of 68 is
		// running, and a draw that does not belong to the passes ends the count and is itself
		// drawn.
		other.tex0 = Tex0Value(0x1000, 10, GSPsm::C_32, 10, 9);
		const SkipOutcome ended = RunSkipHook(h, other);
		EXPECT_FALSE(ended.skipped);
		EXPECT_EQ(ended.count, 0);
	}
}

namespace
{
	// The registers of the following draw: its context 1 TEX0 and FRAME.
	GifStreamBuilder NextDrawRegisters(uint64_t tex0, uint64_t frame)
	{
		GifStreamBuilder s;
		// Written after the draw's vertices, these registers are what a hook finds when it looks
		// ahead. They belong to context 1, so they count for a following draw that uses that
		// context.
		s.WriteRegisters({{Addr::TEX0_1, tex0}, {Addr::FRAME_1, frame}});
		return s;
	}

	// A TEX0 that loads the CLUT of 256 32-bit colours at cbp.
	uint64_t ClutLoadingTex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t cbp)
	{
		GIFRegTEX0 t{};
		t.U64 = Tex0Value(tbp, tbw, psm, 6, 6);
		// The base and format of the palette are set here, and CLD 1 makes the write of the
		// register load it. With CLD 0 the palette memory would not be read at all.
		t.CBP = cbp;
		t.CPSM = GSPsm::C_32;
		t.CLD = 1;
		return t.U64;
	}

	std::vector<uint8_t> TexelsOf(const GSTexture* texture)
	{
		// The cast gives null for a null pointer as well as for another type of texture. The empty
		// list that follows fails the size check of the callers, so they report an error instead
		// of reading past the end.
		const auto* null = dynamic_cast<const GSTextureNull*>(texture);
		return null ? PackedTexels(*null) : std::vector<uint8_t>{};
	}

	// The hardware draws submitted from index first on.
	std::vector<const RecordedHwDraw*> DrawsSince(GSRendererHWHarness& h, size_t first)
	{
		// The pointers lead into the harness's own list, so this is called after the last draw of
		// interest and its result is used before another one.
		std::vector<const RecordedHwDraw*> draws;
		for (size_t i = first; i < h.SubmittedDraws().size(); i++)
			draws.push_back(&h.SubmittedDraws()[i]);
		return draws;
	}
} // namespace

TEST(GSGameHooks, SandGrainGamesReadsItsDepthThroughThePaletteOfTheNextDraw)
{
	constexpr uint32_t Frame = 0x40; // block 0x800: the next draw's texture
	constexpr uint32_t Depth = 0x1000;
	constexpr uint32_t NextFrame = 0x60; // block 0xC00
	constexpr uint32_t Clut = 0x3000;
	constexpr uint32_t ClutColor = 0xC0FFEE11u;
	struct Row
	{
		const char* what;
		uint32_t nextPsm;
		uint32_t nextTbp;
		bool rebuilt;
	};
	// The hook needs both properties of the next draw: the format P_8H and the frame of this draw
	// as texture. Each of the two misses takes one of them away; adding 32 blocks moves the
	// texture by one page.
	const std::vector<Row> rows = {
		{"the next draw reads the frame as P_8H", GSPsm::P_8H, Frame * 32, true},
		{"the next draw reads it as P_8", GSPsm::P_8, Frame * 32, false},
		{"the next draw reads another buffer as P_8H", GSPsm::P_8H, Frame * 32 + 32, false},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_SandGrainGames")));
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, Depth, 10, GSPsm::Z_16S, {640, 448});
		GSTextureCache::Target* color = MakeHwTarget(h, GSTextureCache::ColorTarget, NextFrame * 32, 10, GSPsm::C_32, {640, 448});
		ASSERT_TRUE(depth && color);
		color->highest_alpha = 0x40;
		// The alpha correction at the end replaces the target's texture.
		GSTexture* const colorTexture = color->host_texture;
		uint32_t* vm = h.renderer->LocalMemory().vm32();
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
				vm[GSLocalMemory::PixelAddress32(x, y, Clut, 1)] = ClutColor;
		HwDraw d = Textured(FrameValue(Frame, 10, GSPsm::C_16S), Tex0Value(Depth, 10, GSPsm::Z_16S, 10, 9));
		const GifStreamBuilder next =
			NextDrawRegisters(ClutLoadingTex0(row.nextTbp, 10, row.nextPsm, Clut), FrameValue(NextFrame, 10, GSPsm::C_32));
		const size_t before = h.SubmittedDraws().size();
		// The next draw's registers go in after this draw and tell the hook where its result will
		// be read, with which palette and into which frame. Without them it would have nothing to
		// write to.
		const SkipOutcome out = RunSkipHook(h, d, nullptr, nullptr, &next);
		const std::vector<const RecordedHwDraw*> draws = DrawsSince(h, before);
		EXPECT_EQ(out.skipped, row.rebuilt) << row.what;
		// TBW 10 x 14 page rows of the colour target, less the draw itself.
		EXPECT_EQ(out.count, row.rebuilt ? 139 : 0) << row.what;
		ASSERT_EQ(draws.size(), row.rebuilt ? 2u : 0u) << row.what;
		if (!row.rebuilt)
		{
			EXPECT_EQ(color->highest_alpha, 0x40) << row.what;
			continue;
		}
		const GSHardwareDrawConfig& fetch = draws[0]->config;
		EXPECT_FALSE(draws[0]->Refused());
		// The first pass takes bits of the 16-bit depth and puts them into the alpha of the next
		// draw's frame, where they serve as palette indexes for the second pass. It must come
		// first, because the second reads what it wrote.
		EXPECT_EQ(fetch.color_target, colorTexture);
		EXPECT_EQ(fetch.sampled_texture, depth->host_texture);
		EXPECT_EQ(fetch.ps.channel, GSChannelFetch::FetchGXBY);
		EXPECT_EQ(fetch.cb_ps.ChannelShuffle, (std::array<int32_t, 4>{0, 0, 255, 0}));
		EXPECT_EQ(fetch.colormask, GSWriteMask::A);
		EXPECT_EQ(fetch.ps.depth_fmt, GSPsDepthFormat::Bits16);
		EXPECT_EQ(fetch.ps.tfx, 1u);
		EXPECT_EQ(fetch.ps.tcc, 1u);

		const GSHardwareDrawConfig& lookup = draws[1]->config;
		EXPECT_FALSE(draws[1]->Refused());
		// The second pass reads and writes the same target: it replaces the index in alpha by the
		// alpha of that palette entry. Both comparisons use the texture noted before the hook,
		// since the target has another one by now.
		EXPECT_EQ(lookup.color_target, colorTexture);
		// The target samples itself through a copy.
		EXPECT_NE(lookup.sampled_texture, nullptr);
		EXPECT_EQ(lookup.colormask, GSWriteMask::A);
		EXPECT_EQ(lookup.ps.pal_fmt, 3u);
		EXPECT_EQ(lookup.ps.aem, 0u);
		ASSERT_NE(lookup.palette_texture, nullptr);
		EXPECT_EQ(lookup.palette_texture->Width(), 256);
		const std::vector<uint8_t> palette = TexelsOf(lookup.palette_texture);
		ASSERT_EQ(palette.size(), 256u * 4);
		for (size_t i = 0; i < 256; i++)
		{
			// The entry is put together from its bytes with the lowest first, so the comparison
			// does not depend on the byte order of the host.
			const uint32_t entry = static_cast<uint32_t>(palette[4 * i]) | (static_cast<uint32_t>(palette[4 * i + 1]) << 8) |
								   (static_cast<uint32_t>(palette[4 * i + 2]) << 16) | (static_cast<uint32_t>(palette[4 * i + 3]) << 24);
			ASSERT_EQ(entry, ClutColor) << "palette entry " << i;
		}
		// The bounds of alpha no longer describe the old contents, 0x40, but the range 0 to 128
		// that the palette may give.
		EXPECT_EQ(color->highest_alpha, 128);
		EXPECT_EQ(color->lowest_alpha, 0);
		EXPECT_EQ(color->alpha_corrected, 1);
		EXPECT_NE(color->host_texture, colorTexture);
	}
}

namespace
{
	constexpr uint32_t ChannelSource = 0x2000; // the 32-bit target the game reads as P_8

	// A P_8 read of the target at ChannelSource as eight 8-pixel-wide sprites.
	HwDraw EightBitRead(uint32_t fbmsk)
	{
		HwDraw d = Textured(FrameValue(0x180, 10, GSPsm::C_32, fbmsk), Tex0Value(ChannelSource, 10, GSPsm::P_8, 10, 9));
		d.quads.clear();
		// Eight sprites stand side by side at x 0 to 56, each 8 wide and 16 high, so together they
		// are 64 x 16 pixels. Several narrow sprites are used because a lone small one is not
		// enough to tell a read of a target as 8-bit texels.
		for (int32_t x = 0; x < 64; x += 8)
			d.quads.push_back({{x, 0, x + 8, 16}, {x, 0, x + 8, 16}});
		return d;
	}
} // namespace

TEST(GSGameHooks, PolyphonyDigitalGamesExtractsChannelsOnTheGpu)
{
	struct Row
	{
		const char* what;
		uint32_t psm;
		uint32_t fbmsk;
		bool extracted;
		std::vector<uint32_t> channels; // of the replacement draws
	};
	// The frame mask decides what is extracted. With colour writable one draw handles all three
	// channels in place; with only alpha writable, red, green and blue each get a draw and a
	// buffer of their own. The 4-bit read is the near miss.
	const std::vector<Row> rows = {
		{"an 8-bit read writing colour", GSPsm::P_8, 0, true, {GSChannelFetch::FetchRGB}},
		{"an 8-bit read writing alpha", GSPsm::P_8, 0x00FFFFFFu, true,
			{GSChannelFetch::FetchRed, GSChannelFetch::FetchGreen, GSChannelFetch::FetchBlue}},
		{"a 4-bit read", GSPsm::P_4, 0, false, {}},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_PolyphonyDigitalGames")));
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* source = MakeHwTarget(h, GSTextureCache::ColorTarget, ChannelSource, 10, GSPsm::C_32, {640, 448});
		ASSERT_NE(source, nullptr);
		HwDraw d = EightBitRead(row.fbmsk);
		d.tex0 = Tex0Value(ChannelSource, 10, row.psm, 10, 9);
		GSSize display{};
		const size_t before = h.SubmittedDraws().size();
		const SkipOutcome out = RunSkipHook(h, d, [&](GSRendererHWTestAccess& r) { display = r.Display().OutputResolution(r.Options()); });
		const std::vector<const RecordedHwDraw*> draws = DrawsSince(h, before);
		EXPECT_EQ(out.skipped, row.extracted) << row.what;
		EXPECT_EQ(out.count, 0) << row.what;
		EXPECT_EQ(GSGameHooks::state.polyphonyActive, row.extracted) << row.what;
		ASSERT_EQ(draws.size(), row.channels.size()) << row.what;
		if (!row.extracted)
			continue;
		EXPECT_EQ(GSGameHooks::state.polyphonyFbmsk, row.fbmsk) << row.what;
		const GSSize half{display.width, display.height / 2};
		// Page rows are 32 pixels high and a begun one counts in full. For a half height of 224
		// that is 7, so with 10 pages to a row the buffers are 10 x 7 x 32 = 2240 blocks apart; a
		// wrong rounding would let them overlap or leave a gap.
		const uint32_t rows32 = static_cast<uint32_t>((half.height + 31) / 32);
		for (size_t i = 0; i < draws.size(); i++)
		{
			const GSHardwareDrawConfig& c = draws[i]->config;
			EXPECT_FALSE(draws[i]->Refused()) << row.what << i;
			EXPECT_EQ(c.ps.channel, row.channels[i]) << row.what << i;
			EXPECT_NE(c.palette_texture, nullptr) << row.what << i;
			EXPECT_EQ(c.ps.tfx, 1u) << row.what << i;
			EXPECT_EQ(c.ps.tcc, 1u) << row.what << i;
			// A single replacement draw stands for the extraction of colour in place; it is the
			// number of channels expected that separates the two forms here.
			if (row.channels.size() == 1)
			{
				// In place: the target reads itself.
				EXPECT_EQ(c.colormask, GSWriteMask::RGB) << row.what;
				EXPECT_EQ(c.color_target, source->host_texture) << row.what;
				EXPECT_EQ(source->last_draw_number, static_cast<uint64_t>(GSState::s_drawCounter.load())) << row.what;
				continue;
			}
			// Each channel into the alpha of a buffer of its own, one after the other in memory.
			const uint32_t block = static_cast<uint32_t>(i) * 10 * rows32 * 32;
			GSTextureCache::Target* t = TargetAt(h, GSTextureCache::ColorTarget, block);
			ASSERT_NE(t, nullptr) << row.what << " buffer " << i << " at block " << block;
			EXPECT_EQ(c.colormask, GSWriteMask::A) << row.what << i;
			EXPECT_EQ(c.color_target, t->host_texture) << row.what << i;
			EXPECT_EQ(c.sampled_texture, source->host_texture) << row.what << i;
			EXPECT_EQ(t->Psm(), GSPsm::C_32) << row.what << i;
			EXPECT_EQ(t->highest_alpha, 255) << row.what << i;
			EXPECT_EQ(t->alpha_varies, 1) << row.what << i;
			EXPECT_TRUE(GSRectOps::Contains(t->valid_area, GSRect{0, 0, half.width, half.height})) << row.what << i;
		}
	}
}

TEST(GSGameHooks, PolyphonyDigitalGamesSkipsTheRestOfAnExtractionUntilTheMaskChanges)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_PolyphonyDigitalGames")));
	h.renderer->InstallGameHacks();
	ASSERT_NE(MakeHwTarget(h, GSTextureCache::ColorTarget, ChannelSource, 10, GSPsm::C_32, {640, 448}), nullptr);
	HwDraw fourBit = EightBitRead(0);
	fourBit.tex0 = Tex0Value(ChannelSource, 10, GSPsm::P_4, 10, 9);
	struct Step
	{
		const char* what;
		HwDraw draw;
		bool skipped;
		size_t replacementDraws;
		bool active;
	};
	// All steps run on one renderer, because the hook remembers that an extraction is active and
	// under which mask. A draw with the same mask is dropped without any work; another mask starts
	// anew, and a draw of another kind clears the memory, so even a mask seen before is extracted
	// again.
	const std::vector<Step> steps = {
		{"colour extraction", EightBitRead(0), true, 1, true},
		{"the rest of it, same mask", EightBitRead(0), true, 0, true},
		{"another mask starts an alpha extraction", EightBitRead(0x00FFFFFFu), true, 3, true},
		{"the rest of it", EightBitRead(0x00FFFFFFu), true, 0, true},
		{"another kind of draw ends it", fourBit, false, 0, false},
		{"the same read again is a new extraction", EightBitRead(0x00FFFFFFu), true, 3, true},
	};
	for (const Step& step : steps)
	{
		const size_t before = h.SubmittedDraws().size();
		const SkipOutcome out = RunSkipHook(h, step.draw);
		EXPECT_EQ(out.skipped, step.skipped) << step.what;
		EXPECT_EQ(h.SubmittedDraws().size() - before, step.replacementDraws) << step.what;
		EXPECT_EQ(GSGameHooks::state.polyphonyActive, step.active) << step.what;
	}
}

namespace
{
	constexpr uint32_t IRemFrame = 0x41; // block 0x820
	constexpr uint32_t IRemTexture = 0x800; // the page before the frame

	// The first half of the game's 16-bit copy: one sprite from the page before the frame, two
	// rows lower than the half it copies.
	HwDraw IRemFirstHalf()
	{
		HwDraw d = Textured(FrameValue(IRemFrame, 1, GSPsm::C_16S), Tex0Value(IRemTexture, 1, GSPsm::C_16S, 6, 6));
		// The sprite is drawn 2 rows lower than it reads, from row 2 to 34, while the hook's own
		// version starts at row 0. That makes a rewritten sprite differ from the original in its
		// vertices.
		d.quads = {{{0, 2, 64, 34}, {0, 0, 64, 32}}};
		return d;
	}

	struct IRemOutcome
	{
		SkipOutcome skip;
		size_t replacementDraws = 0;
		std::vector<uint32_t> vertexXY; // of the draw after the hook
		uint32_t fpsm = 0;
		uint32_t tpsm = 0;
		// Both registers count, since a mask left in either would still drop lines; the OR is 0
		// only when both have been cleared.
		uint64_t scanmsk = 0; // of the environment and the draw's, OR-ed
	};

	IRemOutcome RunIRem(GSRendererHWHarness& h, const HwDraw& d, const GifStreamBuilder* next = nullptr)
	{
		IRemOutcome out;
		const size_t before = h.SubmittedDraws().size();
		out.skip = RunSkipHook(
			h, d,
			[&](GSRendererHWTestAccess& r) {
				for (uint32_t i = 0; i < r.Vertices().tail; i++)
					out.vertexXY.push_back(r.Vertices().vertices[i].XY);
				out.fpsm = static_cast<uint32_t>(r.working.FRAME.PSM);
				out.tpsm = static_cast<uint32_t>(r.working.TEX0.PSM);
				out.scanmsk = r.Env().SCANMSK.U64 | r.DrawEnv().SCANMSK.U64;
			},
			[](GSRendererHWTestAccess& r) {
				// Alternate lines masked, as the game has them.
				r.Env().SCANMSK.U64 = 2;
				r.DrawEnv().SCANMSK.U64 = 3;
			},
			next);
		out.replacementDraws = h.SubmittedDraws().size() - before;
		return out;
	}

	uint32_t PackedXY(int32_t x, int32_t y)
	{
		return static_cast<uint32_t>(x * 16) | (static_cast<uint32_t>(y * 16) << 16);
	}
} // namespace

TEST(GSGameHooks, IRemRewritesItsSixteenBitCopies)
{
	// 64 8x8 sprites over 64 x 64: 128 indices.
	HwDraw grid = Textured(FrameValue(0x80, 1, GSPsm::C_16S), Tex0Value(0x1800, 1, GSPsm::C_16S, 6, 6));
	grid.quads.clear();
	for (int32_t y = 0; y < 64; y += 8)
		for (int32_t x = 0; x < 64; x += 8)
			grid.quads.push_back({{x, y, x + 8, y + 8}, {x, y, x + 8, y + 8}});
	const HwDraw eightBit = Textured(FrameValue(0x80, 1, GSPsm::C_32), Tex0Value(0x1800, 1, GSPsm::P_8, 6, 6));
	// A page is 32 blocks. The texture of this draw is at 0x1800, so 0x1820 is the next page and
	// 0x1840 the one after it, which does not match.
	const GifStreamBuilder nextPage = NextDrawRegisters(Tex0Value(0x1820, 1, GSPsm::P_8, 6, 6), FrameValue(0x80, 1, GSPsm::C_32));
	const GifStreamBuilder pageAfterNext =
		NextDrawRegisters(Tex0Value(0x1840, 1, GSPsm::P_8, 6, 6), FrameValue(0x80, 1, GSPsm::C_32));
	struct Row
	{
		const char* what;
		HwDraw draw;
		const GifStreamBuilder* next;
		int32_t count;
		size_t replacementDraws;
		bool pending;
		std::vector<uint32_t> vertexXY; // empty: as drawn
		uint32_t psm; // of FRAME and TEX0 after the hook
		uint32_t targetBlock = IRemTexture;
	};
	HwDraw firstHalfMiss = IRemFirstHalf();
	// The sprite is now 33 rows high on the frame and 32 on the texture.
	firstHalfMiss.quads[0].rect = {0, 2, 64, 35};
	HwDraw gridMiss = grid;
	gridMiss.frame = FrameValue(0x80, 1, GSPsm::C_16);
	// The last column of a row is the format of both FRAME and TEX0 after the hook. The 64 x 64
	// copy of 16-bit pixels becomes one sprite of 64 x 32 in 32 bits, the same number of bytes: 64
	// x 64 x 2 and 64 x 32 x 4 are both 8192.
	const std::vector<Row> rows = {
		{"first half of a copy", IRemFirstHalf(), nullptr, 0, 1, true, {PackedXY(0, 0), PackedXY(64, 32)}, GSPsm::C_16S},
		{"first half, 35 rows", firstHalfMiss, nullptr, 0, 0, false, {}, GSPsm::C_16S},
		// Rewritten as a sprite, but nothing is copied and nothing left pending.
		{"first half, no target at the texture", IRemFirstHalf(), nullptr, 0, 0, false, {PackedXY(0, 0), PackedXY(64, 32)}, GSPsm::C_16S,
			IRemTexture - 64},
		{"8-bit read, next draw on the next page", eightBit, &nextPage, 2, 0, false, {}, 0},
		{"8-bit read, next draw a page further", eightBit, &pageAfterNext, 0, 0, false, {}, 0},
		{"64 x 64 copy of 16-bit sprites", grid, nullptr, 0, 0, false, {PackedXY(0, 0), PackedXY(64, 32)}, GSPsm::C_32},
		{"64 x 64 copy into a C_16 frame", gridMiss, nullptr, 0, 0, false, {}, 0},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_IRem")));
		h.renderer->InstallGameHacks();
		ASSERT_NE(MakeHwTarget(h, GSTextureCache::ColorTarget, row.targetBlock, 1, GSPsm::C_16S, {64, 256}), nullptr);
		const IRemOutcome out = RunIRem(h, row.draw, row.next);
		EXPECT_FALSE(out.skip.skipped) << row.what;
		EXPECT_EQ(out.skip.count, row.count) << row.what;
		EXPECT_EQ(out.replacementDraws, row.replacementDraws) << row.what;
		EXPECT_EQ(GSGameHooks::state.iremPending, row.pending) << row.what;
		// The mask is cleared in the rows that miss as well: here it goes for every draw the hook
		// looks at, not just for those it rewrites.
		EXPECT_EQ(out.scanmsk, 0u) << row.what;
		if (!row.vertexXY.empty())
		{
			EXPECT_EQ(out.vertexXY, row.vertexXY) << row.what;
		}
		else
		{
			// Two vertices to a sprite and as many sprites as the game sent: the geometry was left
			// alone.
			EXPECT_EQ(out.vertexXY.size(), row.draw.quads.size() * 2) << row.what;
		}
		if (row.psm != 0)
		{
			EXPECT_EQ(out.fpsm, row.psm) << row.what;
			EXPECT_EQ(out.tpsm, row.psm) << row.what;
		}
		if (row.replacementDraws == 0)
			continue;
		// The copy's 16-bit pixels moved across within the target, red and blue written.
		const RecordedHwDraw& copy = h.SubmittedDraws().back();
		EXPECT_FALSE(copy.Refused()) << row.what;
		EXPECT_EQ(copy.config.colormask, GSWriteMask::R | GSWriteMask::B) << row.what;
		EXPECT_EQ(copy.config.ps.shuffle, 1u) << row.what;
		EXPECT_EQ(copy.config.ps.process_ba, 3u) << row.what;
		EXPECT_EQ(copy.config.ps.process_rg, 3u) << row.what;
		EXPECT_EQ(copy.config.ps.shuffle_across, 1u) << row.what;
		EXPECT_EQ(copy.config.ps.tex_is_fb, 1u) << row.what;
		// The copy is drawn as a quad of four vertices, not as a sprite of two; the first and the
		// last are opposite corners of the 64 x 32 area.
		ASSERT_EQ(copy.vertices.size(), 4u) << row.what;
		EXPECT_EQ(copy.vertices[0].XY, PackedXY(0, 0)) << row.what;
		EXPECT_EQ(copy.vertices[3].XY, PackedXY(64, 32)) << row.what;
	}
}

TEST(GSGameHooks, IRemCopiesThePendingSecondHalfWhenItsCountRunsOut)
{
	GSRendererHWHarness h(HookOptions(GSLookupSkipDrawHook("GSC_IRem")));
	h.renderer->InstallGameHacks();
	ASSERT_NE(MakeHwTarget(h, GSTextureCache::ColorTarget, IRemTexture, 1, GSPsm::C_16S, {64, 128}), nullptr);
	const HwDraw eightBit = Textured(FrameValue(0x80, 1, GSPsm::C_32), Tex0Value(0x1800, 1, GSPsm::P_8, 6, 6));
	const GifStreamBuilder nextPage = NextDrawRegisters(Tex0Value(0x1820, 1, GSPsm::P_8, 6, 6), FrameValue(0x80, 1, GSPsm::C_32));
	struct Step
	{
		const char* what;
		HwDraw draw;
		const GifStreamBuilder* next;
		bool skipped;
		int32_t count;
		size_t replacementDraws;
		bool pending;
		bool scanmskCleared;
	};
	// The count set by an 8-bit read means different things. With nothing pending, it makes the
	// next draw vanish at once and falls from 2 to 0. With a second half pending, the next draw is
	// still drawn at 2, and at 1 the second half is copied in place of the draw. The pending mark
	// then goes, and the last step shows that the walk can begin again.
	const std::vector<Step> steps = {
		{"8-bit read, nothing pending: it is drawn", eightBit, &nextPage, false, 2, 0, false, true},
		{"the next draw is skipped", IRemFirstHalf(), nullptr, true, 0, 0, false, false},
		{"first half: the second is pending", IRemFirstHalf(), nullptr, false, 0, 1, true, true},
		{"8-bit read: it and the next draw drawn", eightBit, &nextPage, false, 2, 0, true, true},
		{"counting, drawn while the half is pending", IRemFirstHalf(), nullptr, false, 1, 0, true, false},
		{"count 1: the second half copied, the draw skipped", IRemFirstHalf(), nullptr, true, 0, 1, false, false},
		{"back to the start", IRemFirstHalf(), nullptr, false, 0, 1, true, true},
	};
	for (const Step& step : steps)
	{
		const IRemOutcome out = RunIRem(h, step.draw, step.next);
		EXPECT_EQ(out.skip.skipped, step.skipped) << step.what;
		EXPECT_EQ(out.skip.count, step.count) << step.what;
		EXPECT_EQ(out.replacementDraws, step.replacementDraws) << step.what;
		EXPECT_EQ(GSGameHooks::state.iremPending, step.pending) << step.what;
		// Draws that are handled by the running count keep their line mask; it is cleared when the
		// hook judges a draw by its registers.
		EXPECT_EQ(out.scanmsk == 0, step.scanmskCleared) << step.what;
		// One replacement draw together with a kept mask picks out the second half: the first
		// halves also submit one draw, but they have their mask cleared.
		if (step.replacementDraws == 1 && !step.scanmskCleared)
		{
			// The second half is copied where the first was, at the top of the target.
			const RecordedHwDraw& copy = h.SubmittedDraws().back();
			ASSERT_EQ(copy.vertices.size(), 4u);
			EXPECT_EQ(copy.vertices[0].XY, PackedXY(0, 0));
			EXPECT_EQ(copy.vertices[3].XY, PackedXY(64, 32));
		}
	}
}

namespace
{
	// The ConvertStretch calls of the log from index first on.
	std::vector<const DeviceCall*> StretchesSince(GSRendererHWHarness& h, size_t first)
	{
		std::vector<const DeviceCall*> calls;
		for (size_t i = first; i < h.DeviceLog().size(); i++)
		{
			// Other calls, such as the creation of textures, are left out, so the tests can rely
			// on the position of a stretch in this list.
			if (h.DeviceLog()[i].name == "ConvertStretch")
				calls.push_back(&h.DeviceLog()[i]);
		}
		return calls;
	}
} // namespace

TEST(GSGameHooks, SonicUnleashedRebuildsItsSixteenBitFrameAsThirtyTwoBit)
{
	constexpr uint32_t Picture = 0x1000;
	constexpr uint32_t Frame = 0x100; // block 0x2000
	struct Row
	{
		const char* what;
		uint32_t fbw;
		GSSize frameSize;
		bool rebuilt;
	};
	// The second row has a frame of 512 x 256 while the picture is 1024 x 512, so the frame's
	// texture has to grow. The last one is a page narrower than the hook expects and must keep its
	// texture.
	const std::vector<Row> rows = {
		{"a 16-pixel-page-wide frame", 16, {1024, 512}, true},
		{"a frame smaller than the picture", 16, {512, 256}, true},
		{"a 15-page-wide frame", 15, {1024, 512}, false},
	};
	for (const Row& row : rows)
	{
		GSRendererHWHarness h(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_SonicUnleashed")));
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* picture = MakeHwTarget(h, GSTextureCache::ColorTarget, Picture, 16, GSPsm::C_32, {1024, 512});
		GSTextureCache::Target* frame = MakeHwTarget(h, GSTextureCache::ColorTarget, Frame * 32, row.fbw, GSPsm::C_16, row.frameSize);
		ASSERT_TRUE(picture && frame);
		GSTexture* const oldFrame = frame->host_texture;
		const std::string oldName = TextureName(oldFrame);
		const std::string pictureName = TextureName(picture->host_texture);
		// The game reads the 32-bit picture as C_16 and writes a C_16 frame, a copy of raw halves
		// of pixels. The hook instead makes the frame 32-bit and copies the picture as a picture.
		const HwDraw d = Textured(FrameValue(Frame, row.fbw, GSPsm::C_16), Tex0Value(Picture, 10, GSPsm::C_16, 10, 9));
		const size_t before = h.DeviceLog().size();
		bool answer = row.rebuilt;
		// The old texture is passed as the draw's colour target. The hook replaces it, so the
		// target is looked up again before anything is compared.
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { answer = r.before_draw_hook(r, oldFrame, nullptr, nullptr); });
		EXPECT_EQ(answer, !row.rebuilt) << row.what;
		frame = TargetAt(h, GSTextureCache::ColorTarget, Frame * 32);
		ASSERT_NE(frame, nullptr) << row.what;
		const std::vector<const DeviceCall*> stretches = StretchesSince(h, before);
		if (!row.rebuilt)
		{
			EXPECT_EQ(frame->Psm(), GSPsm::C_16) << row.what;
			EXPECT_EQ(frame->host_texture, oldFrame) << row.what;
			EXPECT_TRUE(stretches.empty()) << row.what;
			continue;
		}
		// Two 16-bit rows became one 32-bit row.
		EXPECT_EQ(frame->Psm(), GSPsm::C_32) << row.what;
		EXPECT_EQ(frame->valid_area, (GSRect{0, 0, row.frameSize.width, row.frameSize.height / 2})) << row.what;
		EXPECT_NE(frame->host_texture, oldFrame) << row.what;
		// The frame's texture holds the whole picture.
		EXPECT_EQ(frame->host_texture->Size(), (GSSize{1024, 512})) << row.what;
		ASSERT_EQ(stretches.size(), 2u) << row.what;
		const DeviceCall& halve = *stretches[0];
		// The first stretch carries the old contents over, all of the texture pressed into half
		// its height, as from 512 rows to 256. It has to precede the copy of the picture, which
		// would otherwise be covered by it.
		EXPECT_EQ(halve.args[0], oldName) << row.what;
		EXPECT_EQ(halve.args[1], RectText(GSRectF{0.0f, 0.0f, 1.0f, 1.0f})) << row.what;
		EXPECT_EQ(halve.args[3],
			RectText(GSRectF{0.0f, 0.0f, static_cast<float>(row.frameSize.width), static_cast<float>(row.frameSize.height) / 2.0f}))
			<< row.what;
		const DeviceCall& copy = *stretches[1];
		EXPECT_EQ(copy.args[0], pictureName) << row.what;
		EXPECT_EQ(copy.args[2], TextureName(frame->host_texture)) << row.what;
		EXPECT_EQ(copy.args[3], RectText(GSRectF{0.0f, 0.0f, 1024.0f, 512.0f})) << row.what;
		// The alpha channel is left out of the second stretch, so the alpha carried over by the
		// first one survives under the new colours.
		EXPECT_EQ(copy.args[4], "COPY[RGB-]") << row.what;
	}
}

namespace
{
	constexpr uint32_t IcoDepth = 0x1000;
	constexpr uint32_t IcoColor = 0x3000;

	GifStreamBuilder IcoMove(uint32_t spsm, uint32_t dpsm, uint32_t width, uint32_t height)
	{
		// Source and destination have the same width, 10, and both rectangles start at 0, so a
		// move differs from another by format and size alone.
		return Transfer(HwReg::BitBltBuf(IcoDepth, 10, spsm, IcoColor, 10, dpsm), HwReg::TrxPos(0, 0, 0, 0), HwReg::TrxReg(width, height),
			GSTransferDirection::LocalToLocal);
	}
} // namespace

TEST(GSGameHooks, IcoMovesDepthIntoColourThroughAnAlphaRamp)
{
	struct Row
	{
		const char* what;
		uint32_t width;
		uint32_t height;
		bool moved;
	};
	// The limits are 512 in width and 448 in height. The second row sits on the lower one and goes
	// beyond the depth target of 448 rows; the last two miss one limit each by a single pixel.
	const std::vector<Row> rows = {
		{"640 x 448", 640, 448, true},
		{"512 x 511", 512, 511, true},
		{"511 wide", 511, 448, false},
		{"447 high", 640, 447, false},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.MoveHandlerHook = static_cast<uint16_t>(GSLookupMoveHook("MV_Ico"));
		GSRendererHWHarness h(options);
		h.renderer->InstallGameHacks();
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, IcoDepth, 10, GSPsm::Z_32, {640, 448});
		ASSERT_NE(depth, nullptr);
		GSState::s_drawCounter = 5;
		const size_t before = h.SubmittedDraws().size();
		h.Send(IcoMove(GSPsm::Z_32, GSPsm::C_32, row.width, row.height));
		const std::vector<const RecordedHwDraw*> draws = DrawsSince(h, before);
		ASSERT_EQ(draws.size(), row.moved ? 1u : 0u) << row.what;
		EXPECT_EQ(GSGameHooks::state.lastMoveDraw, row.moved ? 5 : -1) << row.what;
		if (!row.moved)
			continue;
		// Only a depth target was set up, so the colour target found here was made by the move.
		GSTextureCache::Target* color = TargetAt(h, GSTextureCache::ColorTarget, IcoColor);
		ASSERT_NE(color, nullptr) << row.what;
		// The destination grows to the move where it is smaller.
		const GSRect rect{0, 0, static_cast<int32_t>(row.width), static_cast<int32_t>(row.height)};
		EXPECT_GE(color->gs_size.height, rect.bottom) << row.what;
		EXPECT_TRUE(GSRectOps::Contains(color->valid_area, rect)) << row.what;
		EXPECT_EQ(color->highest_alpha, 255) << row.what;
		EXPECT_EQ(color->lowest_alpha, 0) << row.what;
		EXPECT_EQ(color->alpha_corrected, 0) << row.what;

		const RecordedHwDraw& ramp = *draws[0];
		EXPECT_FALSE(ramp.Refused()) << row.what;
		EXPECT_EQ(ramp.config.color_target, color->host_texture) << row.what;
		EXPECT_EQ(ramp.config.sampled_texture, depth->host_texture) << row.what;
		// Blue is bits 16 to 23 of a 32-bit pixel, so these bits of the depth select the palette
		// entry. As entry i is alpha i, the target's alpha ends up holding them unchanged.
		EXPECT_EQ(ramp.config.ps.channel, GSChannelFetch::FetchBlue) << row.what;
		EXPECT_EQ(ramp.config.ps.depth_fmt, GSPsDepthFormat::Bits32) << row.what;
		EXPECT_EQ(ramp.config.ps.tfx, 1u) << row.what;
		EXPECT_EQ(ramp.config.ps.tcc, 1u) << row.what;
		ASSERT_EQ(ramp.vertices.size(), 4u) << row.what;
		EXPECT_EQ(ramp.vertices[3].XY, PackedXY(rect.right, rect.bottom)) << row.what;
		// Entry i of the palette is alpha i, no colour.
		const std::vector<uint8_t> palette = TexelsOf(ramp.config.palette_texture);
		ASSERT_EQ(palette.size(), 256u * 4) << row.what;
		// The texels are stored as red, green, blue and alpha bytes, four to an entry.
		for (size_t i = 0; i < 256; i++)
		{
			ASSERT_EQ(palette[4 * i], 0) << row.what << " entry " << i;
			ASSERT_EQ(palette[4 * i + 1], 0) << row.what << " entry " << i;
			ASSERT_EQ(palette[4 * i + 2], 0) << row.what << " entry " << i;
			ASSERT_EQ(palette[4 * i + 3], i) << row.what << " entry " << i;
		}
	}
}

TEST(GSGameHooks, IcoMovesOncePerDrawAndCoversTheFourBitMovesAfterIt)
{
	OlvixConfig::GraphicsOptions options;
	options.MoveHandlerHook = static_cast<uint16_t>(GSLookupMoveHook("MV_Ico"));
	GSRendererHWHarness h(options);
	h.renderer->InstallGameHacks();
	ASSERT_NE(MakeHwTarget(h, GSTextureCache::DepthTarget, IcoDepth, 10, GSPsm::Z_32, {640, 448}), nullptr);
	GSLocalMemory& mem = h.renderer->LocalMemory();
	const GSPsmInfo& p4 = GSPsmInfoFor(GSPsm::P_4);
	constexpr int32_t Side = 32;
	const auto fourBitMoveDone = [&] {
		for (int32_t y = 0; y < Side; y++)
			for (int32_t x = 0; x < Side; x++)
			{
				// One differing pixel is enough to say that the move was not done. The source
				// pattern has values other than 0, so an untouched destination cannot pass for a
				// copied one.
				if (p4.readPixelXY(mem, x, y, IcoColor, 10) != p4.readPixelXY(mem, x, y, IcoDepth, 10))
					return false;
			}
		return true;
	};
	const auto resetFourBits = [&] {
		for (int32_t y = 0; y < Side; y++)
			for (int32_t x = 0; x < Side; x++)
			{
				// Both sides are written anew before each 4-bit move. Without that, the result of
				// an earlier move would still be there and make a dropped one look done.
				p4.writePixelXY(mem, x, y, static_cast<uint32_t>(x + y) & 15, IcoDepth, 10);
				p4.writePixelXY(mem, x, y, 0, IcoColor, 10);
			}
	};
	struct Step
	{
		const char* what;
		int64_t draw;
		uint32_t spsm;
		uint32_t dpsm;
		size_t replacementDraws;
		bool fourBitsMoved; // checked for the 4-bit moves
	};
	// The hook remembers the draw of its last depth move. Further moves in the time of draw 5 are
	// swallowed, including the 4-bit one, which is why its pixels must not arrive. In the time of
	// draw 6 the 4-bit move comes before any depth move and is carried out the ordinary way; the
	// depth move after it submits a draw again.
	const std::vector<Step> steps = {
		{"the depth move", 5, GSPsm::Z_32, GSPsm::C_32, 1, false},
		{"the same move in the same draw's time", 5, GSPsm::Z_32, GSPsm::C_32, 0, false},
		{"a 4-bit move after it", 5, GSPsm::P_4, GSPsm::P_4, 0, false},
		{"a 4-bit move in the next draw's time", 6, GSPsm::P_4, GSPsm::P_4, 0, true},
		{"the depth move of the next draw", 6, GSPsm::Z_32, GSPsm::C_32, 1, false},
	};
	for (const Step& step : steps)
	{
		GSState::s_drawCounter = step.draw;
		const bool fourBit = step.spsm == GSPsm::P_4;
		if (fourBit)
			resetFourBits();
		const size_t before = h.SubmittedDraws().size();
		// The 4-bit moves cover only the 32 x 32 pixels that are reset and compared; the depth
		// moves need the full size for the hook to take them.
		h.Send(IcoMove(step.spsm, step.dpsm, fourBit ? Side : 640, fourBit ? Side : 448));
		EXPECT_EQ(h.SubmittedDraws().size() - before, step.replacementDraws) << step.what;
		if (fourBit)
		{
			EXPECT_EQ(fourBitMoveDone(), step.fourBitsMoved) << step.what;
		}
	}
}

TEST(GSGameHooks, SonicUnleashedTakesItsDrawOutOfThePipeline)
{
	constexpr uint32_t Picture = 0x1000;
	constexpr uint32_t Frame = 0x100;
	for (const uint32_t fbw : {16u, 15u})
	{
		const bool rebuilt = fbw == 16;
		HwPipeline p(HookOptions(OlvixConfig::GraphicsOptions::NoHook, GSLookupBeforeDrawHook("OI_SonicUnleashed")));
		p.h.renderer->InstallGameHacks();
		ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, Picture, 16, GSPsm::C_32, {1024, 512}), nullptr);
		ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, Frame * 32, fbw, GSPsm::C_16, {1024, 512}), nullptr);
		const size_t before = p.h.SubmittedDraws().size();
		// Here the draw goes through the whole renderer, while the test further up calls the hook
		// by hand. It shows that the answer false really ends the draw, and with 15 pages that the
		// draw is submitted once as usual.
		p.Draw(Textured(FrameValue(Frame, fbw, GSPsm::C_16), Tex0Value(Picture, 10, GSPsm::C_16, 10, 9)));
		// The hook did the draw's work itself: nothing of the draw reaches the device.
		EXPECT_EQ(p.h.SubmittedDraws().size() - before, rebuilt ? 0u : 1u) << "FBW " << fbw;
		GSTextureCache::Target* frame = TargetAt(p.h, GSTextureCache::ColorTarget, Frame * 32);
		ASSERT_NE(frame, nullptr) << "FBW " << fbw;
		EXPECT_EQ(frame->Psm(), rebuilt ? GSPsm::C_32 : GSPsm::C_16) << "FBW " << fbw;
	}
}
