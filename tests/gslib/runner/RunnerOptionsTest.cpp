// The runner's command line: every option in both of its forms, and the one-line problems of a
// line that cannot be used.

#include "RunnerOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// Puts the program name in front, as a real argv has it, so the cases list only what a user
	// would type. The vector is taken by value because it is changed here. No null pointer ends
	// the array; the count passed along is its only bound.
	std::optional<RunnerOptions::Options> Parse(std::vector<const char*> args, std::string* problem)
	{
		args.insert(args.begin(), "kvex-gs-run");
		return RunnerOptions::Parse(static_cast<int>(args.size()), args.data(), problem);
	}
} // namespace

TEST(RunnerOptions, TakesEveryOptionInEitherForm)
{
	struct Case
	{
		// Names the case in the output when one of its checks fails.
		const char* what;
		std::vector<const char*> args;
		// Looks only at the fields its case is about; the defaults case is the one that goes
		// through the rest.
		std::function<void(const RunnerOptions::Options&)> check;
	};
	// Values are given both as "--name value" and as "--name=value". A single frame becomes a
	// range with equal ends, so "7" gives the pair 7, 7. The loop count 2147483647 is the largest
	// a 32-bit signed int holds.
	const Case cases[] = {
		{"defaults", {"d.gs", "out"},
			[](const RunnerOptions::Options& o) {
				EXPECT_EQ(o.library, "");
				EXPECT_EQ(o.renderer, static_cast<std::uint32_t>(KVEXGS_RENDERER_AUTO));
				// Without --frames the range is unset, which keeps it distinct from asking for
				// frame 0 alone.
				EXPECT_FALSE(o.frames);
				EXPECT_EQ(o.loops, 1);
				EXPECT_EQ(o.upscale, 1.0f);
				// The three are joined by "or", so one switch that is on by default fails the
				// check.
				EXPECT_FALSE(o.osd || o.verbose || o.help);
				EXPECT_EQ(o.dump, "d.gs");
				EXPECT_EQ(o.outDir, "out");
			}},
		{"a range", {"--frames", "2-5", "d.gs", "out"},
			[](const RunnerOptions::Options& o) {
				EXPECT_EQ(o.frames, std::make_pair(2u, 5u));
				// The range is also kept as it was typed, beside the parsed pair.
				EXPECT_EQ(o.framesText, "2-5");
			}},
		{"a range after '='", {"--frames=2-5", "d.gs", "out"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.frames, std::make_pair(2u, 5u)); }},
		{"one frame", {"--frames", "7", "d.gs", "out"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.frames, std::make_pair(7u, 7u)); }},
		{"renderer names in any case", {"--renderer=OpenGL", "d.gs", "out"},
			[](const RunnerOptions::Options& o) { EXPECT_EQ(o.renderer, static_cast<std::uint32_t>(KVEXGS_RENDERER_OPENGL)); }},
		{"VULKAN", {"--renderer", "VULKAN", "d.gs", "out"},
			[](const RunnerOptions::Options& o) { EXPECT_EQ(o.renderer, static_cast<std::uint32_t>(KVEXGS_RENDERER_VULKAN)); }},
		{"Software", {"--renderer", "Software", "d.gs", "out"},
			[](const RunnerOptions::Options& o) { EXPECT_EQ(o.renderer, static_cast<std::uint32_t>(KVEXGS_RENDERER_SOFTWARE)); }},
		{"the largest loop count", {"--loops=2147483647", "d.gs", "out"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.loops, 2147483647); }},
		{"upscale at its ends", {"--upscale", "1", "--library=lib.so", "d.gs", "out"},
			[](const RunnerOptions::Options& o) {
				// Both ends of the range belong to it: 1 here and 16 in the next case are taken,
				// while 0.5 and 17 are refused in the test below.
				EXPECT_EQ(o.upscale, 1.0f);
				EXPECT_EQ(o.library, "lib.so");
			}},
		{"upscale 16", {"--upscale=16", "d.gs", "out"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.upscale, 16.0f); }},
		{"switches", {"--osd", "d.gs", "--verbose", "out"},
			[](const RunnerOptions::Options& o) {
				// --verbose stands between DUMP and OUTDIR here, so switches may come anywhere
				// among the positional arguments.
				EXPECT_TRUE(o.osd);
				EXPECT_TRUE(o.verbose);
			}},
		{"OUTDIR with trailing separators", {"d.gs", "out//"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.outDir, "out"); }},
		{"the root as OUTDIR", {"d.gs", "/"}, [](const RunnerOptions::Options& o) { EXPECT_EQ(o.outDir, "/"); }},
		{"help asked for", {"d.gs", "--help"}, [](const RunnerOptions::Options& o) { EXPECT_TRUE(o.help); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::string problem;
		const std::optional<RunnerOptions::Options> options = Parse(c.args, &problem);
		// Stops the whole test at a refused line, because the check below dereferences the
		// options.
		ASSERT_TRUE(options) << problem;
		c.check(*options);
	}
}

