/*
 * Runs the load, save and clear wrappers over an in-memory settings store and checks both the
 * store and the synced members. A single Sync walk serves all three, since the wrapper passed in
 * decides whether each key is read, written or deleted. The round-trip and clear tests first fill
 * the store with a save walk, then walk a fresh object with the other wrapper. Enum names and bit
 * fields are also tested by direct calls, with the log captured where a load may warn.
 */
#include "common/SettingsWrapper.h"

#include "common/MemorySettingsInterface.h"
#include "common/SmallString.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace
{
	// The position of a name is its enum value, and the null ends the list, so valid indexes are 0
	// to 2.
	const char* const s_mode_names[] = {"Off", "Normal", "Fast", nullptr};
	// A list that ends at once, so no index is valid.
	const char* const s_no_names[] = {nullptr};

	// A configuration section in miniature: every kind of entry, keys built at run time, and
	// members packed into flag words.
	struct Sample
	{
		SmallString<64> label{std::string_view("Default Label")};
		std::string path = "/default/path";
		float scale = 1.5f;
		bool enabled = true;
		std::uint32_t count = 7;
		std::int32_t offsets[2] = {-3, 4};
		std::uint32_t flag_a : 1 = 1;
		std::uint32_t flag_b : 1 = 0;
		std::int32_t narrow : 8 = -5;
		std::int32_t mode = 1;

		void Sync(SettingsWrapper& wrap)
		{
			// Each entry passes the member's current value as its default.
			wrap.SyncSmallString("Sample", "Label", label, label.as_view());
			wrap.SyncString("Sample", "Path", path, path);
			wrap.SyncFloat("Sample", "Scale", scale, scale);
			wrap.SyncBool("Sample", "Enabled", enabled, enabled);
			wrap.SyncUInt("Sample", "Count", count, count);
			// The built key is a temporary that lives until the call ends, so a wrapper must not
			// keep the pointer.
			for (int i = 0; i < 2; i++)
				wrap.SyncInt("Sample/Units", fmt::format("Unit{}Offset", i).c_str(), offsets[i], offsets[i]);
			// A bit-field can't bind to a non-const reference, so these entries pass the value in
			// and store what comes back. The result must be assigned for every wrapper, including
			// save and clear.
			flag_a = wrap.SyncBitFlag("Sample", "FlagA", flag_a, flag_a);
			flag_b = wrap.SyncBitFlag("Sample", "FlagB", flag_b, flag_b);
			narrow = wrap.SyncBitField("Sample", "Narrow", narrow, narrow);
			wrap.SyncEnumByName("Sample", "Mode", mode, s_mode_names, mode);
		}

		bool operator==(const Sample& other) const
		{
			// Exact float comparison works here because 1.5 and -0.25 have exact binary forms.
			return label.same_as(other.label) && path == other.path && scale == other.scale && enabled == other.enabled &&
				   count == other.count && offsets[0] == other.offsets[0] && offsets[1] == other.offsets[1] &&
				   flag_a == other.flag_a && flag_b == other.flag_b && narrow == other.narrow && mode == other.mode;
		}
	};

	// Differs from a default Sample in every member, so a member that a walk fails to save or load
	// shows up in the comparison. Several values sit at the limits of their type.
	Sample Changed()
	{
		Sample s;
		s.label.set_view("Changed Label");
		s.path = "";
		s.scale = -0.25f;
		s.enabled = false;
		s.count = 4294967295u;
		// Written as a subtraction because 2147483648 doesn't fit in a 32-bit int before the minus
		// sign is applied.
		s.offsets[0] = -2147483647 - 1;
		s.offsets[1] = 2147483647;
		s.flag_a = 0;
		s.flag_b = 1;
		s.narrow = 127;
		s.mode = 2;
		return s;
	}

	// Must list the same keys as Sample::Sync; an entry added there needs a row here to be covered
	// by the save and clear tests.
	const char* const s_keys[][2] = {
		{"Sample", "Label"},
		{"Sample", "Path"},
		{"Sample", "Scale"},
		{"Sample", "Enabled"},
		{"Sample", "Count"},
		{"Sample/Units", "Unit0Offset"},
		{"Sample/Units", "Unit1Offset"},
		{"Sample", "FlagA"},
		{"Sample", "FlagB"},
		{"Sample", "Narrow"},
		{"Sample", "Mode"},
	};
} // namespace

TEST(SettingsWrapper, WhatEachWrapperDoes)
{
	MemorySettingsInterface si;
	SettingsLoadWrapper load(si);
	SettingsSaveWrapper save(si);
	SettingsClearWrapper clear(si);
	EXPECT_TRUE(load.LoadsValues());
	EXPECT_FALSE(load.SavesValues());
	EXPECT_FALSE(save.LoadsValues());
	EXPECT_TRUE(save.SavesValues());
	EXPECT_FALSE(clear.LoadsValues());
	// Clearing counts as saving because it changes the store.
	EXPECT_TRUE(clear.SavesValues());
}

