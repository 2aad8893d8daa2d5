#pragma once

#include "core/Config/GameDatabase.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"

#include <string>

// The GS options that the runner's environment may override when the library opens: ten
// variables named after the options file's keys, each a decimal integer within its range. A value
// that is not taken is reported on standard error and changes nothing; an unset or empty variable
// changes nothing silently.
namespace EnvironmentOverrides
{
	// Applies the variables in their fixed order. Without a valid KVEX_OLVIX_BLENDING, a game
	// record's recommended blending level (at most 5) raises the level to it.
	void Apply(OlvixConfig::GraphicsOptions& options, const GameDatabase::GameRecord* record, const HostEnvironmentLookup& environment);

	// "[kvex-gs] GS options after the KVEX_OLVIX_* overrides: blending %d, filter %d, ..." with the
	// ten options, ending in a line feed: a reader sees what the numbers are and where they come from.
	std::string SummaryLine(const OlvixConfig::GraphicsOptions& options);
} // namespace EnvironmentOverrides
