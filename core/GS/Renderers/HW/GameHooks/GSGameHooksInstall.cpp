// The hook tables and their installation.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

GSGameHooks::PersistentState GSGameHooks::state;

// Row for row the order of GSSkipDrawHookNames: "GSC_DTGames" is found at 5, and entry 5 here is
// its function. Only a surplus entry fails to build; swapped rows compile and run another game's
// hook, and a dropped one leaves a null in the last row.
const std::array<GSRendererHW::SkipDrawHook, 18> GSGameHooks::SkipDrawTable = {
	&GSGameHooks::GSC_IRem,
	&GSGameHooks::GSC_Manhunt2,
	&GSGameHooks::GSC_MidnightClub3,
	&GSGameHooks::GSC_SacredBlaze,
	&GSGameHooks::GSC_GuitarHero,
	&GSGameHooks::GSC_DTGames,
	&GSGameHooks::GSC_TalesOfLegendia,
	&GSGameHooks::GSC_TalesofSymphonia,
	&GSGameHooks::GSC_UrbanReign,
	&GSGameHooks::GSC_BlackAndBurnoutSky,
	&GSGameHooks::GSC_BlueTongueGames,
	&GSGameHooks::GSC_NFSUndercover,
	&GSGameHooks::GSC_PolyphonyDigitalGames,
	&GSGameHooks::GSC_MetalGearSolid3,
	&GSGameHooks::GSC_Battlefield2,
	&GSGameHooks::GSC_NamcoGames,
	&GSGameHooks::GSC_SandGrainGames,
	&GSGameHooks::GSC_BurnoutGames,
};

const std::array<GSRendererHW::BeforeDrawHook, 6> GSGameHooks::BeforeDrawTable = {
	&GSGameHooks::OI_PointListPalette,
	&GSGameHooks::OI_DBZBTGames,
	&GSGameHooks::OI_RozenMaidenGebetGarden,
	&GSGameHooks::OI_SonicUnleashed,
	&GSGameHooks::OI_ArTonelico2,
	&GSGameHooks::OI_BurnoutGames,
};

const std::array<GSRendererHW::MoveHook, 2> GSGameHooks::MoveTable = {
	&GSGameHooks::MV_Growlanser,
	&GSGameHooks::MV_Ico,
};

namespace
{
	template <typename Hook, std::size_t N>
	Hook HookAt(const std::array<Hook, N>& table, uint16_t id)
	{
		// The id is unsigned, so this one test also turns away a stored -1. Null means no hook of
		// that kind.
		return id < N ? table[id] : nullptr;
	}
} // namespace

void GSRendererHW::InstallGameHacks()
{
	m_nativeResolution = UpscaleMultiplier() == 1.0f;
	GSGameHooks::state = {};
	// Must follow the reset above, which puts the flag back to false.
	GSGameHooks::state.nativeResolution = m_nativeResolution;
	// Cleared before the early return, so that turning render fixes off also removes hooks
	// installed earlier.
	skip_draw_hook = nullptr;
	before_draw_hook = nullptr;
	move_hook = nullptr;

	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	if (options.UserHacks_DisableRenderFixes)
		return;
	skip_draw_hook = HookAt(GSGameHooks::SkipDrawTable, options.SkipCountHook);
	before_draw_hook = HookAt(GSGameHooks::BeforeDrawTable, options.BeforeDrawHook);
	move_hook = HookAt(GSGameHooks::MoveTable, options.MoveHandlerHook);
}
