// kvex-gs-sample OUT: writes the project's sample GS dump (SampleDump.h) to OUT, whose ending
// (".gs", ".gs.xz" or ".gs.zst") picks the compression.

#include "SampleDump.h"

#include "common/Error.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: kvex-gs-sample OUT.gs|OUT.gs.xz|OUT.gs.zst\n");
		return 2;
	}
	Error error;
	if (!SampleDump::Write(argv[1], &error))
	{
		std::fprintf(stderr, "kvex-gs-sample: %s\n", error.GetDescription().c_str());
		return 1;
	}
	return 0;
}