TEST(RunnerOptions, ALineThatCannotBeUsedSaysWhy)
{
	struct Case
	{
		std::vector<const char*> args;
		const char* problem;
	};
	// Repeats are caught across the two forms, as in "--frames=1-2 --frames 3". An unknown option
	// is named without its value, so "--fast=1" is reported as --fast. The numbers sit just
	// outside their limits: 0 and 2147483648 for loops, 100000 for frames. "nan" has a case of its
	// own because it compares false with both ends of a range, so a test for "below 1 or above 16"
	// alone would let it through.
	const Case cases[] = {
		{{"--fast", "d.gs", "out"}, "unknown option --fast"},
		{{"--fast=1", "d.gs", "out"}, "unknown option --fast"},
		{{"d.gs", "out", "--loops"}, "--loops lacks its value"},
		{{"--loops", "2", "--loops", "3", "d.gs", "out"}, "--loops is given more than once"},
		{{"--osd", "--osd", "d.gs", "out"}, "--osd is given more than once"},
		{{"--frames=1-2", "--frames", "3", "d.gs", "out"}, "--frames is given more than once"},
		{{"--osd=1", "d.gs", "out"}, "--osd takes no value"},
		{{"--loops", "0", "d.gs", "out"}, "--loops takes a count from 1 to 2147483647"},
		{{"--loops", "2147483648", "d.gs", "out"}, "--loops takes a count from 1 to 2147483647"},
		{{"--loops=-3", "d.gs", "out"}, "--loops takes a count from 1 to 2147483647"},
		{{"--upscale", "0.5", "d.gs", "out"}, "--upscale takes a multiplier of at least 1 and at most 16"},
		{{"--upscale", "17", "d.gs", "out"}, "--upscale takes a multiplier of at least 1 and at most 16"},
		{{"--upscale", "nan", "d.gs", "out"}, "--upscale takes a multiplier of at least 1 and at most 16"},
		{{"--frames", "5-2", "d.gs", "out"}, "--frames takes A-B with A at most B, or one frame N; frames run from 0 to 99999"},
		{{"--frames", "100000", "d.gs", "out"}, "--frames takes A-B with A at most B, or one frame N; frames run from 0 to 99999"},
		{{"--frames", "1-", "d.gs", "out"}, "--frames takes A-B with A at most B, or one frame N; frames run from 0 to 99999"},
		{{"--renderer", "d3d11", "d.gs", "out"}, "--renderer takes auto, vulkan, opengl or software"},
		{{"--library=", "d.gs", "out"}, "--library takes a path"},
		{{"out"}, "DUMP and OUTDIR are needed"},
		{{"d.gs", "out", "more"}, "too many arguments"},
	};
	for (const Case& c : cases)
	{
		std::string problem;
		// A refused line gives no options at all, and its text must match whole. Both checks let
		// the loop go on, so one run shows each case that fails.
		EXPECT_FALSE(Parse(c.args, &problem));
		EXPECT_EQ(problem, c.problem);
	}
}
