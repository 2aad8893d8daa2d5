// Every OpenGL test of this program runs with the driver's shader cache in a temporary folder, two
// llvmpipe threads and no DISPLAY; the machine is probed once before the first test.
#include "GLTestSupport.h"

#include <gtest/gtest.h>

namespace
{
	class GLTestEnvironment : public testing::Environment
	{
	public:
		void SetUp() override
		{
			kvex::test::PrepareGLTestEnvironment();
			kvex::test::OpenGLUnavailableReason();
		}
	};

	[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new GLTestEnvironment);
} // namespace

// The leak checker of the sanitizer build: Mesa keeps the strings of its driconf environment
// overrides (force_gl_vendor here) to the end of the process.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:swrast_dri.so\n";
}
