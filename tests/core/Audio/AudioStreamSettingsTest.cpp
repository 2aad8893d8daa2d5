/*
 * Pins how AudioStreamSettings is read, written and compared, and how backend and expansion mode
 * values map to key strings. Load serves both directions: the wrapper passed in decides whether
 * the walk over the keys reads, writes or just records them. The loading tests put text into a
 * MemorySettingsInterface, run it through the Loaded helper and check the members that come back.
 * Limits apply on loading, so a test that needs an out-of-range member assigns it directly.
 */
#include "core/Audio/AudioStream.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"

#include "RecordingSettingsWrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
	constexpr const char* Section = "SPU2/Output";

	// Takes the settings by value, so the caller's object stays unchanged while its members still
	// serve as the state before the load.
	AudioStreamSettings Loaded(MemorySettingsInterface& si, AudioStreamSettings settings = AudioStreamSettings())
	{
		SettingsLoadWrapper wrap(si);
		settings.Load(wrap, Section);
		return settings;
	}
} // namespace

TEST(AudioStreamSettings, KeysInOrderWithTheirDefaults)
{
	// Changed members still walk with the table's defaults.
	AudioStreamSettings settings;
	settings.BufferMS = 200;
	settings.ExpandDepth = 4.0f;
	kvex::test::RecordingSettingsWrapper wrap;
	settings.Load(wrap, Section);

	// Vector equality checks order as well as content, so adding, moving or renaming a key in Load
	// needs the same change here. BufferMS must show 50 and ExpandDepth 1, not the 200 and 4
	// assigned above.
	const std::vector<kvex::test::SettingsWalkEntry> expected = {
		{Section, "ExpansionMode", "text", "Disabled"},
		{Section, "OutputLatencyMinimal", "bool", "false"},
		{Section, "BufferMS", "narrow", "50"},
		{Section, "OutputLatencyMS", "narrow", "20"},
		{Section, "StretchSequenceLengthMS", "narrow", "30"},
		{Section, "StretchSeekWindowMS", "narrow", "20"},
		{Section, "StretchOverlapMS", "narrow", "10"},
		{Section, "StretchUseQuickSeek", "bool", "false"},
		{Section, "StretchUseAAFilter", "bool", "false"},
		{Section, "ExpandCircularWrap", "float", "90"},
		{Section, "ExpandShift", "float", "0"},
		{Section, "ExpandDepth", "float", "1"},
		{Section, "ExpandFocus", "float", "0"},
		{Section, "ExpandCenterImage", "float", "1"},
		{Section, "ExpandFrontSeparation", "float", "1"},
		{Section, "ExpandRearSeparation", "float", "1"},
		{Section, "ExpandBlockSize", "narrow", "2048"},
		{Section, "ExpandLowCutoff", "narrow", "40"},
		{Section, "ExpandHighCutoff", "narrow", "90"},
	};
	EXPECT_EQ(wrap.entries(), expected);
}

