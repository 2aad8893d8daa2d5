#pragma once

// The per-game hooks themselves. They read and rewrite the draw as the pipeline does, so they are
// members of a friend of the renderer; the tables of GSGameHooks.h name them in the same order.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <array>
#include <cstdint>
#include <memory>

struct GSGameHooks
{
	// What some hooks keep from one draw to the next. Process-wide, like the hooks; installing
	// hooks starts it afresh so that a step left half done by one game does not reach the next.
	struct PersistentState
	{
		bool iremPending = false;
		int32_t burnoutStep = 0;
		int32_t burnoutSize[2] = {};
		GIFRegTEX0 burnoutSecondTex0{};
		GIFRegTEX0 burnoutFirstTex0{};
		bool polyphonyActive = false;
		uint32_t polyphonyFbmsk = 0;
		// No draw yet: a move before the first draw is still done.
		int64_t lastMoveDraw = -1;
		bool nativeResolution = false;
	};
	static PersistentState state;

	static const std::array<GSRendererHW::SkipDrawHook, 18> SkipDrawTable;
	static const std::array<GSRendererHW::BeforeDrawHook, 6> BeforeDrawTable;
	static const std::array<GSRendererHW::MoveHook, 2> MoveTable;

	// Skip-draw hooks that only test and rewrite registers and vertices (GSGameHooksSkip.cpp).
	static bool GSC_Manhunt2(GSRendererHW& r, int32_t& skip);
	static bool GSC_MidnightClub3(GSRendererHW& r, int32_t& skip);
	static bool GSC_SacredBlaze(GSRendererHW& r, int32_t& skip);
	static bool GSC_GuitarHero(GSRendererHW& r, int32_t& skip);
	static bool GSC_TalesOfLegendia(GSRendererHW& r, int32_t& skip);
	static bool GSC_TalesofSymphonia(GSRendererHW& r, int32_t& skip);
	static bool GSC_UrbanReign(GSRendererHW& r, int32_t& skip);
	static bool GSC_BlackAndBurnoutSky(GSRendererHW& r, int32_t& skip);
	static bool GSC_NFSUndercover(GSRendererHW& r, int32_t& skip);
	static bool GSC_MetalGearSolid3(GSRendererHW& r, int32_t& skip);
	static bool GSC_NamcoGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_BlueTongueGames(GSRendererHW& r, int32_t& skip);

	// Hooks that look targets up (GSGameHooksTargets.cpp).
	static bool GSC_BurnoutGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_Battlefield2(GSRendererHW& r, int32_t& skip);
	static bool GSC_DTGames(GSRendererHW& r, int32_t& skip);
	static bool OI_RozenMaidenGebetGarden(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);

	// Move hooks (GSGameHooksTargets.cpp).
	static bool MV_Growlanser(GSRendererHW& r);

	// Hooks that read a target through a palette, one channel at a time (GSGameHooksChannels.cpp).
	static bool GSC_SandGrainGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_PolyphonyDigitalGames(GSRendererHW& r, int32_t& skip);
	static bool MV_Ico(GSRendererHW& r);

	// Hooks that rebuild 16-bit buffers on the GPU (GSGameHooksSixteenBit.cpp).
	static bool GSC_IRem(GSRendererHW& r, int32_t& skip);
	static bool OI_SonicUnleashed(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);

	// A target lookup as the hooks make it: used, preloaded, alpha kept, no mask, the frame option
	// as is_frame, the renderer's current scale.
	static GSTextureCache::TargetLookup HookTargetLookup(GSRendererHW& r, const GIFRegTEX0& tex0, GSSize size, int32_t kind);
	// The same for a colour target a hook reads as a texture: not a frame, a shuffle.
	static GSTextureCache::TargetLookup ShuffleTargetLookup(GSRendererHW& r, const GIFRegTEX0& tex0);
	// A TEX0 naming a buffer only: base block, width, format.
	static GIFRegTEX0 BufferTex0(uint32_t block, uint32_t width, uint32_t psm);
	// The drawing context the live PRIM selects: the registers written for the following draw.
	static const GSContextRegisters& NextContext(const GSRendererHW& r);
	// The pixel-shader key of a replacement draw that moves a target's 16-bit halves across within
	// it: decal, the texture's alpha, a 32-bit destination, the given halves processed.
	static void SetShuffleAcrossKey(GSHardwareDrawConfig& c, uint32_t processBa, uint32_t processRg, bool rtaCorrection);
	// The targets of the current transfer, its source and destination buffers taken as these
	// formats; see GSHackPrepareMoveTargets.
	static bool PrepareTransferTargets(GSRendererHW& r, GSTextureCache::Target*& source, GSTextureCache::Target*& destination,
		uint32_t sourcePsm, uint32_t destinationPsm);
	// The shared palette of the CLUT expanded for TEX0 and TEXA, with its texture made; null when
	// the device cannot make the texture. The caller's reference keeps it alive.
	static std::shared_ptr<GSTextureCache::Palette> PaletteOf(GSRendererHW& r, const GIFRegTEX0& tex0, const GIFRegTEXA& texa);

	// Before-draw hooks (GSGameHooksBeforeDraw.cpp).
	static bool OI_ArTonelico2(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);
	static bool OI_PointListPalette(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);
	static bool OI_DBZBTGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);
	static bool OI_BurnoutGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source);
};

// The two targets of a local-to-local move done on the GPU: the source target found or made of
// its kind, the destination one of its own kind at the source's size and scale, with the target of
// the other kind at the destination's base dropped and the destination's dirty areas emptied.
bool GSHackPrepareMoveTargets(GSRendererHW& r, GSTextureCache::Target*& source, GSTextureCache::Target*& destination,
	const GIFRegTEX0& sourceTex0, const GIFRegTEX0& destinationTex0);
