// The in-memory store and the INI store side by side: the same call on either leaves the same
// text and the same list, so a value reads the same through a layered view whichever store holds
// it.

#include "common/MemorySettingsInterface.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/LayeredSettingsInterface.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using List = std::vector<std::string>;

	struct Store
	{
		const char* name;
		std::function<std::unique_ptr<SettingsInterface>()> make;
		// RemoveFromStringList compares without regard to case.
		bool removalIgnoresCase;
	};

	const Store Stores[] = {
		{"memory", [] { return std::make_unique<MemorySettingsInterface>(); }, false},
		{"INI", [] { return std::make_unique<INISettingsInterface>(std::string()); }, true},
	};

	std::string TextOf(const SettingsInterface& si)
	{
		std::string text;
		EXPECT_TRUE(si.LookupStringValue("S", "k", &text));
		return text;
	}
} // namespace

TEST(SettingsStores, NumbersAreWrittenAsTheSameText)
{
	struct Case
	{
		std::function<void(SettingsInterface&)> set;
		const char* text;
	};
	const Case cases[] = {
		// The upscale choices of the graphics page are "1", "1.25", "1.5", "2", ...
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 1.0f); }, "1"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 1.25f); }, "1.25"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 0.1f); }, "0.1"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", -2.5f); }, "-2.5"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 1e-7f); }, "1e-07"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", std::numeric_limits<float>::max()); }, "3.4028235e+38"},
		{[](SettingsInterface& si) { si.SetDoubleValue("S", "k", 1.0); }, "1"},
		{[](SettingsInterface& si) { si.SetDoubleValue("S", "k", 0.1); }, "0.1"},
		{[](SettingsInterface& si) { si.SetDoubleValue("S", "k", 1e-7); }, "1e-07"},
		{[](SettingsInterface& si) { si.SetIntValue("S", "k", -5); }, "-5"},
		{[](SettingsInterface& si) { si.SetUIntValue("S", "k", 4294967295u); }, "4294967295"},
	};
	for (const Case& c : cases)
	{
		for (const Store& store : Stores)
		{
			const std::unique_ptr<SettingsInterface> si = store.make();
			c.set(*si);
			EXPECT_EQ(TextOf(*si), c.text) << store.name;
		}
	}

	// Read back as numbers, the texts give the values again.
	for (const Store& store : Stores)
	{
		const std::unique_ptr<SettingsInterface> si = store.make();
		si->SetFloatValue("S", "f", 0.1f);
		si->SetDoubleValue("S", "d", 0.1);
		float f = 0.0f;
		double d = 0.0;
		EXPECT_TRUE(si->LookupFloatValue("S", "f", &f));
		EXPECT_TRUE(si->LookupDoubleValue("S", "d", &d));
		EXPECT_EQ(f, 0.1f) << store.name;
		EXPECT_EQ(d, 0.1) << store.name;
	}
}

TEST(SettingsStores, ALayeredViewReadsTheBaseLayersNumberAsItsINIText)
{
	// The library's defaults sit in a memory store under the INI layers.
	MemorySettingsInterface base;
	INISettingsInterface game{std::string()};
	LayeredSettingsInterface view;
	view.SetLayer(SettingsLayer::Game, &game);
	view.SetLayer(SettingsLayer::Base, &base);
	base.SetFloatValue("EmuCore/GS", "upscale_multiplier", 2.0f);
	std::string fromBase;
	EXPECT_TRUE(view.LookupStringValue("EmuCore/GS", "upscale_multiplier", &fromBase));

	game.SetFloatValue("EmuCore/GS", "upscale_multiplier", 2.0f);
	std::string fromGame;
	EXPECT_TRUE(view.LookupStringValue("EmuCore/GS", "upscale_multiplier", &fromGame));
	EXPECT_EQ(fromBase, "2");
	EXPECT_EQ(fromGame, fromBase);
}

TEST(SettingsStores, ListRemovalFollowsEachStoresRule)
{
	// The INI store removes every value equal to the item without regard to case, as the files it
	// reads were always treated; the in-memory store removes exact matches only. Adding compares
	// exactly on both.
	struct Result
	{
		bool removed;
		List after;
	};
	struct Case
	{
		List before;
		const char* item;
		Result exact;
		Result ignoringCase;
	};
	const Case cases[] = {
		{{"a", "b"}, "b", {true, {"a"}}, {true, {"a"}}},
		{{"a", "b", "a"}, "a", {true, {"b"}}, {true, {"b"}}},
		{{"abc"}, "ABC", {false, {"abc"}}, {true, {}}},
		{{"abc", "ABC", "Abc", "x"}, "ABC", {true, {"abc", "Abc", "x"}}, {true, {"x"}}},
		{{"/Games/PS2", "/games/ps2"}, "/games/ps2", {true, {"/Games/PS2"}}, {true, {}}},
		{{"a"}, "a ", {false, {"a"}}, {false, {"a"}}},
		{{}, "a", {false, {}}, {false, {}}},
	};
	for (const Case& c : cases)
	{
		for (const Store& store : Stores)
		{
			SCOPED_TRACE(fmt::format("{} removing '{}'", store.name, c.item));
			const Result& expected = store.removalIgnoresCase ? c.ignoringCase : c.exact;
			const std::unique_ptr<SettingsInterface> si = store.make();
			si->SetStringList("S", "k", c.before);
			si->SetIntValue("S", "other", 1);
			EXPECT_EQ(si->RemoveFromStringList("S", "k", c.item), expected.removed);
			EXPECT_EQ(si->LookupStringList("S", "k"), expected.after);
			EXPECT_TRUE(si->HasValue("S", "other"));
		}
	}

	// Adding follows the same rule on both.
	for (const Store& store : Stores)
	{
		const std::unique_ptr<SettingsInterface> si = store.make();
		EXPECT_TRUE(si->AddToStringList("S", "k", "abc"));
		EXPECT_FALSE(si->AddToStringList("S", "k", "abc"));
		EXPECT_TRUE(si->AddToStringList("S", "k", "ABC"));
		EXPECT_EQ(si->LookupStringList("S", "k"), (List{"abc", "ABC"})) << store.name;
	}
}
