/*
 * Turns a hook's name into the number that selects it. Each kind of hook has its own name array,
 * and one shared linear scan serves the three lookups. The row found also indexes the function
 * table of that kind in GSGameHooks, so a name and its function must be added, moved or removed
 * together.
 */
#include "core/GS/Renderers/HW/GameHooks/GSGameHooks.h"

const std::array<std::string_view, 18> GSSkipDrawHookNames = {
	"GSC_IRem",
	"GSC_Manhunt2",
	"GSC_MidnightClub3",
	"GSC_SacredBlaze",
	"GSC_GuitarHero",
	"GSC_DTGames",
	"GSC_TalesOfLegendia",
	"GSC_TalesofSymphonia",
	"GSC_UrbanReign",
	"GSC_BlackAndBurnoutSky",
	"GSC_BlueTongueGames",
	"GSC_NFSUndercover",
	"GSC_PolyphonyDigitalGames",
	"GSC_MetalGearSolid3",
	"GSC_Battlefield2",
	"GSC_NamcoGames",
	"GSC_SandGrainGames",
	"GSC_BurnoutGames",
};

const std::array<std::string_view, 6> GSBeforeDrawHookNames = {
	"OI_PointListPalette",
	"OI_DBZBTGames",
	"OI_RozenMaidenGebetGarden",
	"OI_SonicUnleashed",
	"OI_ArTonelico2",
	"OI_BurnoutGames",
};

const std::array<std::string_view, 2> GSMoveHookNames = {
	"MV_Growlanser",
	"MV_Ico",
};

namespace
{
	template <std::size_t N>
	std::int16_t FindHook(const std::array<std::string_view, N>& names, std::string_view name)
	{
		for (std::size_t i = 0; i < N; i++)
		{
			if (names[i] == name)
				return static_cast<std::int16_t>(i);
		}
		// As an unsigned 16-bit index, -1 becomes 65535, which lies past the end of each table, so
		// HookAt yields no hook.
		return -1;
	}
} // namespace

std::int16_t GSLookupSkipDrawHook(std::string_view name)
{
	return FindHook(GSSkipDrawHookNames, name);
}

std::int16_t GSLookupBeforeDrawHook(std::string_view name)
{
	return FindHook(GSBeforeDrawHookNames, name);
}

std::int16_t GSLookupMoveHook(std::string_view name)
{
	return FindHook(GSMoveHookNames, name);
}
