// The typed lookups of both storing implementations read text by the same rules; every case
// runs against each store.
#include "common/MemorySettingsInterface.h"
#include "core/Config/INISettingsInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace
{
	// Declared without a body, so a store type added to the list without its own specialization
	// fails to link.
	template <typename Store>
	std::unique_ptr<Store> MakeStore();

	// The compiler deduces which store this specializes from the return type.
	template <>
	std::unique_ptr<MemorySettingsInterface> MakeStore()
	{
		return std::make_unique<MemorySettingsInterface>();
	}

	// No file name: the store is never written anywhere.
	template <>
	std::unique_ptr<INISettingsInterface> MakeStore()
	{
		return std::make_unique<INISettingsInterface>(std::string());
	}

	// GoogleTest builds a new fixture object for each test, so no test sees values that another
	// one stored.
	template <typename Store>
	class ValueText : public testing::Test
	{
	protected:
		// The base class depends on the type parameter, so the test bodies must reach this member
		// through this->.
		std::unique_ptr<Store> m_store = MakeStore<Store>();
	};

	using StoreTypes = testing::Types<MemorySettingsInterface, INISettingsInterface>;
	// Instantiates every TYPED_TEST below once for each store type.
	TYPED_TEST_SUITE(ValueText, StoreTypes);

	// Output preset before each lookup: a failed lookup must leave it exactly so.
	constexpr std::int32_t kIntSentinel = 777;
	// Like the other numeric presets, this is not among the expected values of the tables, so a
	// stray write cannot pass for an untouched output.
	constexpr std::uint32_t kUIntSentinel = 888;
	// A binary fraction that float holds exactly, so comparing with == is sound.
	constexpr float kFloatSentinel = -42.25f;
	constexpr double kDoubleSentinel = -43.75;

	// T is named by the caller and Lookup is deduced. A lookup with no expected value must return
	// false and leave the sentinel in place. The ASSERT leaves only this helper, so the caller's
	// loop still goes on to its next case.
	template <typename T, typename Lookup>
	void ExpectLookup(const char* text, Lookup lookup, T sentinel, std::optional<T> expected)
	{
		T value = sentinel;
		const bool found = lookup(&value);
		ASSERT_EQ(found, expected.has_value()) << "text '" << text << "'";
		EXPECT_EQ(value, expected.value_or(sentinel)) << "text '" << text << "'";
	}
} // namespace

TYPED_TEST(ValueText, SignedInteger)
{
	struct Case
	{
		const char* text;
		std::optional<std::int32_t> expected;
	};
	// A number at the start is enough and the rest is ignored: "12abc" gives 12, and "0x10" gives
	// 0 because decimal reading stops at the x. Leading spaces and a plus sign are refused. A
	// value one past either limit fails instead of being clamped.
	const Case cases[] = {
		{"0", 0},
		{"-0", 0},
		{"42", 42},
		{"-17", -17},
		{"12abc", 12},
		{"2147483647", 2147483647},
		{"-2147483648", std::numeric_limits<std::int32_t>::min()},
		{"2147483648", std::nullopt},
		{"-2147483649", std::nullopt},
		{"-", std::nullopt},
		{"+5", std::nullopt},
		{" 5", std::nullopt},
		{"abc", std::nullopt},
		{"", std::nullopt},
		{"0x10", 0},
	};
	for (const Case& c : cases)
	{
		this->m_store->SetStringValue("S", "k", c.text);
		ExpectLookup<std::int32_t>(c.text, [&](std::int32_t* v) { return this->m_store->LookupIntValue("S", "k", v); },
			kIntSentinel, c.expected);
	}
}

TYPED_TEST(ValueText, UnsignedInteger)
{
	struct Case
	{
		const char* text;
		std::optional<std::uint32_t> expected;
	};
	// Any minus sign is refused, even in "-0", which the signed lookup reads as 0. 4294967296 is
	// one more than 32 bits can hold and fails instead of wrapping to 0.
	const Case cases[] = {
		{"0", 0u},
		{"4294967295", 4294967295u},
		{"4294967296", std::nullopt},
		{"-1", std::nullopt},
		{"-0", std::nullopt},
		{"+1", std::nullopt},
		{"7 apples", 7u},
		{" 7", std::nullopt},
		{"", std::nullopt},
	};
	for (const Case& c : cases)
	{
		this->m_store->SetStringValue("S", "k", c.text);
		ExpectLookup<std::uint32_t>(c.text, [&](std::uint32_t* v) { return this->m_store->LookupUIntValue("S", "k", v); },
			kUIntSentinel, c.expected);
	}
}

TYPED_TEST(ValueText, FloatAndDouble)
{
	struct Case
	{
		const char* text;
		std::optional<double> expected;
	};
	// The decimal separator is a point, so "1,5" stops at the comma and gives 1. An exponent
	// without digits is left unread, so "1e" gives 1, while "2.5E-1x" uses its exponent and drops
	// only the x.
	const Case cases[] = {
		{"1.5e3", 1500.0},
		{"1,5", 1.0},
		{"0.25", 0.25},
		{"-3", -3.0},
		{"2.5E-1x", 0.25},
		{"1e", 1.0},
		{"abc", std::nullopt},
		{"+1", std::nullopt},
		{" 1", std::nullopt},
		{"", std::nullopt},
	};
	for (const Case& c : cases)
	{
		this->m_store->SetStringValue("S", "k", c.text);
		// One table serves both types. Its values, such as 1500 and 0.25, are exact in float, so
		// the narrowing cannot cause a mismatch.
		std::optional<float> expected_float;
		if (c.expected)
			expected_float = static_cast<float>(*c.expected);
		ExpectLookup<float>(c.text, [&](float* v) { return this->m_store->LookupFloatValue("S", "k", v); },
			kFloatSentinel, expected_float);
		ExpectLookup<double>(c.text, [&](double* v) { return this->m_store->LookupDoubleValue("S", "k", v); },
			kDoubleSentinel, c.expected);
	}
}

