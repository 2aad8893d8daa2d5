// A shared library built only for the tests: it reports what FileSystem::ExecutablePath sees
// from inside a library, which must be the library's own file.
#include "common/FileSystem.h"

#include <string>

extern "C" __attribute__((visibility("default"))) const char* kvex_probe_executable_path()
{
	static const std::string path = FileSystem::ExecutablePath();
	return path.c_str();
}
