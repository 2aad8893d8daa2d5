// The 64-bit input key, its enumerations, the key helpers of the source interface and the base
// class's motor pair.

#include "InputTestFixture.h"

#include "core/Input/InputSource.h"

#include <cstdint>

using namespace kvex::test;

namespace
{
	using Type = InputBindingInfo::Type;
	using GIB = GenericInputBinding;
} // namespace

TEST(InputBindingKey, FieldsSitAtTheirBitsOfTheRawValue)
{
	// Each key starts from all zeros, so the raw value in a row comes from one field alone.
	const auto with = [](auto set) {
		InputBindingKey key = {};
		set(key);
		return key;
	};
	// Each field is filled to its maximum, which shows both its position and its width.
	// source_index is 8 bits from bit 4, so 0xFF becomes 0xFF0; modifier is 2 bits from bit 15, so
	// 3 becomes 0x18000. invert and needs_migration follow at bits 17 and 18, and data fills the
	// upper 32 bits.
	const struct
	{
		const char* field;
		InputBindingKey key;
		std::uint64_t bits;
	} cases[] = {
		{"source_type", with([](InputBindingKey& k) { k.source_type = 0xF; }), 0xF},
		{"source_index", with([](InputBindingKey& k) { k.source_index = 0xFF; }), 0xFF0},
		{"source_subtype", with([](InputBindingKey& k) { k.source_subtype = 7; }), 0x7000},
		{"modifier", with([](InputBindingKey& k) { k.modifier = 3; }), 0x18000},
		{"invert", with([](InputBindingKey& k) { k.invert = 1; }), 0x20000},
		{"needs_migration", with([](InputBindingKey& k) { k.needs_migration = 1; }), 0x40000},
		{"data", with([](InputBindingKey& k) { k.data = 0xFFFFFFFFu; }), 0xFFFFFFFF00000000ull},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.field);
		EXPECT_EQ(c.key.bits, c.bits);
	}

	InputBindingKey zero = {};
	EXPECT_EQ(zero.bits, 0u);
	// The other direction: the lowest hex digit, 3, is the type, the next two, 0x12, are the
	// index, and 0x2A in the upper half is 42.
	zero.bits = 0x0000002A00000123ull;
	EXPECT_EQ(zero.source_type, 3u);
	EXPECT_EQ(zero.source_index, 0x12u);
	EXPECT_EQ(zero.data, 42u);
}

TEST(InputBindingKey, TheMaskedKeyClearsBits15To18Only)
{
	InputBindingKey all = {};
	all.bits = ~0ull;
	// The cleared bits are those of modifier, invert and needs_migration, together 0x78000.
	EXPECT_EQ(all.MaskDirection().bits, 0xFFFFFFFFFFF87FFFull);

	InputBindingKey positive = {};
	positive.source_type = 1;
	positive.source_subtype = 1;
	InputBindingKey negative = positive;
	negative.modifier = 1;
	negative.invert = 1;
	negative.needs_migration = 1;
	// Equality covers the direction bits too, so the two halves of one axis differ as keys and
	// match only once both are masked.
	EXPECT_FALSE(positive == negative);
	EXPECT_TRUE(positive.MaskDirection() == negative.MaskDirection());
	EXPECT_EQ(negative.MaskDirection().bits, positive.bits);
}

TEST(InputBindingKey, EnumerationsCarryTheirNumbers)
{
	EXPECT_EQ(static_cast<int>(GIB::R2), 25);
	EXPECT_EQ(static_cast<int>(GIB::SmallMotor), 26);
	EXPECT_EQ(static_cast<int>(GIB::LargeMotor), 27);
	EXPECT_EQ(static_cast<int>(GIB::DPadLeft), 3);
	EXPECT_EQ(static_cast<int>(GIB::DPadDown), 4);
	EXPECT_EQ(static_cast<int>(Type::Pointer), 5);
	EXPECT_EQ(static_cast<int>(Type::Keyboard), 6);
	EXPECT_EQ(static_cast<int>(Type::Device), 7);
	EXPECT_EQ(static_cast<int>(Type::Macro), 8);
	EXPECT_EQ(static_cast<int>(InputLayout::Nintendo), 3);

	// Rows written before the generic mapping existed have none.
	const InputBindingInfo row = {"Cross", "Cross", nullptr, Type::Button, 2};
	// The row gives five values, so generic_mapping takes its default.
	EXPECT_EQ(row.generic_mapping, GIB::Unknown);
}

