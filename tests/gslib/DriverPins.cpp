// The real GS front's renderer probe loads the Vulkan loader, every installed Vulkan driver and
// Mesa's EGL driver, and unloads them when it is done. Under the sanitizers they stay loaded from
// the start of the program, so that the leak check can name the driver that owns what it finds
// at exit (and suppress exactly that driver's memory, never the library's own).
#include "VulkanTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
	class DriverPins : public testing::Environment
	{
	public:
		void SetUp() override { kvex::test::PinProbedDriverLibraries(); }
	};

	[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new DriverPins);
} // namespace
