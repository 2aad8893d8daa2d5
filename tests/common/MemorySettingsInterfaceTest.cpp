/*
 * Pins down how MemorySettingsInterface stores and returns values, using nothing but its public
 * calls on fresh objects. Typed setters leave text behind, a key can hold several texts in order,
 * and sections can exist without keys. The tests separate calls that only empty a section from
 * calls that drop it, which HasNoValues makes visible because an empty section makes it return
 * false.
 */
#include "common/MemorySettingsInterface.h"

#include "common/Error.h"

#include <gtest/gtest.h>

namespace
{
	using Pairs = SettingsInterface::KeyValueList;
	using List = std::vector<std::string>;
} // namespace

TEST(MemorySettings, CannotBeSaved)
{
	MemorySettingsInterface si;
	si.SetIntValue("S", "k", 1);
	Error error;
	EXPECT_FALSE(si.Save(&error));
	EXPECT_EQ(error.GetDescription(), "Memory settings cannot be saved.");
	EXPECT_EQ(error.GetKind(), Error::Kind::Message);
	// The error argument is optional: a null pointer must give the same refusal. The lookup after
	// it shows that a failed save leaves the stored values alone.
	EXPECT_FALSE(si.Save(nullptr));
	EXPECT_EQ(si.LookupKeyValueList("S"), (Pairs{{"k", "1"}}));
}

TEST(MemorySettings, TypedSettersWriteTheseTexts)
{
	struct Case
	{
		// A plain function pointer is enough because the lambdas in the table capture nothing.
		void (*set)(SettingsInterface&);
		const char* text;
	};
	const Case cases[] = {
		{[](SettingsInterface& si) { si.SetIntValue("S", "k", -5); }, "-5"},
		{[](SettingsInterface& si) { si.SetUIntValue("S", "k", 4294967295u); }, "4294967295"},
		// Numbers in their shortest text, as the INI store writes them.
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 0.5f); }, "0.5"},
		{[](SettingsInterface& si) { si.SetFloatValue("S", "k", 1500.0f); }, "1500"},
		{[](SettingsInterface& si) { si.SetDoubleValue("S", "k", -1.0); }, "-1"},
		{[](SettingsInterface& si) { si.SetDoubleValue("S", "k", 1e-7); }, "1e-07"},
		{[](SettingsInterface& si) { si.SetBoolValue("S", "k", true); }, "1"},
		{[](SettingsInterface& si) { si.SetBoolValue("S", "k", false); }, "0"},
		{[](SettingsInterface& si) { si.SetStringValue("S", "k", " as is "); }, " as is "},
	};
	for (const Case& c : cases)
	{
		// A new store for each case keeps a setter that writes nothing from passing on the text of
		// the case before it.
		MemorySettingsInterface si;
		c.set(si);
		std::string text;
		EXPECT_TRUE(si.LookupStringValue("S", "k", &text));
		EXPECT_EQ(text, c.text);
	}

	// The stored "1" of a switch is also the integer 1.
	MemorySettingsInterface si;
	si.SetBoolValue("S", "k", true);
	std::int32_t i = 0;
	EXPECT_TRUE(si.LookupIntValue("S", "k", &i));
	EXPECT_EQ(i, 1);
}

TEST(MemorySettings, StringListKeepsOrderAndRefusesRepeats)
{
	MemorySettingsInterface si;
	EXPECT_TRUE(si.AddToStringList("S", "k", "a"));
	EXPECT_TRUE(si.AddToStringList("S", "k", "b"));
	// The repeat is refused and reported as false, but "A" is accepted next, since entries are
	// compared with case.
	EXPECT_FALSE(si.AddToStringList("S", "k", "a"));
	EXPECT_TRUE(si.AddToStringList("S", "k", "A"));
	EXPECT_EQ(si.LookupStringList("S", "k"), (List{"a", "b", "A"}));
	std::string first;
	// Reading a list key as a single string yields its first entry, not a joined text.
	EXPECT_TRUE(si.LookupStringValue("S", "k", &first));
	EXPECT_EQ(first, "a");

	EXPECT_TRUE(si.RemoveFromStringList("S", "k", "b"));
	// False means that nothing matched: "B" was never in the list, and "b" has already gone.
	EXPECT_FALSE(si.RemoveFromStringList("S", "k", "B"));
	EXPECT_EQ(si.LookupStringList("S", "k"), (List{"a", "A"}));

	// A single-value setter replaces the whole list, so neither "a" nor "A" survives.
	si.SetStringValue("S", "k", "only");
	EXPECT_EQ(si.LookupStringList("S", "k"), List{"only"});

	// Unlike AddToStringList, setting the list as a whole keeps repeats, here both "z" entries.
	si.SetStringList("S", "k", {"z", "y", "z"});
	EXPECT_EQ(si.LookupStringList("S", "k"), (List{"z", "y", "z"}));
	// An empty list removes the key itself, so HasValue is false rather than true with no entries.
	si.SetStringList("S", "k", {});
	EXPECT_FALSE(si.HasValue("S", "k"));
}

