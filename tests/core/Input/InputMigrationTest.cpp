// Bindings stored in an older text form are written back in the current form: to the single
// settings file they came from, or to the layers of the layered settings that hold exactly the
// list that was read.

#include "InputTestFixture.h"
#include "TempDir.h"

#include "core/Config/INISettingsInterface.h"
#include "core/Config/LayeredSettingsInterface.h"

#include <filesystem>

using namespace kvex::test;

namespace
{
	using Type = InputBindingInfo::Type;
	using List = std::vector<std::string>;

	class InputMigrationTest : public InputManagerTest
	{
	protected:
		void TearDown() override
		{
			// The layer test assigns addresses of its own local stores, which are gone by the time
			// TearDown runs, so both layers are detached before the base fixture tears down.
			Host::Internal::AssignGameSettingsLayer(nullptr);
			Host::Internal::AssignInputProfileSettingsLayer(nullptr);
			InputManagerTest::TearDown();
		}

		TempDir m_dir;
	};
} // namespace

TEST_F(InputMigrationTest, APlainStoreGetsTheNewListAndIsSaved)
{
	const std::string path = m_dir.file("profile.ini");
	INISettingsInterface profile(path);
	// The chord mixes both forms: SDL-1/Button1 is already current and only XInput-0/B12 is old,
	// so the migration has to work on each part of an entry and keep the entries in order.
	const List read = {"Bad/Thing", "SDL-0/B3", "SDL-1/Button1 & XInput-0/B12"};
	profile.SetStringList("Pad1", "Cross", read);

	std::vector<float> values;
	InputManager::AddBinding(read, InputManager::InputAxisHandler([&values](InputBindingKey, float v) {
		values.push_back(v);
	}), Type::Button, profile, "Pad1", "Cross", true);

	// The invalid string stays as it was; the others take their canonical form.
	const List written = {"Bad/Thing", "SDL-0/Button3", "SDL-1/Button1 & XInput-0/Button12"};
	// A second interface on the same path reads the list back from disk, so the check fails if
	// AddBinding changed only the profile in memory.
	INISettingsInterface saved(path);
	ASSERT_TRUE(saved.LoadFromFile());
	EXPECT_EQ(saved.LookupStringList("Pad1", "Cross"), written);

	// The bindings are active all the same.
	const InputBindingKey b3 = *InputManager::ParseBindingKey("SDL-0/Button3");
	// The event uses the key of the current spelling, while the binding was added as SDL-0/B3;
	// both must parse to the same key for the handler to hear 1.0.
	InputManager::ProcessEvent(b3, 1.0f, false);
	EXPECT_EQ(values, (std::vector<float>{1.0f}));
}

TEST_F(InputMigrationTest, NothingIsWrittenWithoutAnOlderForm)
{
	// The test itself never saves the profile, so the file can appear only if AddBinding wrote it.
	// An entry that does not parse is no reason to write either.
	const std::string path = m_dir.file("untouched.ini");
	INISettingsInterface profile(path);
	InputManager::AddBinding({"SDL-0/Button3", "Bad/Thing"}, InputManager::InputButtonHandler([](std::int32_t) {}),
		Type::Button, profile, "Pad1", "Cross", true);
	EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InputMigrationTest, OnlyLayersHoldingTheListReadAreRewritten)
{
	const List read = {"SDL-0/B1", "XInput-0/Button2"};
	const List migrated = {"SDL-0/Button1", "XInput-0/Button2"};
	// This list has the same old spelling as the first entry of the list that was read, but lacks
	// the second entry. Layers are matched on the whole list, so it has to stay unmigrated.
	const List other = {"SDL-0/B1"};
	MemorySettingsInterface game, profile;
	game.SetStringList("Hotkeys", "OpenPauseMenu", read);
	profile.SetStringList("Hotkeys", "OpenPauseMenu", other);
	m_base.SetStringList("Hotkeys", "OpenPauseMenu", read);
	Host::Internal::AssignGameSettingsLayer(&game);
	Host::Internal::AssignInputProfileSettingsLayer(&profile);

	InputManager::AddBinding(read, InputManager::InputButtonHandler([](std::int32_t) {}), Type::Button,
		Host::LayeredSettings(), "Hotkeys", "OpenPauseMenu", false);
	EXPECT_EQ(game.LookupStringList("Hotkeys", "OpenPauseMenu"), migrated);
	EXPECT_EQ(m_base.LookupStringList("Hotkeys", "OpenPauseMenu"), migrated);
	EXPECT_EQ(profile.LookupStringList("Hotkeys", "OpenPauseMenu"), other);
}

TEST_F(InputMigrationTest, DeviceBindingsMigrateToTheirDeviceText)
{
	INISettingsInterface profile(m_dir.file("usb.ini"));
	// A Device binding names a whole device, so the canonical text drops the button: XInput-2/B0
	// becomes XInput-2, not XInput-2/Button0.
	InputManager::AddBinding({"XInput-2/B0"}, InputManager::InputButtonHandler([](std::int32_t) {}), Type::Device,
		profile, "USB1", "Device", true);
	EXPECT_EQ(profile.LookupStringList("USB1", "Device"), (List{"XInput-2"}));
}
