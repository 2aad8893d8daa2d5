#pragma once

// Where an entry makes its temporary files and folders: under $TMPDIR when it is set, else under
// /tmp. scripts/fuzz.sh gives every libFuzzer run a folder of its own there and removes it when
// the run ends, also when libFuzzer ends the process by _Exit (after a crash, a timeout or too much
// memory), which runs none of the entries' own clean-up.

#include <cstdlib>
#include <string>

namespace kvex::fuzz
{
	// The name in that folder: a template such as "kvex-x-fuzz-XXXXXX" for mkstemp or mkdtemp, or
	// the start of a name.
	inline std::string ScratchName(const char* name)
	{
		const char* base = std::getenv("TMPDIR");
		return std::string((base && *base) ? base : "/tmp") + "/" + name;
	}
} // namespace kvex::fuzz