TEST(MemorySettings, EmptySectionsCountAsValues)
{
	MemorySettingsInterface si;
	EXPECT_TRUE(si.HasNoValues());
	// Removing from a missing list creates its section.
	EXPECT_FALSE(si.RemoveFromStringList("S", "k", "a"));
	EXPECT_FALSE(si.HasNoValues());
	si.RemoveEmptySections();
	EXPECT_TRUE(si.HasNoValues());

	// Deleting the last key keeps the section.
	si.SetIntValue("S", "k", 1);
	si.SetIntValue("T", "k", 1);
	si.DeleteValue("S", "k");
	si.DeleteValue("Missing", "k");
	EXPECT_FALSE(si.HasValue("S", "k"));
	// S has lost its only key and goes, but T still holds one, so the store is not yet without
	// values.
	si.RemoveEmptySections();
	EXPECT_FALSE(si.HasNoValues());
	// No RemoveEmptySections is needed afterwards: clearing T takes the section away, where
	// DeleteValue would have left it empty.
	si.ClearSection("T");
	EXPECT_TRUE(si.HasNoValues());
}

TEST(MemorySettings, ClearAndRemoveTakeWholeSections)
{
	MemorySettingsInterface si;
	si.SetIntValue("A", "k", 1);
	si.SetIntValue("B", "k", 2);
	si.SetIntValue("C", "k", 3);
	si.ClearSection("A");
	si.RemoveSection("B");
	si.RemoveSection("Missing");
	EXPECT_FALSE(si.HasValue("A", "k"));
	EXPECT_FALSE(si.HasValue("B", "k"));
	EXPECT_TRUE(si.HasValue("C", "k"));
	si.Clear();
	EXPECT_TRUE(si.HasNoValues());
}

TEST(MemorySettings, KeyValueListReplacesTheSection)
{
	MemorySettingsInterface si;
	// The two "k" pairs are split by "j" on purpose, to show that they end up in one list.
	si.SetKeyValueList("S", {{"k", "1"}, {"j", "x"}, {"k", "2"}});
	EXPECT_EQ(si.LookupStringList("S", "k"), (List{"1", "2"}));
	Pairs pairs = si.LookupKeyValueList("S");
	// Keys come in hash order, each key's values together and in order.
	ASSERT_EQ(pairs.size(), 3u);
	// The order of the two keys is not fixed, so the first pair decides which of the two valid
	// results to expect. The size assertion above must come first, as it protects the index.
	const bool k_first = pairs[0].first == "k";
	EXPECT_EQ(pairs, k_first ? (Pairs{{"k", "1"}, {"k", "2"}, {"j", "x"}}) : (Pairs{{"j", "x"}, {"k", "1"}, {"k", "2"}}));

	si.SetKeyValueList("S", {});
	EXPECT_TRUE(si.LookupKeyValueList("S").empty());
	// An empty list leaves the section in place.
	EXPECT_FALSE(si.HasNoValues());
}

TEST(MemorySettings, NamesAreCaseSensitive)
{
	MemorySettingsInterface si;
	si.SetStringValue("EmuCore/GS", "Renderer", "upper");
	si.SetStringValue("emucore/gs", "Renderer", "lower");
	si.SetStringValue("EmuCore/GS", "renderer", "key");
	std::string value;
	EXPECT_TRUE(si.LookupStringValue("EmuCore/GS", "Renderer", &value));
	EXPECT_EQ(value, "upper");
	EXPECT_TRUE(si.LookupStringValue("emucore/gs", "Renderer", &value));
	EXPECT_EQ(value, "lower");
	EXPECT_FALSE(si.HasValue("EMUCORE/GS", "Renderer"));
	// Removing the lower-case section must leave both keys of the other section, which themselves
	// differ only in case.
	si.RemoveSection("emucore/gs");
	EXPECT_TRUE(si.HasValue("EmuCore/GS", "Renderer"));
	EXPECT_TRUE(si.HasValue("EmuCore/GS", "renderer"));
}