TEST(SettingsWrapper, LoadFromEmptyStoreKeepsEveryField)
{
	MemorySettingsInterface si;
	Sample sample;
	SettingsLoadWrapper wrap(si);
	sample.Sync(wrap);
	EXPECT_EQ(sample, Sample());

	// Repeated with other values to show that a missing key keeps what the object holds, not the
	// defaults of a new Sample.
	Sample changed = Changed();
	changed.Sync(wrap);
	EXPECT_EQ(changed, Changed());
}

TEST(SettingsWrapper, SaveThenLoadReproducesEveryField)
{
	MemorySettingsInterface si;
	Sample saved = Changed();
	SettingsSaveWrapper save(si);
	saved.Sync(save);
	// Saving must leave the object as it was, including the bit-fields assigned from return
	// values.
	EXPECT_EQ(saved, Changed());
	for (const auto& key : s_keys)
		EXPECT_TRUE(si.HasValue(key[0], key[1])) << key[1];
	std::string mode;
	EXPECT_TRUE(si.LookupStringValue("Sample", "Mode", &mode));
	// The enum is stored as its name, not as the index 2.
	EXPECT_EQ(mode, "Fast");

	Sample loaded;
	// Makes sure that the load below has something to change.
	ASSERT_FALSE(loaded == saved);
	SettingsLoadWrapper load(si);
	loaded.Sync(load);
	EXPECT_EQ(loaded, saved);
}

TEST(SettingsWrapper, ClearWalkDeletesEveryKeyAndKeepsTheObject)
{
	MemorySettingsInterface si;
	Sample saved = Changed();
	SettingsSaveWrapper save(si);
	saved.Sync(save);
	// Shares the section with the cleared keys, to show that clearing goes key by key and doesn't
	// drop the section.
	si.SetStringValue("Sample", "Unrelated", "stays");

	Sample walked;
	SettingsClearWrapper clear(si);
	walked.Sync(clear);
	// The clear walk hands back the defaults, which Sync takes from the members themselves, so
	// nothing changes.
	EXPECT_EQ(walked, Sample());
	for (const auto& key : s_keys)
		EXPECT_FALSE(si.HasValue(key[0], key[1])) << key[1];
	EXPECT_TRUE(si.HasValue("Sample", "Unrelated"));
}

TEST(SettingsWrapper, UnreadableValueGivesTheDefault)
{
	MemorySettingsInterface si;
	si.SetStringValue("Sample", "Count", "-1");
	si.SetStringValue("Sample", "Enabled", "maybe");
	si.SetStringValue("Sample", "FlagA", "nope");
	si.SetStringValue("Sample", "Narrow", "x");
	// The default for each entry is the member's current value, so text that doesn't parse must
	// leave this object equal to Changed().
	Sample sample = Changed();
	SettingsLoadWrapper wrap(si);
	sample.Sync(wrap);
	EXPECT_EQ(sample, Changed());
}

TEST(SettingsWrapper, FieldThatIsItsOwnDefaultKeepsItsText)
{
	MemorySettingsInterface si;
	SettingsLoadWrapper wrap(si);
	SmallString<8> small;
	small.set_view("a text longer than the inline buffer");
	// The default is a view into the string being written. A wrapper that emptied or reallocated
	// the string before copying the default would lose the text.
	wrap.SyncSmallString("S", "k", small, small.as_view());
	EXPECT_EQ(small.as_view(), "a text longer than the inline buffer");
	std::string text = "own text";
	wrap.SyncString("S", "k", text, text);
	EXPECT_EQ(text, "own text");
}

TEST(SettingsWrapper, EnumLoadByName)
{
	struct Case
	{
		const char* stored; // null: key absent
		std::int32_t default_index;
		std::int32_t expected;
		const char* warning; // the name reported as the default, null: no warning
	};
	const Case cases[] = {
		{"Off", 1, 0, nullptr},
		{"Fast", 1, 2, nullptr},
		{nullptr, 2, 2, nullptr},
		// A negative default is raised to the first name.
		{nullptr, -4, 0, nullptr},
		// Names match exactly, case included.
		{"fast", 1, 1, "Normal"},
		{"Fast ", 0, 0, "Off"},
		{"", 2, 2, "Fast"},
		{"Turbo", -1, 0, "Off"},
		// A default beyond the names is kept inside them.
		{"Turbo", 9, 2, "Fast"},
		{nullptr, 3, 2, nullptr},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		if (c.stored)
			si.SetStringValue("S", "Mode", c.stored);
		// Not an expected result of any case, so a load that leaves the output untouched is
		// caught.
		std::int32_t value = -99;
		kvex::test::LogCapture log;
		SettingsLoadWrapper(si).SyncEnumByName("S", "Mode", value, s_mode_names, c.default_index);
		const std::string shown = c.stored ? c.stored : "(absent)";
		EXPECT_EQ(value, c.expected) << shown;
		// A warning needs a stored name that doesn't match; an absent key takes the default
		// silently. The name shown is the default after it is brought into range: "Turbo" with
		// default 9 reports "Fast", index 2.
		const std::string expected_log = c.warning ?
			fmt::format("(LoadSettings) Warning: Unrecognized value '{}' on key 'Mode'\n\tUsing the default setting of '{}'.\n",
				c.stored, c.warning) :
			std::string();
		EXPECT_EQ(log.text(), expected_log) << shown;
	}
}

