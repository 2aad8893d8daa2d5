// The memory-card page over a card folder of the test's own: what the slot rows show in global
// and per-game mode, the card list and what a choice writes or deletes, eject, swap, a disabled
// slot, and the creation chain of name, kind and compression with its refusals.

#include "FullscreenSettingsFixture.h"

#include "core/Config/OlvixConfig.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/SIO/Memcard/MemcardApi.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	constexpr const char* kCardName = "\uF15B Card Name";
	constexpr const char* kEject = "\uF052 Eject Card";
	constexpr const char* kEnabled = "\u2364 Memory Card Enabled";
	constexpr const char* kSwap = "\uF021 Swap Memory Cards";
	constexpr const char* kCreate = "\uE494 Create Memory Card";

	class FullscreenMemoryCardsTest : public FullscreenSettingsTest
	{
	protected:
		FullscreenMemoryCardsTest()
		{
			m_savedSlots = {CurrentConfig.Mcd[0].Filename, CurrentConfig.Mcd[1].Filename};
			m_cards = UseFolder(DataFolders::MemoryCards, "memcards");
			CurrentConfig.Mcd[0].Filename = "Mcd001.ps2";
			CurrentConfig.Mcd[1].Filename = "Mcd002.ps2";
			// Tall enough for every row of the page at the standard scale.
			h.SetDisplaySize(1280, 2000);
		}
		~FullscreenMemoryCardsTest() override
		{
			CurrentConfig.Mcd[0].Filename = m_savedSlots[0];
			CurrentConfig.Mcd[1].Filename = m_savedSlots[1];
		}

		// A card file of that size, sparse.
		void AddCardFile(const char* name, std::uintmax_t size)
		{
			std::ofstream(m_cards / name).put('\0');
			std::filesystem::resize_file(m_cards / name, size);
		}

		static std::function<void()> Page()
		{
			return List([] { FullscreenUI::DrawMemoryCardSettingsPage(); });
		}

		// The rows of a slot (0 or 1) with that visible label.
		const WidgetRecord& SlotRow(std::string_view label, std::size_t slot)
		{
			std::vector<const WidgetRecord*> rows;
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.label == label)
					rows.push_back(&record);
			}
			EXPECT_EQ(rows.size(), 2u) << label;
			return *rows.at(slot);
		}
		// Clicks a slot's row by its position.
		void ClickSlotRow(std::string_view label, std::size_t slot, const std::function<void()>& body)
		{
			const ImVec2 centre = SlotRow(label, slot).rect.GetCenter();
			h.MouseMove(centre.x, centre.y);
			h.Frame(body);
			h.MouseButton(0, true);
			h.Frame(body);
			h.MouseButton(0, false);
			h.Frame(body);
		}

		std::vector<std::string> OptionLabels(std::vector<bool>* marks = nullptr)
		{
			std::vector<std::string> labels;
			for (const auto& [label, marked] : ImGuiFullscreen::ChoiceDialogForTest().options)
			{
				labels.push_back(label);
				if (marks)
					marks->push_back(marked);
			}
			return labels;
		}

		// The brief message shown in the next frame of the body ("" when none).
		std::string Toast(const std::function<void()>& body = {})
		{
			h.Frame(body);
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.kind == WidgetKind::BriefMessage)
					return record.summary;
			}
			return {};
		}
		void Dismiss(const std::function<void()>& body)
		{
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame(body);
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame(body);
		}

		// Runs the creation chain up to the type dialog with the name typed.
		void TypeCardName(const char* name, const std::function<void()>& body)
		{
			ASSERT_TRUE(h.Click(kCreate, body));
			ASSERT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
			h.Frame(body);
			h.Frame(body);
			h.Text(name);
			h.Frame(body);
			ASSERT_TRUE(h.Click("\uF00C Create", body));
			h.Frame(body);
			h.Frame(body);
		}

		std::filesystem::path m_cards;

	private:
		std::array<std::string, 2> m_savedSlots;
	};
} // namespace

