#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The hardware renderer's per-game hooks. A game picks at most one hook of each kind through
// the three hook indexes of the GS options, which only the game database sets; the index is
// the hook's row in its table, so the tables' order is fixed.
//
// Skip-draw hooks ("GSC_") decide before each draw whether draws are skipped, before-draw
// hooks ("OI_") may replace a draw once its targets are known, move hooks ("MV_") may carry out
// a local-to-local transfer on the GPU.
extern const std::array<std::string_view, 18> GSSkipDrawHookNames;
extern const std::array<std::string_view, 6> GSBeforeDrawHookNames;
extern const std::array<std::string_view, 2> GSMoveHookNames;

// The index of the hook of exactly that name (case matters), or -1.
std::int16_t GSLookupSkipDrawHook(std::string_view name);
std::int16_t GSLookupBeforeDrawHook(std::string_view name);
std::int16_t GSLookupMoveHook(std::string_view name);
