#pragma once

#include "core/Config/OlvixConfig.h"

#include <cstdint>
#include <string>
#include <vector>

class MemorySettingsInterface;

// The state behind the exports (kvexgs.h) that the rest of the library front and its tests
// read. The exports themselves are the library's interface.
namespace LibraryFront
{
	// The renderer type a parameter block's renderer number asks for; unknown numbers ask for
	// the automatic choice.
	GSRendererType RendererFromBlock(std::uint32_t renderer);

	// The base settings layer, constructed when the library is loaded; open installs and fills it.
	MemorySettingsInterface& SettingsStore();

	bool IsOpen();
	// The message of the last error the core reported to the host (Host::ReportErrorAsync).
	std::string LastReportedError();
	// A copy of the commands appended since the last vsync.
	std::vector<std::uint8_t> PendingCommandsForTest();
	// The capacity of the buffer the next commands are appended to.
	std::size_t PendingCapacityForTest();
} // namespace LibraryFront