TEST_F(FullscreenMemoryCardsTest, GlobalModeShowsDefaultsListsFreeCardsAndWritesTheChoice)
{
	AddCardFile("Mcd001.ps2", 0x840000);
	AddCardFile("Big.ps2", 0x2100000);
	AddCardFile("Old.mcr", 0x20000);
	AddCardFile("tiny.ps2", 100);
	ASSERT_TRUE(MemcardCreateNew("Saves.ps2", MemcardSlotType::Folder, MemcardFileKind::Unknown));
	SettingsInterface* base = Base();
	const auto body = Page();
	h.Frame(body);
	EXPECT_EQ(SlotRow(kCardName, 0).value, "Mcd001.ps2");
	EXPECT_EQ(SlotRow(kCardName, 1).value, "Mcd002.ps2");
	EXPECT_NE(SlotRow(kCardName, 0).id, SlotRow(kCardName, 1).id) << "the slots' rows are distinct items";
	EXPECT_EQ(h.Find(WidgetKind::DetailButton, "\uF07C Memory Card Directory")->summary, m_cards.string());

	ClickSlotRow(kCardName, 0, body);
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "Slot 1");
	std::vector<bool> marks;
	// Cards the configuration has in a slot are left out; too small a file is no card.
	EXPECT_EQ(OptionLabels(&marks), (std::vector<std::string>{"Mcd001.ps2 (Current)", "Big.ps2 (PS2 (32MB))",
										"Old.mcr (PS1)", "Saves.ps2 (Folder)"}));
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false}));
	h.Frame(body);
	ASSERT_TRUE(h.Click("Saves.ps2 (Folder)", body));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot1_Filename"), "Saves.ps2");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	h.Frame(body);
	EXPECT_EQ(SlotRow(kCardName, 0).value, "Saves.ps2");

	// The current card is offered and choosing it writes its name.
	ClickSlotRow(kCardName, 1, body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("Mcd002.ps2 (Current)", body));
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot2_Filename"), "Mcd002.ps2");

	// Dismissing writes nothing.
	ClearFlags();
	ClickSlotRow(kCardName, 1, body);
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	Dismiss(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
}

TEST_F(FullscreenMemoryCardsTest, PerGameModeOffersTheGlobalSettingAndListsEveryCard)
{
	AddCardFile("Mcd001.ps2", 0x840000);
	AddCardFile("Other.ps2", 0x1080000);
	INISettingsInterface* game = OpenGame();
	ASSERT_NE(game, nullptr);
	const auto body = Page();
	h.Frame(body);
	EXPECT_EQ(SlotRow(kCardName, 0).value, "Use Global Setting");

	ClickSlotRow(kCardName, 0, body);
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks),
		(std::vector<std::string>{"Use Global Setting", "Mcd001.ps2 (PS2 (8MB))", "Other.ps2 (PS2 (16MB))"}));
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
	h.Frame(body);
	ASSERT_TRUE(h.Click("Other.ps2 (PS2 (16MB))", body));
	EXPECT_EQ(Stored(game, "MemoryCards", "Slot1_Filename"), "Other.ps2");
	EXPECT_FALSE(Stored(Base(), "MemoryCards", "Slot1_Filename").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);

	h.Frame(body);
	EXPECT_EQ(SlotRow(kCardName, 0).value, "Other.ps2");
	ClickSlotRow(kCardName, 0, body);
	EXPECT_EQ(OptionLabels().at(1), "Other.ps2 (Current)");
	h.Frame(body);
	ASSERT_TRUE(h.Click("Use Global Setting", body));
	EXPECT_FALSE(Stored(game, "MemoryCards", "Slot1_Filename").has_value()) << "the global setting deletes the key";
}

TEST_F(FullscreenMemoryCardsTest, EjectSwapAndDisabledSlots)
{
	SettingsInterface* base = Base();
	const auto body = Page();
	h.Frame(body);

	// Swap with both defaults.
	ASSERT_TRUE(h.Click(kSwap, body));
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot1_Filename"), "Mcd002.ps2");
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot2_Filename"), "Mcd001.ps2");
	EXPECT_EQ(Toast(body), "Swapped Slot 1 and Slot 2 memory cards.");

	// Eject writes an empty name; the list then has no current card and the swap refuses.
	ClickSlotRow(kEject, 1, body);
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot2_Filename"), "");
	h.Frame(body);
	EXPECT_EQ(SlotRow(kCardName, 1).value, "");
	ClickSlotRow(kCardName, 1, body);
	EXPECT_TRUE(OptionLabels().empty());
	ImGuiFullscreen::CloseChoiceDialog();
	h.Frame(body);
	ASSERT_TRUE(h.Click(kSwap, body));
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot1_Filename"), "Mcd002.ps2");
	EXPECT_EQ(Toast(body), "Both slots must have a card selected to swap.");

	// Per game with neither key in the game file: the global names, swapped into the game file.
	Store(base, "MemoryCards", "Slot2_Filename", "Global2.ps2");
	INISettingsInterface* game = OpenGame();
	h.Frame(body);
	ASSERT_TRUE(h.Click(kSwap, body));
	EXPECT_EQ(Stored(game, "MemoryCards", "Slot1_Filename"), "Global2.ps2");
	EXPECT_EQ(Stored(game, "MemoryCards", "Slot2_Filename"), "Mcd002.ps2");
	EXPECT_EQ(Stored(base, "MemoryCards", "Slot1_Filename"), "Mcd002.ps2") << "the base layer is untouched";
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	DropGame();

	// Turning slot 1 off greys its card rows in the same frame; slot 2's stay enabled.
	h.Frame(body);
	ClickSlotRow(kEnabled, 0, body);
	EXPECT_EQ(StoredBool(base, "MemoryCards", "Slot1_Enable"), false);
	EXPECT_FALSE(SlotRow(kCardName, 0).enabled);
	EXPECT_FALSE(SlotRow(kEject, 0).enabled);
	EXPECT_TRUE(SlotRow(kEnabled, 0).enabled);
	EXPECT_TRUE(SlotRow(kCardName, 1).enabled);
	EXPECT_TRUE(SlotRow(kEject, 1).enabled);
}