TEST(AudioStreamSettings, LoadKeepsValuesInRange)
{
	struct Case
	{
		const char* key;
		const char* stored;
		std::function<double(const AudioStreamSettings&)> read;
		double expected;
	};
	// Block sizes go up to the next power of two within 128 to 8192: 3000 becomes 4096, 20000
	// stops at 8192 and 1024 is kept. Wrapping to 16 bits would turn 70000 into 4464 and -1 into
	// 65535, so those rows tell clipping from wrapping.
	const Case cases[] = {
		{"ExpandBlockSize", "3000", [](auto& s) { return s.ExpandBlockSize; }, 4096},
		{"ExpandBlockSize", "100", [](auto& s) { return s.ExpandBlockSize; }, 128},
		{"ExpandBlockSize", "20000", [](auto& s) { return s.ExpandBlockSize; }, 8192},
		{"ExpandBlockSize", "1024", [](auto& s) { return s.ExpandBlockSize; }, 1024},
		{"ExpandBlockSize", "0", [](auto& s) { return s.ExpandBlockSize; }, 128},
		{"ExpandBlockSize", "-5", [](auto& s) { return s.ExpandBlockSize; }, 128},
		{"StretchOverlapMS", "2", [](auto& s) { return s.StretchOverlapMS; }, 5},
		{"StretchOverlapMS", "16", [](auto& s) { return s.StretchOverlapMS; }, 15},
		{"StretchSequenceLengthMS", "19", [](auto& s) { return s.StretchSequenceLengthMS; }, 20},
		{"StretchSequenceLengthMS", "101", [](auto& s) { return s.StretchSequenceLengthMS; }, 100},
		{"StretchSeekWindowMS", "31", [](auto& s) { return s.StretchSeekWindowMS; }, 30},
		{"StretchSeekWindowMS", "9", [](auto& s) { return s.StretchSeekWindowMS; }, 10},
		// Integer keys are clipped to the member's width, not wrapped.
		{"BufferMS", "70000", [](auto& s) { return s.BufferMS; }, 65535},
		{"BufferMS", "-1", [](auto& s) { return s.BufferMS; }, 0},
		{"OutputLatencyMS", "65536", [](auto& s) { return s.OutputLatencyMS; }, 65535},
		{"ExpandLowCutoff", "300", [](auto& s) { return s.ExpandLowCutoff; }, 100},
		{"ExpandHighCutoff", "101", [](auto& s) { return s.ExpandHighCutoff; }, 100},
		{"ExpandCircularWrap", "400", [](auto& s) { return s.ExpandCircularWrap; }, 360},
		{"ExpandShift", "-2", [](auto& s) { return s.ExpandShift; }, -1},
		{"ExpandDepth", "9", [](auto& s) { return s.ExpandDepth; }, 5},
		{"ExpandFocus", "1.5", [](auto& s) { return s.ExpandFocus; }, 1},
		{"ExpandCenterImage", "-0.5", [](auto& s) { return s.ExpandCenterImage; }, 0},
		{"ExpandFrontSeparation", "11", [](auto& s) { return s.ExpandFrontSeparation; }, 10},
		{"ExpandRearSeparation", "2.5", [](auto& s) { return s.ExpandRearSeparation; }, 2.5},
	};
	for (const Case& c : cases)
	{
		// A new store for each row keeps an earlier row's key from affecting this one.
		MemorySettingsInterface si;
		si.SetStringValue(Section, c.key, c.stored);
		EXPECT_EQ(c.read(Loaded(si)), c.expected) << c.key << " = " << c.stored;
	}
}

TEST(AudioStreamSettings, ExpansionModeByKey)
{
	MemorySettingsInterface si;
	si.SetStringValue(Section, "ExpansionMode", "Surround51");
	EXPECT_EQ(Loaded(si).ExpansionMode, AudioExpansionMode::Surround51);

	AudioStreamSettings before;
	before.ExpansionMode = AudioExpansionMode::Quadraphonic;
	// Key matching is case sensitive, so this spelling is unknown, and the load leaves the earlier
	// mode in place instead of resetting it to Disabled.
	si.SetStringValue(Section, "ExpansionMode", "surround51");
	EXPECT_EQ(Loaded(si, before).ExpansionMode, AudioExpansionMode::Quadraphonic);

	// An absent key is the default mode.
	MemorySettingsInterface empty;
	EXPECT_EQ(Loaded(empty, before).ExpansionMode, AudioExpansionMode::Disabled);
}

TEST(AudioStreamSettings, SaveThenLoadGivesEqualSettingsAndSavingDoesNotClamp)
{
	// The values set here lie within the load limits, since a clamped one would come back
	// different and fail the equality check.
	AudioStreamSettings settings;
	settings.ExpansionMode = AudioExpansionMode::QuadraphonicLFE;
	settings.OutputLatencyMinimal = true;
	settings.BufferMS = 80;
	settings.StretchOverlapMS = 12;
	settings.StretchUseAAFilter = true;
	settings.ExpandShift = -0.25f;
	settings.ExpandBlockSize = 512;
	settings.ExpandHighCutoff = 70;
	MemorySettingsInterface si;
	SettingsSaveWrapper save(si);
	// With a save wrapper, Load writes the members to si instead of reading them.
	settings.Load(save, Section);
	EXPECT_TRUE(Loaded(si) == settings);

	// Loading these values would give 5 and 4096. The save walk must not write such limits back
	// into the object, so its own members are checked.
	AudioStreamSettings wide;
	wide.StretchOverlapMS = 2;
	wide.ExpandBlockSize = 3000;
	wide.Load(save, Section);
	EXPECT_EQ(wide.StretchOverlapMS, 2);
	EXPECT_EQ(wide.ExpandBlockSize, 3000);
}