TEST(SettingsWrapper, EnumWithoutNames)
{
	MemorySettingsInterface si;
	si.SetStringValue("S", "Mode", "Any");
	std::int32_t value = 5;
	kvex::test::LogCapture log;
	SettingsLoadWrapper(si).SyncEnumByName("S", "Mode", value, s_no_names, 3);
	// The default 3 has no name to stand for, so it comes down to 0 and the warning shows an empty
	// name.
	EXPECT_EQ(value, 0);
	EXPECT_EQ(log.text(), "(LoadSettings) Warning: Unrecognized value 'Any' on key 'Mode'\n\tUsing the default setting of ''.\n");

	SettingsSaveWrapper(si).SyncEnumByName("S", "Mode", value, s_no_names, 3);
	std::string stored;
	EXPECT_TRUE(si.LookupStringValue("S", "Mode", &stored));
	// With no name to write, saving leaves the stored text alone.
	EXPECT_EQ(stored, "Any");
}

TEST(SettingsWrapper, EnumSaveByName)
{
	struct Case
	{
		std::int32_t value;
		std::int32_t default_index;
		const char* expected;
	};
	// A value out of range is saved as the default's name: 3 with default 1 gives "Normal". If the
	// default is out of range too, it is brought to the nearest end, so 5 becomes index 2.
	const Case cases[] = {
		{0, 1, "Off"},
		{2, 1, "Fast"},
		{3, 1, "Normal"},
		{-1, 2, "Fast"},
		// Neither index is valid: the nearest name, never past the list.
		{7, 5, "Fast"},
		{-1, -1, "Off"},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		std::int32_t value = c.value;
		SettingsSaveWrapper(si).SyncEnumByName("S", "Mode", value, s_mode_names, c.default_index);
		// Saving a substitute name doesn't correct the caller's value.
		EXPECT_EQ(value, c.value);
		std::string stored;
		EXPECT_TRUE(si.LookupStringValue("S", "Mode", &stored));
		EXPECT_EQ(stored, c.expected) << c.value << " / " << c.default_index;
	}
}

TEST(SettingsWrapper, BitOperationsReturnWhatTheCallerStores)
{
	MemorySettingsInterface si;
	si.SetBoolValue("S", "Flag", true);
	// Too large for an 8-bit field, yet returned in full below: narrowing is left to the bit-field
	// the caller assigns to.
	si.SetIntValue("S", "Field", 300);

	SettingsLoadWrapper load(si);
	EXPECT_TRUE(load.SyncBitFlag("S", "Flag", false, false));
	// For a missing key the load returns the default (last argument), not the current value before
	// it.
	EXPECT_TRUE(load.SyncBitFlag("S", "Missing", false, true));
	EXPECT_EQ(load.SyncBitField("S", "Field", 1, 2), 300);
	EXPECT_EQ(load.SyncBitField("S", "Missing", 1, 2), 2);

	SettingsSaveWrapper save(si);
	// Saving returns the current value, not the default, so the caller's assignment changes
	// nothing.
	EXPECT_FALSE(save.SyncBitFlag("S", "Flag", false, true));
	EXPECT_EQ(save.SyncBitField("S", "Field", -9, 2), -9);
	// Saving replaced the two existing keys, and loading the missing ones above added none.
	EXPECT_EQ(si.LookupKeyValueList("S").size(), 2u);
	std::int32_t field = 0;
	EXPECT_TRUE(si.LookupIntValue("S", "Field", &field));
	EXPECT_EQ(field, -9);

	SettingsClearWrapper clear(si);
	// Clearing returns the default, which differs from the current value here, and removes the
	// key.
	EXPECT_TRUE(clear.SyncBitFlag("S", "Flag", false, true));
	EXPECT_EQ(clear.SyncBitField("S", "Field", -9, 2), 2);
	EXPECT_TRUE(si.LookupKeyValueList("S").empty());
}
