#pragma once

#include "core/HW/GifUnit.h"

#include <cstdint>
#include <vector>

namespace kvex::test
{
	// The bytes a GIF path holds: everything handed to it since the unit's last hard reset, as long
	// as its buffer has not been compacted.
	inline std::vector<std::uint8_t> GifPathBytes(std::uint32_t path)
	{
		const GifPath& p = gifUnit.paths[path];
		return {p.Data(), p.Data() + p.usedBytes};
	}
} // namespace kvex::test