TEST(AudioStreamSettings, EqualityComparesEveryMember)
{
	const AudioStreamSettings defaults;
	// Each entry moves one member off its default, such as ExpandDepth from 1 to 2. A new member
	// needs an entry here, or operator== could skip it without a failing test.
	const std::vector<std::function<void(AudioStreamSettings&)>> changes = {
		[](auto& s) { s.ExpansionMode = AudioExpansionMode::StereoLFE; },
		[](auto& s) { s.OutputLatencyMinimal = true; },
		[](auto& s) { s.BufferMS = 1; },
		[](auto& s) { s.OutputLatencyMS = 1; },
		[](auto& s) { s.StretchSequenceLengthMS = 1; },
		[](auto& s) { s.StretchSeekWindowMS = 1; },
		[](auto& s) { s.StretchOverlapMS = 1; },
		[](auto& s) { s.StretchUseQuickSeek = true; },
		[](auto& s) { s.StretchUseAAFilter = true; },
		[](auto& s) { s.ExpandCircularWrap = 1; },
		[](auto& s) { s.ExpandShift = 1; },
		[](auto& s) { s.ExpandDepth = 2; },
		[](auto& s) { s.ExpandFocus = 1; },
		[](auto& s) { s.ExpandCenterImage = 0; },
		[](auto& s) { s.ExpandFrontSeparation = 2; },
		[](auto& s) { s.ExpandRearSeparation = 2; },
		[](auto& s) { s.ExpandBlockSize = 128; },
		[](auto& s) { s.ExpandLowCutoff = 1; },
		[](auto& s) { s.ExpandHighCutoff = 1; },
	};
	for (std::size_t i = 0; i < changes.size(); i++)
	{
		AudioStreamSettings changed;
		changes[i](changed);
		EXPECT_FALSE(changed == defaults) << i;
	}
	// NaN is unequal to itself, so this holds only if floats are compared by value; a byte
	// comparison would find the object equal to itself.
	AudioStreamSettings nan;
	nan.ExpandFocus = std::numeric_limits<float>::quiet_NaN();
	EXPECT_FALSE(nan == nan);
}

TEST(AudioStream, BackendAndExpansionKeys)
{
	EXPECT_STREQ(AudioStream::BackendKey(AudioBackend::Null), "Null");
	EXPECT_STREQ(AudioStream::BackendKey(AudioBackend::Cubeb), "Cubeb");
	EXPECT_STREQ(AudioStream::BackendKey(AudioBackend::SDL), "SDL");
	// An unknown value gives an empty string, not a null pointer.
	EXPECT_STREQ(AudioStream::BackendKey(static_cast<AudioBackend>(3)), "");
	EXPECT_EQ(AudioStream::BackendFromKey("SDL"), AudioBackend::SDL);
	EXPECT_EQ(AudioStream::BackendFromKey("Null"), AudioBackend::Null);
	EXPECT_EQ(AudioStream::BackendFromKey("cubeb"), std::nullopt);
	EXPECT_EQ(AudioStream::BackendFromKey("Cubeb2"), std::nullopt);

	// The array index is the enum value, so this list also fixes the numbering, from Disabled at 0
	// to Surround71 at 5.
	const char* const modes[] = {"Disabled", "StereoLFE", "Quadraphonic", "QuadraphonicLFE", "Surround51", "Surround71"};
	for (std::size_t i = 0; i < std::size(modes); i++)
	{
		EXPECT_STREQ(AudioStream::ExpansionModeKey(static_cast<AudioExpansionMode>(i)), modes[i]);
		EXPECT_EQ(AudioStream::ExpansionModeFromKey(modes[i]), static_cast<AudioExpansionMode>(i));
	}
	EXPECT_STREQ(AudioStream::ExpansionModeKey(static_cast<AudioExpansionMode>(6)), "");
	EXPECT_EQ(AudioStream::ExpansionModeFromKey("Surround"), std::nullopt);
}
