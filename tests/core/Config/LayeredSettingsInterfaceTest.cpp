/*
 * Checks a read-only view that stacks several settings stores and answers each lookup from the
 * first layer able to give a value. The tests fill plain memory stores, attach them by pointer,
 * and read through the view; writes go straight to the stores, because the view refuses them with
 * an assertion. How layers combine depends on the kind of read: one value, a whole list, or a
 * key-value list merged key by key.
 */
#include "core/Config/LayeredSettingsInterface.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
	using Pairs = SettingsInterface::KeyValueList;

	// Gives each test a view with two of its layers filled, the game layer ahead of the base
	// layer; the others stay unset. Tests write to the two stores and read through the view.
	class Layered : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_view.SetLayer(SettingsLayer::Game, &m_game);
			m_view.SetLayer(SettingsLayer::Base, &m_base);
		}

		MemorySettingsInterface m_game;
		MemorySettingsInterface m_base;
		// Declared after the stores so that it is destroyed before them; it refers to them by
		// pointer and does not own them.
		LayeredSettingsInterface m_view;
	};
} // namespace

// With no layers, lookups return false and leave the caller's variable as it was, so a default put
// there beforehand survives.
TEST(LayeredEmpty, AnswersNothing)
{
	LayeredSettingsInterface view;
	std::int32_t i = 3;
	std::string s = "keep";
	bool b = true;
	EXPECT_FALSE(view.LookupIntValue("S", "k", &i));
	EXPECT_FALSE(view.LookupStringValue("S", "k", &s));
	EXPECT_FALSE(view.LookupBoolValue("S", "k", &b));
	EXPECT_FALSE(view.HasValue("S", "k"));
	EXPECT_TRUE(view.LookupStringList("S", "k").empty());
	EXPECT_TRUE(view.LookupKeyValueList("S").empty());
	// The view answers false even with nothing attached, so this call cannot be used to find out
	// whether it is empty.
	EXPECT_FALSE(view.HasNoValues());
	EXPECT_EQ(i, 3);
	EXPECT_EQ(s, "keep");
	EXPECT_TRUE(b);
}

// Gives layer i the value i, so the number read back names the layer that answered. This relies on
// the layer constants running from 0 up to Count without gaps.
TEST(LayeredOrder, EachLayerOverridesTheOnesAfterIt)
{
	MemorySettingsInterface stores[static_cast<std::size_t>(SettingsLayer::Count)];
	LayeredSettingsInterface view;
	for (std::size_t i = 0; i < std::size(stores); i++)
	{
		stores[i].SetIntValue("S", "k", static_cast<std::int32_t>(i));
		view.SetLayer(static_cast<SettingsLayer>(i), &stores[i]);
		EXPECT_EQ(view.GetLayer(static_cast<SettingsLayer>(i)), &stores[i]);
	}
	// Remove the layers from the top: the next one answers each time.
	for (std::size_t i = 0; i < std::size(stores); i++)
	{
		// Reset on every round, so that an answer left over from the round before cannot pass for
		// a new one.
		std::int32_t value = -1;
		EXPECT_TRUE(view.LookupIntValue("S", "k", &value));
		EXPECT_EQ(value, static_cast<std::int32_t>(i));
		// A null pointer detaches the layer. With layer 0 gone the next round must read 1, and so
		// on until nothing answers.
		view.SetLayer(static_cast<SettingsLayer>(i), nullptr);
	}
	std::int32_t value = -1;
	EXPECT_FALSE(view.LookupIntValue("S", "k", &value));
	EXPECT_EQ(value, -1);
}

// A typed read passes over a layer whose text does not parse: "abc" is no integer, so the base
// layer's 5 is returned. A string read takes any text, so it stops at "abc".
TEST_F(Layered, UnparsableValueFallsThroughForTypedReadsOnly)
{
	m_game.SetStringValue("S", "k", "abc");
	m_base.SetStringValue("S", "k", "5");

	std::int32_t i = 0;
	EXPECT_TRUE(m_view.LookupIntValue("S", "k", &i));
	EXPECT_EQ(i, 5);
	std::string s;
	EXPECT_TRUE(m_view.LookupStringValue("S", "k", &s));
	EXPECT_EQ(s, "abc");
}

// Lists are not joined across layers. Once the game layer holds just "c", the base layer's "a" and
// "b" are hidden completely.
TEST_F(Layered, StringListComesWholeFromTheFirstNonEmptyLayer)
{
	m_base.SetStringList("S", "k", {"a", "b"});
	EXPECT_EQ(m_view.LookupStringList("S", "k"), (std::vector<std::string>{"a", "b"}));
	m_game.AddToStringList("S", "k", "c");
	EXPECT_EQ(m_view.LookupStringList("S", "k"), (std::vector<std::string>{"c"}));
}

