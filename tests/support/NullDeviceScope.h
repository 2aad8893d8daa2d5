#pragma once

// While it lives, the real GS front finds no GPU device on the host, so the null and software
// renderers (and the automatic choice, which then means software) open on the null device
// whatever the machine has. Tests of the GS thread and the front's own rules use it; the devices
// have tests of their own.

#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/GSRendererFactory.h"

namespace kvex::test
{
	class NullDeviceScope
	{
	public:
		// What the build holds, with no device found.
		NullDeviceScope() { GSSetBackendProbeForTest(&GSBuiltBackends); }
		~NullDeviceScope() { GSSetBackendProbeForTest(nullptr); }
		NullDeviceScope(const NullDeviceScope&) = delete;
		NullDeviceScope& operator=(const NullDeviceScope&) = delete;
	};
} // namespace kvex::test
