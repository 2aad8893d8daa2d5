#pragma once

#include "gslib/kvexgs.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The command line of kvex-gs-run. Options take their value as the next argument or after '='
// (--frames=2-5); each may be given once.
namespace RunnerOptions
{
	// Frame files carry five digits.
	inline constexpr std::uint32_t MaxFrame = 99999;
	inline constexpr float MaxUpscale = 16.0f;

	inline constexpr const char* Usage = "usage: kvex-gs-run [--library PATH] [--renderer auto|vulkan|opengl|software] [--frames A-B] "
										 "[--loops N] [--upscale X] [--osd] [--verbose] DUMP OUTDIR\n";
	inline constexpr const char* Help =
		"Replays a GS dump (.gs, .gs.xz or .gs.zst; the file's first bytes tell which) through the graphics\n"
		"library, starting from the GS state the dump holds, and writes each frame (one per vertical sync)\n"
		"as OUTDIR/frame_NNNNN.png; the library's data folder is OUTDIR/gs-data.\n"
		"The library opens a window: run it under an X server, or as xvfb-run -a kvex-gs-run ...\n"
		"\n"
		"  --library PATH     the library to load (default: libkvex-gs.so beside this program)\n"
		"  --renderer NAME    auto (default: Vulkan, else OpenGL, else software), vulkan, opengl or software,\n"
		"                     in any letter case\n"
		"  --frames A-B       write frames A to B only, or --frames N frame N alone (from 0; frames go on\n"
		"                     counting across passes); the replay stops after the last one\n"
		"  --loops N          replay the dump N times, 1 to 2147483647 (default 1)\n"
		"  --upscale X        internal resolution multiplier, at least 1 and at most 16 (default 1)\n"
		"  --osd              the on-screen statistics and messages, in the window\n"
		"  --verbose          also say how the dump's starting state goes into the library\n"
		"  --help             this text\n"
		"An option's value may also follow an '=' (--frames=2-5). Each option may be given once.\n"
		"\n"
		"Exit status: 0 every frame asked for was written; 1 some were not (named on standard error), also\n"
		"when the dump was cut short as well;\n"
		"2 bad arguments, or a dump or library that cannot be used (one line on standard error);\n"
		"3 replayed, but the dump was cut short (its end is missing), and that is all that fell short.\n";

	struct Options
	{
		// Empty: libkvex-gs.so beside the program.
		std::string library;
		std::uint32_t renderer = KVEXGS_RENDERER_AUTO;
		std::optional<std::pair<std::uint32_t, std::uint32_t>> frames;
		// The --frames value as given, for messages.
		std::string framesText;
		std::int32_t loops = 1;
		float upscale = 1.0f;
		bool osd = false;
		bool verbose = false;
		bool help = false;
		std::string dump;
		// Without trailing separators.
		std::string outDir;
	};

	// The options, or the usage message's problem ("--loops takes a count from 1 to
	// 2147483647").
	std::optional<Options> Parse(int argc, const char* const* argv, std::string* problem);

	// A whole decimal number with nothing around it.
	template <typename T>
	bool ParseNumber(std::string_view text, T& value)
	{
		const char* end = text.data() + text.size();
		const auto result = std::from_chars(text.data(), end, value);
		return result.ec == std::errc() && result.ptr == end && !text.empty();
	}
} // namespace RunnerOptions