TEST(InputBindingKey, SourceTypesHaveTheirSettingsKeysAndDefaults)
{
	// The pointer's settings key is Mouse, although its binding texts begin with Pointer.
	const struct
	{
		InputSourceType type;
		const char* key;
		bool enabled;
	} cases[] = {
		{InputSourceType::Keyboard, "Keyboard", true},
		{InputSourceType::Pointer, "Mouse", true},
		{InputSourceType::SDL, "SDL", true},
		{InputSourceType::DInput, "DInput", false},
		{InputSourceType::XInput, "XInput", false},
	};
	for (const auto& c : cases)
	{
		EXPECT_STREQ(InputManager::SourceTypeKey(c.type), c.key);
		EXPECT_EQ(InputManager::SourceEnabledByDefault(c.type), c.enabled) << c.key;
	}
	// Count is not a source: its key is null, so a caller has to check before using the text.
	EXPECT_EQ(InputManager::SourceTypeKey(InputSourceType::Count), nullptr);
	EXPECT_FALSE(InputManager::SourceEnabledByDefault(InputSourceType::Count));
}

TEST(InputSourceKeys, HelpersCutTypeAndIndexToTheirFields)
{
	// Hat and direction are folded into one number: hat 1 with 4 directions per hat and direction
	// 2 gives 1 * 4 + 2 = 6.
	const InputBindingKey hat = InputSource::MakeHatKey(InputSourceType::SDL, 1, 1, 2, 4);
	EXPECT_EQ(hat.data, 6u);
	EXPECT_EQ(hat.source_subtype, static_cast<std::uint32_t>(InputSubclass::Hat));

	const InputBindingKey axis = InputSource::MakeAxisKey(InputSourceType::XInput, 300, 5);
	// The index field keeps 8 bits, so 300 becomes 300 - 256 = 44.
	EXPECT_EQ(axis.source_index, 44u);
	EXPECT_EQ(axis.source_type, 4u);
	EXPECT_EQ(axis.source_subtype, static_cast<std::uint32_t>(InputSubclass::Axis));
	EXPECT_EQ(axis.data, 5u);

	// Only the low 4 bits of the type are kept; nothing spills into the index.
	const InputBindingKey wide = InputSource::MakeButtonKey(static_cast<InputSourceType>(0x12), 3, 9);
	EXPECT_EQ(wide.source_type, 2u);
	EXPECT_EQ(wide.source_index, 3u);

	const InputBindingKey motor = InputSource::MakeMotorKey(InputSourceType::DInput, 2, 1);
	EXPECT_EQ(motor.source_subtype, static_cast<std::uint32_t>(InputSubclass::Motor));
	// These bits take part in comparing keys, so a helper must leave them at zero or its key would
	// not match a parsed one.
	EXPECT_EQ(motor.modifier | motor.invert | motor.needs_migration | motor.unused, 0u);
}

TEST_F(InputManagerTest, TheBaseMotorPairTreatsAZeroKeyAsNoMotor)
{
	// Index and motor number are both 0 here, yet the key is not zero: type 2 and subtype 3 give
	// 0x3002. That is what lets an all-zero key stand for no motor.
	const InputBindingKey large = InputSource::MakeMotorKey(InputSourceType::SDL, 0, 0);
	const InputBindingKey small = InputSource::MakeMotorKey(InputSourceType::SDL, 0, 1);
	const InputBindingKey none = {};

	// The strength for the absent large motor is dropped, and the small one still gets its own
	// value.
	m_sdl.SetMotorPair(none, small, 0.75f, 0.25f);
	EXPECT_EQ(m_sdl.Calls(), (std::vector<std::string>{"SetMotor SDL-0/SmallMotor 0.25"}));
	m_sdl.ClearCalls();
	m_sdl.SetMotorPair(none, none, 1.0f, 1.0f);
	EXPECT_TRUE(m_sdl.Calls().empty());
	// With both keys present each motor gets its own call, the large one first.
	m_sdl.SetMotorPair(large, small, 0.5f, 1.0f);
	EXPECT_EQ(m_sdl.Calls(), (std::vector<std::string>{"SetMotor SDL-0/LargeMotor 0.5", "SetMotor SDL-0/SmallMotor 1"}));
}

TEST_F(InputManagerTest, IgnoreInversionIsReadFromTheBaseLayerOnly)
{
	EXPECT_FALSE(InputSource::IgnoreInversionEnabled());
	MemorySettingsInterface game;
	game.SetBoolValue("InputSources", "IgnoreInversion", true);
	// With the setting on in the game layer alone the answer has to stay false. The layer is
	// passed by pointer, so it is detached at the end, before game goes out of scope.
	Host::Internal::AssignGameSettingsLayer(&game);
	EXPECT_FALSE(InputSource::IgnoreInversionEnabled());
	m_base.SetBoolValue("InputSources", "IgnoreInversion", true);
	EXPECT_TRUE(InputSource::IgnoreInversionEnabled());
	Host::Internal::AssignGameSettingsLayer(nullptr);
}