TYPED_TEST(ValueText, SwitchWords)
{
	struct Case
	{
		const char* text;
		std::optional<bool> expected;
	};
	// Case is ignored. "o" begins both "on" and "off" and gives true, while "of" fits only "off".
	// The empty text counts as the beginning of a word and gives true. "truex" is longer than the
	// word it starts with, so it fails.
	const Case cases[] = {
		{"true", true},
		{"TRUE", true},
		{"Yes", true},
		{"ON", true},
		{"1", true},
		{"enabled", true},
		{"false", false},
		{"False", false},
		{"OFF", false},
		{"no", false},
		{"0", false},
		{"Disabled", false},
		// A leading part of a word matches it; the first word in the list wins.
		{"t", true},
		{"y", true},
		{"tr", true},
		{"e", true},
		{"f", false},
		{"n", false},
		{"d", false},
		{"o", true},
		{"of", false},
		{"", true},
		{"truex", std::nullopt},
		{"2", std::nullopt},
		{"maybe", std::nullopt},
	};
	for (const Case& c : cases)
	{
		this->m_store->SetStringValue("S", "k", c.text);
		// A bool has no spare value to serve as a sentinel, so each text runs with both presets.
		// With false alone, a failed lookup that wrote false would go unnoticed.
		for (const bool sentinel : {false, true})
		{
			ExpectLookup<bool>(c.text, [&](bool* v) { return this->m_store->LookupBoolValue("S", "k", v); },
				sentinel, c.expected);
		}
	}
}

TYPED_TEST(ValueText, MissingSectionOrKeyLeavesEveryOutput)
{
	// This makes section "S" exist, so the loop covers a missing section first and then a missing
	// key in a present section.
	this->m_store->SetStringValue("S", "k", "5");
	for (const char* section : {"Missing", "S"})
	{
		const char* key = "absent";
		std::int32_t i = kIntSentinel;
		std::uint32_t u = kUIntSentinel;
		float f = kFloatSentinel;
		double d = kDoubleSentinel;
		bool b = true;
		std::string s = "keep";
		EXPECT_FALSE(this->m_store->LookupIntValue(section, key, &i));
		EXPECT_FALSE(this->m_store->LookupUIntValue(section, key, &u));
		EXPECT_FALSE(this->m_store->LookupFloatValue(section, key, &f));
		EXPECT_FALSE(this->m_store->LookupDoubleValue(section, key, &d));
		EXPECT_FALSE(this->m_store->LookupBoolValue(section, key, &b));
		EXPECT_FALSE(this->m_store->LookupStringValue(section, key, &s));
		EXPECT_FALSE(this->m_store->HasValue(section, key));
		// List lookups have no success flag, so something missing shows as an empty result.
		EXPECT_TRUE(this->m_store->LookupStringList(section, key).empty());
		EXPECT_EQ(i, kIntSentinel);
		EXPECT_EQ(u, kUIntSentinel);
		EXPECT_EQ(f, kFloatSentinel);
		EXPECT_EQ(d, kDoubleSentinel);
		EXPECT_TRUE(b);
		EXPECT_EQ(s, "keep");
	}
	EXPECT_TRUE(this->m_store->LookupKeyValueList("Missing").empty());
}

TYPED_TEST(ValueText, TypedSettersReadBackAsEveryType)
{
	// Whatever text each store writes, its own typed lookups read it back.
	SettingsInterface& si = *this->m_store;
	// Written as a subtraction because 2147483648 does not fit in a 32-bit int before the minus
	// sign is applied.
	si.SetIntValue("S", "int", -2147483647 - 1);
	si.SetUIntValue("S", "uint", 4294967295u);
	si.SetFloatValue("S", "float", 0.5f);
	si.SetDoubleValue("S", "double", -1.0);
	si.SetBoolValue("S", "on", true);
	si.SetBoolValue("S", "off", false);

	std::int32_t i = 0;
	std::uint32_t u = 0;
	float f = 0;
	double d = 0;
	// Preset to the opposite of what was stored, so a lookup that returns true without writing is
	// caught.
	bool on = false, off = true;
	EXPECT_TRUE(si.LookupIntValue("S", "int", &i));
	EXPECT_TRUE(si.LookupUIntValue("S", "uint", &u));
	EXPECT_TRUE(si.LookupFloatValue("S", "float", &f));
	EXPECT_TRUE(si.LookupDoubleValue("S", "double", &d));
	EXPECT_TRUE(si.LookupBoolValue("S", "on", &on));
	EXPECT_TRUE(si.LookupBoolValue("S", "off", &off));
	EXPECT_EQ(i, std::numeric_limits<std::int32_t>::min());
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(f, 0.5f);
	EXPECT_EQ(d, -1.0);
	EXPECT_TRUE(on);
	EXPECT_FALSE(off);

	// A setter leaves exactly one value, whatever the key held before.
	si.SetStringList("S", "list", {"a", "b", "c"});
	// The three list entries give way to the single text "9", which the list lookup then returns
	// as its only element.
	si.SetIntValue("S", "list", 9);
	EXPECT_EQ(si.LookupStringList("S", "list"), std::vector<std::string>{"9"});
}
