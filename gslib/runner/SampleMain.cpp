// kvex-gs-sample [--state | --live] OUT: writes one of the project's sample GS dumps to OUT,
// whose ending (".gs", ".gs.xz" or ".gs.zst") picks the compression.

#include "LiveSample.h"
#include "SampleDump.h"
#include "StateSample.h"

#include "common/Error.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace
{
	// Goes to stdout when help is asked for and to stderr when the command line is wrong.
	constexpr const char* kUsage = "usage: kvex-gs-sample [--state | --live] OUT.gs|OUT.gs.xz|OUT.gs.zst\n";
	constexpr const char* kHelp =
		"Writes a sample GS dump; the name's ending picks the compression.\n"
		"\n"
		"  (no option)  eight frames from a fresh GS: background colours, then colour bars, a sprite and\n"
		"               a frame-number stripe that its packets upload and draw\n"
		"  --state      four frames drawn from the pictures and registers its starting state holds\n"
		"  --live       four frames recorded from a GS after its draws, as the core records a game\n"
		"  --help       this text\n";
} // namespace

int main(int argc, char** argv)
{
	// Stays empty when no option is given, which selects the SampleDump sample.
	std::string_view kind;
	std::string_view out;
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		// Arguments are taken in order, so a wrong one ahead of --help still ends with the usage
		// error.
		if (arg == "--help" || arg == "-h")
		{
			std::fputs(kUsage, stdout);
			std::fputs(kHelp, stdout);
			return 0;
		}
		// Each slot can be filled once: "--state --live" or a second output name falls through to
		// the usage error.
		if ((arg == "--state" || arg == "--live") && kind.empty())
			kind = arg;
		else if (!arg.starts_with("-") && out.empty())
			out = arg;
		else
		{
			std::fputs(kUsage, stderr);
			return 2;
		}
	}
	// Reached with no arguments, or with an option alone such as "--state".
	if (out.empty())
	{
		std::fputs(kUsage, stderr);
		return 2;
	}
	Error error;
	const std::string path(out);
	const bool written = kind == "--state" ? StateSample::Write(path, &error)
						 : kind == "--live" ? LiveSample::Write(path, &error)
											: SampleDump::Write(path, &error);
	// Exit code 1 means the dump could not be written; 2 is kept for a wrong command line.
	if (!written)
	{
		std::fprintf(stderr, "kvex-gs-sample: %s\n", error.GetDescription().c_str());
		return 1;
	}
	return 0;
}
