/*
 * Pins down how a SettingSpec turns its text fields into typed values, and how it moves one value
 * between two settings stores. The first three tests build specs through a shared helper and read
 * them back through the typed accessors, covering absent, malformed and valid text. The last runs
 * a transfer between two in-memory stores for a table of types and checks what the destination
 * holds afterwards. Each table row is independent, and the EXPECT checks let later rows run after
 * a failure.
 */
#include "core/Config/SettingSpec.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
	// Fills SettingSpec by position, so a change in its field order must be mirrored here. Bounds
	// and step default to null, which is how a test asks for the accessors' fallbacks.
	SettingSpec MakeSetting(SettingSpec::Type type, const char* def, const char* min = nullptr, const char* max = nullptr,
		const char* step = nullptr)
	{
		return SettingSpec{type, "name", "Name", "Description", def, min, max, step, "%d", nullptr, nullptr, 1.0f};
	}

	constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
	constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
} // namespace

TEST(SettingSpec, IntegerTexts)
{
	struct Case
	{
		const char* text;
		std::int32_t as_default;
		std::int32_t as_minimum;
		std::int32_t as_maximum;
	};
	// Leading digits are enough, so "12abc" reads as 12. Text with no number, or one out of range
	// such as 2147483648 (one above kIntMax), gives the same fallbacks as null.
	const Case cases[] = {
		{nullptr, 0, kIntMin, kIntMax},
		{"12abc", 12, 12, 12},
		{"-7", -7, -7, -7},
		{"-", 0, kIntMin, kIntMax},
		{"abc", 0, kIntMin, kIntMax},
		{"2147483648", 0, kIntMin, kIntMax},
		{"-2147483648", kIntMin, kIntMin, kIntMin},
	};
	for (const Case& c : cases)
	{
		// One text fills all three slots, so a single row shows that the fallback depends on the
		// accessor: "abc" gives 0, kIntMin and kIntMax.
		const SettingSpec setting = MakeSetting(SettingSpec::Type::Integer, c.text, c.text, c.text);
		const char* shown = c.text ? c.text : "(absent)";
		EXPECT_EQ(setting.DefaultInt(), c.as_default) << shown;
		EXPECT_EQ(setting.MinimumInt(), c.as_minimum) << shown;
		EXPECT_EQ(setting.MaximumInt(), c.as_maximum) << shown;
	}
}

TEST(SettingSpec, FloatTexts)
{
	const SettingSpec absent = MakeSetting(SettingSpec::Type::Float, nullptr);
	EXPECT_EQ(absent.DefaultFloat(), 0.0f);
	// The smallest positive normal float, not the most negative one.
	EXPECT_EQ(absent.MinimumFloat(), 1.1754944e-38f);
	EXPECT_EQ(absent.MaximumFloat(), 3.4028235e38f);
	EXPECT_EQ(absent.StepFloat(), 0.1f);

	const SettingSpec unparsable = MakeSetting(SettingSpec::Type::Float, "x", "x", "x", "x");
	EXPECT_EQ(unparsable.DefaultFloat(), 0.0f);
	EXPECT_EQ(unparsable.MinimumFloat(), 1.1754944e-38f);
	EXPECT_EQ(unparsable.MaximumFloat(), 3.4028235e38f);
	EXPECT_EQ(unparsable.StepFloat(), 0.1f);

	const SettingSpec given = MakeSetting(SettingSpec::Type::Float, "1.5e3", "-2.5", "10", "0.25");
	EXPECT_EQ(given.DefaultFloat(), 1500.0f);
	EXPECT_EQ(given.MinimumFloat(), -2.5f);
	EXPECT_EQ(given.MaximumFloat(), 10.0f);
	EXPECT_EQ(given.StepFloat(), 0.25f);
}

TEST(SettingSpec, BoolAndTextDefaults)
{
	struct Case
	{
		const char* text;
		bool expected;
	};
	const Case cases[] = {{nullptr, false}, {"true", true}, {"Yes", true}, {"disabled", false}, {"maybe", false}};
	for (const Case& c : cases)
		EXPECT_EQ(MakeSetting(SettingSpec::Type::Boolean, c.text).DefaultBool(), c.expected) << (c.text ? c.text : "(absent)");

	// EXPECT_STREQ tells null from "", so an absent default must come back as a real empty string.
	EXPECT_STREQ(MakeSetting(SettingSpec::Type::String, nullptr).DefaultText(), "");
	EXPECT_STREQ(MakeSetting(SettingSpec::Type::String, "Mcd001.ps2").DefaultText(), "Mcd001.ps2");
}

TEST(SettingSpec, TransferCopiesByTypeOrDeletes)
{
	struct Case
	{
		SettingSpec::Type type;
		const char* source_text; // null: the source lacks the key
		const char* expected;    // text in the destination afterwards; null: no value
	};
	const Case cases[] = {
		// Values go through the typed lookup and setter, so the destination holds them in its
		// own form.
		{SettingSpec::Type::Boolean, "yes", "1"},
		{SettingSpec::Type::Integer, "12abc", "12"},
		{SettingSpec::Type::IntegerList, "-3", "-3"},
		{SettingSpec::Type::Float, "0.5", "0.5"},
		{SettingSpec::Type::String, "Some Text", "Some Text"},
		{SettingSpec::Type::StringList, "b", "b"},
		{SettingSpec::Type::Path, "/a/b", "/a/b"},
		// Missing or unreadable in the source: deleted in the destination.
		{SettingSpec::Type::Boolean, nullptr, nullptr},
		{SettingSpec::Type::Integer, "abc", nullptr},
		{SettingSpec::Type::Float, nullptr, nullptr},
		{SettingSpec::Type::Path, nullptr, nullptr},
		// Not a setting: the destination keeps what it had.
		{static_cast<SettingSpec::Type>(7), "new", "old"},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface src, dest;
		if (c.source_text)
			src.SetStringValue("Pad1", "key", c.source_text);
		// Seeding "old" separates the outcomes: a deleted key fails the lookup, while an untouched
		// one still reads "old".
		dest.SetStringValue("Pad1", "key", "old");
		dest.SetStringValue("Pad1", "other", "kept");

		// The spec's own name is "name", so the value is found only if the transfer uses the key
		// passed in.
		MakeSetting(c.type, nullptr).TransferValue(&dest, &src, "Pad1", "key");

		const auto type_number = static_cast<std::uint32_t>(c.type);
		std::string value;
		EXPECT_EQ(dest.LookupStringValue("Pad1", "key", &value), c.expected != nullptr) << "type " << type_number;
		// Comparing a std::string with a null pointer is undefined, so rows expecting deletion
		// stop at the lookup result.
		if (c.expected)
		{
			EXPECT_EQ(value, c.expected) << "type " << type_number;
		}
		// Deleting or writing "key" must leave its neighbours in the section alone.
		EXPECT_TRUE(dest.HasValue("Pad1", "other")) << "type " << type_number;
	}
}