// The merge goes by key, and the first layer that has a key supplies all its values. A gives 1 and
// hides 2, C gives 5 and 6 and hides 7, while B, found only in the base layer, comes through with
// both values.
TEST_F(Layered, KeyValueListTakesEachKeyFromItsFirstLayer)
{
	m_game.SetKeyValueList("S", {{"A", "1"}, {"C", "5"}, {"C", "6"}});
	m_base.SetKeyValueList("S", {{"A", "2"}, {"B", "3"}, {"B", "4"}, {"C", "7"}});

	Pairs merged = m_view.LookupKeyValueList("S");
	// The memory store lists keys in hash order; the values of one key stay in order.
	std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	EXPECT_EQ(merged, (Pairs{{"A", "1"}, {"B", "3"}, {"B", "4"}, {"C", "5"}, {"C", "6"}}));

	m_view.SetLayer(SettingsLayer::Game, nullptr);
	merged = m_view.LookupKeyValueList("S");
	std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	EXPECT_EQ(merged, (Pairs{{"A", "2"}, {"B", "3"}, {"B", "4"}, {"C", "7"}}));
}

// Calls each operation that would change or save settings and expects exactly one assertion from
// it, with both stores left as they were. A write has to go to the layer's own store instead.
TEST_F(Layered, WritesAreRefusedAndChangeNoStore)
{
	m_game.SetStringValue("S", "k", "game");
	m_base.SetStringValue("S", "k", "base");
	m_base.SetStringValue("Other", "x", "1");

	// The function and message texts are compared in full, so renaming a method of the view or
	// rewording its message means changing the row here too.
	struct Case
	{
		const char* function;
		const char* message;
		std::function<void(LayeredSettingsInterface&)> call;
	};
	const Case cases[] = {
		{"virtual LayeredSettingsInterface::Save", "Attempting to save layered settings interface",
			[](LayeredSettingsInterface& v) {
				Error error;
				EXPECT_FALSE(v.Save(&error));
			}},
		{"virtual LayeredSettingsInterface::Clear", "Attempting to clear layered settings interface",
			[](LayeredSettingsInterface& v) { v.Clear(); }},
		{"virtual LayeredSettingsInterface::SetIntValue", "Attempt to call SetIntValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetIntValue("S", "k", 1); }},
		{"virtual LayeredSettingsInterface::SetUIntValue", "Attempt to call SetUIntValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetUIntValue("S", "k", 1); }},
		{"virtual LayeredSettingsInterface::SetFloatValue", "Attempt to call SetFloatValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetFloatValue("S", "k", 1.0f); }},
		{"virtual LayeredSettingsInterface::SetDoubleValue", "Attempt to call SetDoubleValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetDoubleValue("S", "k", 1.0); }},
		{"virtual LayeredSettingsInterface::SetBoolValue", "Attempt to call SetBoolValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetBoolValue("S", "k", true); }},
		{"virtual LayeredSettingsInterface::SetStringValue", "Attempt to call SetStringValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetStringValue("S", "k", "new"); }},
		{"virtual LayeredSettingsInterface::SetStringList", "Attempt to call SetStringList() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetStringList("S", "k", {"a"}); }},
		{"virtual LayeredSettingsInterface::RemoveFromStringList",
			"Attempt to call RemoveFromStringList() on layered settings interface",
			[](LayeredSettingsInterface& v) { EXPECT_FALSE(v.RemoveFromStringList("S", "k", "game")); }},
		{"virtual LayeredSettingsInterface::AddToStringList", "Attempt to call AddToStringList() on layered settings interface",
			[](LayeredSettingsInterface& v) { EXPECT_TRUE(v.AddToStringList("S", "k", "new")); }},
		{"virtual LayeredSettingsInterface::SetKeyValueList", "Attempt to call SetKeyValueList() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.SetKeyValueList("S", {{"k", "new"}}); }},
		{"virtual LayeredSettingsInterface::DeleteValue", "Attempt to call DeleteValue() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.DeleteValue("S", "k"); }},
		{"virtual LayeredSettingsInterface::ClearSection", "Attempt to call ClearSection() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.ClearSection("S"); }},
		{"virtual LayeredSettingsInterface::RemoveSection", "Attempt to call RemoveSection() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.RemoveSection("S"); }},
		{"virtual LayeredSettingsInterface::RemoveEmptySections",
			"Attempt to call RemoveEmptySections() on layered settings interface",
			[](LayeredSettingsInterface& v) { v.RemoveEmptySections(); }},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.function);
		// Made anew for each case, so the single record expected below belongs to this call alone.
		kvex::test::AssertionCapture capture;
		c.call(m_view);
		const std::vector<kvex::test::AssertionRecord> records = capture.records();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].function, c.function);
		EXPECT_EQ(records[0].message, c.message);
		// Only the file's name is searched for, because the folders in front of it depend on how
		// the build was set up.
		EXPECT_NE(records[0].file.find("LayeredSettingsInterface.cpp"), std::string::npos);

		// Read from the stores directly, not through the view, so that a change hidden behind the
		// game layer would be noticed as well.
		EXPECT_EQ(m_game.LookupKeyValueList("S"), (Pairs{{"k", "game"}}));
		EXPECT_EQ(m_base.LookupKeyValueList("S"), (Pairs{{"k", "base"}}));
		EXPECT_EQ(m_base.LookupKeyValueList("Other"), (Pairs{{"x", "1"}}));
	}
}