TEST_F(FullscreenMemoryCardsTest, CreationChainMakesCardsAndRefusesBadNames)
{
	const auto body = Page();
	h.Frame(body);

	// A file card: dots removed, the type dialog with the first kind marked, then compression.
	TypeCardName("my.card", body);
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "\uF0C7 Memory Card Type");
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks),
		(std::vector<std::string>{"PS2 (8MB)", "PS2 (16MB)", "PS2 (32MB)", "PS2 (64MB)", "PS1 (128KB)", "Folder"}));
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false, false, false}));
	ASSERT_TRUE(h.Click("PS2 (8MB)", body));
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ChoiceTitle(), "\uF187 Use NTFS Compression?");
	h.Frame(body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("Yes - Enable NTFS compression", body));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(std::filesystem::file_size(m_cards / "mycard.ps2"), 0x840000u);
	EXPECT_EQ(Toast(body), "Memory Card 'mycard' created.");

	// The same name again: refused, the card untouched.
	TypeCardName("mycard", body);
	ASSERT_TRUE(h.Click("PS2 (64MB)", body));
	h.Frame(body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("No - Disable NTFS compression", body));
	EXPECT_EQ(Toast(body), "Failed to create the Memory Card, because another card with the name 'mycard' already exists.");
	EXPECT_EQ(std::filesystem::file_size(m_cards / "mycard.ps2"), 0x840000u);

	// A folder card asks nothing more and is named .ps2 too.
	TypeCardName("Shelf", body);
	ASSERT_TRUE(h.Click("Folder", body));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_TRUE(std::filesystem::is_directory(m_cards / "Shelf.ps2"));
	EXPECT_EQ(Toast(body), "Memory Card 'Shelf' created.");

	// A PS1 card is an .mcr file.
	TypeCardName("Retro", body);
	ASSERT_TRUE(h.Click("PS1 (128KB)", body));
	h.Frame(body);
	h.Frame(body);
	ASSERT_TRUE(h.Click("No - Disable NTFS compression", body));
	EXPECT_EQ(std::filesystem::file_size(m_cards / "Retro.mcr"), 0x20000u);

	// Dots only.
	TypeCardName("...", body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(Toast(body), "Memory card name cannot be empty.");

	// Cancelling either dialog creates nothing.
	const auto countCards = [this] {
		return std::distance(std::filesystem::directory_iterator(m_cards), std::filesystem::directory_iterator());
	};
	const auto before = countCards();
	TypeCardName("Never", body);
	Dismiss(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	TypeCardName("Never", body);
	ASSERT_TRUE(h.Click("PS2 (16MB)", body));
	Dismiss(body);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(countCards(), before);
}

TEST_F(FullscreenMemoryCardsTest, TypedNamesThatWouldLeaveTheCardFolderAreRefused)
{
	// Names as the dialogs hand them over (dots already removed) and straight from a caller.
	const char* const names[] = {"../escape", "sub/card", "back\\slash", "line\nbreak", "star*", ""};
	for (const char* name : names)
	{
		SCOPED_TRACE(name);
		h.Frame([name] { FullscreenUI::CreateMemoryCard(name, 1, 1, false); });
		const std::string toast = Toast();
		if (*name)
		{
			EXPECT_EQ(toast,
				fmt::format("Failed to create the Memory Card, because the name '{}' contains one or more invalid characters.", name));
		}
		else
		{
			EXPECT_EQ(toast, "Memory card name cannot be empty.");
		}
	}
	EXPECT_TRUE(std::filesystem::is_empty(m_cards));
	EXPECT_FALSE(std::filesystem::exists(h.TemporaryFolder() / "escape.ps2"));

	// A creation that fails (the folder is gone) reports it.
	DataFolders::MemoryCards = (h.TemporaryFolder() / "missing").string();
	h.Frame([] { FullscreenUI::CreateMemoryCard("Fine", 1, 1, false); });
	EXPECT_EQ(Toast(), "Failed to create the Memory Card, the log may contain more information.");
}
