/*
 * Turns the argument vector into an Options value, or into no value and one message in *problem.
 * Parse walks the arguments once, sorting them into positionals, switches and options with a
 * value; each valued option goes to Take, which checks the text and stores the result. The first
 * bad argument ends the walk, and the two positionals are counted only after it. The views kept
 * along the way point into argv, so nothing is copied until a value lands in Options.
 */
#include "RunnerOptions.h"

#include "common/Path.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <vector>

namespace
{
	struct Renderer
	{
		std::string_view name;
		std::uint32_t number;
	};
	constexpr std::array kRenderers = {Renderer{"auto", KVEXGS_RENDERER_AUTO}, Renderer{"vulkan", KVEXGS_RENDERER_VULKAN},
		Renderer{"opengl", KVEXGS_RENDERER_OPENGL}, Renderer{"software", KVEXGS_RENDERER_SOFTWARE}};

	// The options that take a value, and the switches.
	constexpr std::array<std::string_view, 5> kValued = {"--library", "--renderer", "--frames", "--loops", "--upscale"};
	// A switch added here needs its own case in Parse, which sets verbose for whatever switch is
	// not --osd.
	constexpr std::array<std::string_view, 2> kSwitches = {"--osd", "--verbose"};

	// Takes a list of either kind: the fixed arrays above, or the growing vector of names already
	// given.
	bool Known(std::string_view name, const auto& list)
	{
		for (const std::string_view n : list)
			if (n == name)
				return true;
		return false;
	}

	// Sets one option from its value; false with the problem.
	bool Take(RunnerOptions::Options& options, std::string_view name, std::string_view value, std::string* problem)
	{
		// A name that matches no branch falls through to the --upscale code, so one added to
		// kValued needs a branch here.
		if (name == "--library")
		{
			if (value.empty())
			{
				*problem = "--library takes a path";
				return false;
			}
			options.library = value;
			return true;
		}
		if (name == "--renderer")
		{
			for (const Renderer& r : kRenderers)
			{
				if (TextUtil::EqualsIgnoringCase(value, r.name))
				{
					options.renderer = r.number;
					return true;
				}
			}
			*problem = "--renderer takes auto, vulkan, opengl or software";
			return false;
		}
		if (name == "--frames")
		{
			// A-B, or N for one frame.
			const std::size_t dash = value.find('-');
			std::uint32_t first = 0;
			std::uint32_t last = 0;
			// "2-5" splits at the first dash into 2 and 5, and "7" sets both ends to 7. "-5" fails
			// on its empty first half, "2-5-7" on the "5-7" left after the dash.
			const bool parsed = dash == std::string_view::npos
									? RunnerOptions::ParseNumber(value, first) && (last = first, true)
									: RunnerOptions::ParseNumber(value.substr(0, dash), first) && RunnerOptions::ParseNumber(value.substr(dash + 1), last);
			if (!parsed || last < first || last > RunnerOptions::MaxFrame)
			{
				*problem = fmt::format("--frames takes A-B with A at most B, or one frame N; frames run from 0 to {}", RunnerOptions::MaxFrame);
				return false;
			}
			options.frames = std::make_pair(first, last);
			options.framesText = value;
			return true;
		}
		if (name == "--loops")
		{
			if (!RunnerOptions::ParseNumber(value, options.loops) || options.loops < 1)
			{
				*problem = fmt::format("--loops takes a count from 1 to {}", std::numeric_limits<std::int32_t>::max());
				return false;
			}
			return true;
		}
		// --upscale
		if (!RunnerOptions::ParseNumber(value, options.upscale) || !(options.upscale >= 1.0f) || options.upscale > RunnerOptions::MaxUpscale)
		{
			*problem = fmt::format("--upscale takes a multiplier of at least 1 and at most {}", RunnerOptions::MaxUpscale);
			// The negated comparison also brings a NaN here, which "value < 1" would let through.
			return false;
		}
		return true;
	}
} // namespace

std::optional<RunnerOptions::Options> RunnerOptions::Parse(int argc, const char* const* argv, std::string* problem)
{
	Options options;
	std::vector<std::string_view> positional;
	std::vector<std::string_view> given;
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		if (!arg.starts_with("-") || arg == "-")
		{
			positional.push_back(arg);
			continue;
		}
		if (arg == "--help" || arg == "-h")
		{
			// Help wins over whatever follows, and the positionals are not needed; a mistake
			// earlier on the line is still reported first.
			options.help = true;
			return options;
		}
		const std::size_t equals = arg.find('=');
		// Without an '=', equals is npos and the name is the whole argument.
		const std::string_view name = arg.substr(0, equals);
		const bool valued = Known(name, kValued);
		if (!valued && !Known(name, kSwitches))
		{
			*problem = fmt::format("unknown option {}", name);
			return std::nullopt;
		}
		// Names are compared without their values, so "--loops=2 --loops 3" is refused.
		if (Known(name, given))
		{
			*problem = fmt::format("{} is given more than once", name);
			return std::nullopt;
		}
		given.push_back(name);
		if (!valued)
		{
			if (equals != std::string_view::npos)
			{
				*problem = fmt::format("{} takes no value", name);
				return std::nullopt;
			}
			(name == "--osd" ? options.osd : options.verbose) = true;
			continue;
		}
		std::string_view value;
		if (equals != std::string_view::npos)
		{
			// Only the first '=' splits: "--library=a=b" gives the path "a=b".
			value = arg.substr(equals + 1);
		}
		else
		{
			if (i + 1 >= argc)
			{
				*problem = fmt::format("{} lacks its value", name);
				return std::nullopt;
			}
			// The next argument is consumed as it stands, even when it starts with a dash.
			value = argv[++i];
		}
		if (!Take(options, name, value, problem))
			return std::nullopt;
	}
	if (positional.size() != 2)
	{
		*problem = positional.size() < 2 ? "DUMP and OUTDIR are needed" : "too many arguments";
		return std::nullopt;
	}
	options.dump = positional[0];
	// Paths listed later are OUTDIR joined with a name: one separator between them.
	options.outDir = Path::ToBackslashPath(positional[1]);
	return options;
}
