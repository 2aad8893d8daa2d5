#pragma once

#include "core/Config/GameDatabase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MemoryInterface;
struct zip;

// Patches and cheats: compatibility patches of the game database, game patches and cheats the
// user keeps as "qorba" text files, and the built-in archive "patches.zip", all in one text
// format. The store finds and parses the texts of the running game into three group lists,
// activation picks the enabled groups, and application writes their commands into guest memory
// at the moments their place value names. Everything runs on the thread that runs the VM, but
// for the patch lists of the full-screen UI, which share only the built-in archive.
namespace Patch
{
	// When a command is applied.
	enum PatchPlace : std::uint8_t
	{
		PLACE_ONCE_ON_LOAD = 0,
		PLACE_CONTINUOUSLY = 1,
		PLACE_ONCE_ON_LOAD_AND_CONTINUOUSLY = 2,
		PLACE_ON_LOAD_AND_WHEN_ENABLED = 3,
	};

	enum PatchCpu : std::uint8_t
	{
		CPU_EE = 0,
		CPU_IOP = 1,
	};

	enum PatchType : std::uint8_t
	{
		TYPE_BYTE = 0,
		TYPE_SHORT = 1,
		TYPE_WORD = 2,
		TYPE_DOUBLE = 3,
		TYPE_EXTENDED = 4,
		TYPE_BESHORT = 5,
		TYPE_BEWORD = 6,
		TYPE_BEDOUBLE = 7,
		TYPE_BYTES = 8,
	};

	// "byte" ... "bytes"; null past the last type.
	const char* PatchTypeName(std::uint8_t type);

	// One "patch" line.
	struct PatchCommand
	{
		std::uint8_t place = 0;
		std::uint8_t cpu = 0;
		std::uint8_t type = 0;
		std::uint32_t address = 0;
		// The value; for "bytes" the number of bytes.
		std::uint64_t data = 0;
		// "bytes" only.
		std::unique_ptr<std::uint8_t[]> bytes;

		PatchCommand() = default;
		PatchCommand(PatchCommand&&) = default;
		PatchCommand& operator=(PatchCommand&&) = default;
		// Copies the byte string too.
		PatchCommand Clone() const;
	};

	// A dynamic patch rewrites code wherever its pattern matches, as that code is compiled. The game
	// database and the patch files describe them alike.
	using DynamicPatchEntry = GameDatabase::DynamicPatchEntry;
	using DynamicPatch = GameDatabase::DynamicPatch;

	// What the user enables or disables by name; the empty name is the group of the lines that
	// stand before any header. Groups are moved, never copied.
	struct PatchGroup
	{
		std::string name;
		// Width divided by height.
		std::optional<float> aspect_ratio;
		// A GS deinterlace mode (0-9, as the setting "deinterlace_mode" takes it).
		std::optional<std::uint8_t> deinterlace;
		std::vector<PatchCommand> commands;
		std::vector<DynamicPatch> dynamic_patches;

		PatchGroup() = default;
		PatchGroup(PatchGroup&&) = default;
		PatchGroup& operator=(PatchGroup&&) = default;
	};
	// No two groups of one list share a name.
	using PatchList = std::vector<PatchGroup>;

	// One entry of the patch lists the full-screen UI shows for a game.
	struct PatchInfo
	{
		std::string name;
		std::string description;
		std::string author;
		// Shared by every "patch" line of the group; none when they differ, when one is malformed
		// or when the group has a "dpatch" line.
		std::optional<std::uint8_t> place;
	};

	// The state of the extended-code interpreter for one group within one pass.
	struct ExtendedCodeState
	{
		std::int32_t skip = 0;
		std::uint32_t count = 0;
		std::uint32_t value = 0;
		// The code the next extended line continues: 0 none, 0x3040, 0x3050, 0x4000, 0x5000,
		// 0x6000, 0x6001.
		std::int32_t pending = 0;
		std::uint32_t address = 0;
		// Of a pointer write: 0 = 8 bits, 1 = 16 bits, 2 = 32 bits.
		std::uint32_t width = 0;
		bool null_pointer = false;
	};

	// --- Parsing ---

	// Parses the text into the list; returns how many groups the list grew by (commands merged
	// into its unlabelled group don't count). Malformed lines are logged and skipped.
	std::uint32_t ParsePatchLines(PatchList& list, std::string_view text);
	// Adds a closed group by the list's rules (a group without commands and dynamic patches is
	// dropped, unlabelled commands merge, the first group of a name wins). Moves from group.
	void AddPatchGroup(PatchList& list, PatchGroup& group);
	void HandlePatchCommand(PatchGroup& group, std::string_view key, std::string_view value);
	void HandleAspectRatioCommand(PatchGroup& group, std::string_view key, std::string_view value);
	void HandleInterlaceCommand(PatchGroup& group, std::string_view key, std::string_view value);
	void HandleDynamicPatchCommand(PatchGroup& group, std::string_view key, std::string_view value);

	// --- Sources and lists ---

	// Reloads the three lists when told to or when the CRC changed, then activates.
	void RefreshPatchSet(std::string_view serial, std::uint32_t crc, bool reloadFiles, bool reloadEnabledLists,
		bool verbose, bool verboseIfChanged);
	// The full paths of the qorba files of the game in the patches (or cheats) folder.
	std::vector<std::string> FindQorbaFiles(std::string_view serial, std::uint32_t crc, bool cheats, bool allCrcs);
	// True when a "patch" line stands before the first group header.
	bool HasUnlabelledLines(std::string_view text);
	// Opens "patches.zip" of the resources folder unless it is open; true when it is.
	bool OpenBuiltInArchive();
	// The entry's whole text (name looked up in any case), or none.
	std::optional<std::string> ReadArchiveFile(zip* archive, std::string_view name);
	// Parses a text into the game patch groups; name is for the message.
	void LoadQorbaText(std::string_view name, std::string_view text);
	// The patch list of a game for the UI (unsorted). unlabelledCount, when given, receives the
	// number of "patch" lines standing before any header.
	std::vector<PatchInfo> CollectPatchInfo(std::string_view serial, std::uint32_t crc, bool cheats, bool allCrcs,
		std::uint32_t* unlabelledCount);
	void ReadPatchInfo(std::vector<PatchInfo>& infos, std::uint32_t* unlabelledCount, std::string_view text);
	// Forgets every loaded and active patch (VM shutdown). The counts stay.
	void ClearAll();

	// --- Activation and application ---

	void ActivatePatches(bool reloadEnabledLists, bool verbose, bool verboseIfChanged, bool applyNewPatches);
	// Enables the groups of the list that enableList names (the unlabelled group always) and
	// returns the count. enableNow, when given and not empty, names groups whose place-3
	// commands are written at once on the CPU thread.
	std::uint32_t EnablePatches(const PatchList* list, const std::vector<std::string>& enableList,
		const std::vector<std::string>* enableNow);
	// At the game's entry point: places 0, 2 and 3.
	void ApplyPatchesOnce();
	// At every vertical sync: places 1 and 2.
	void ApplyPatchesContinuous();
	void WritePatchCommand(const PatchCommand& command, MemoryInterface& ee, MemoryInterface& iop,
		ExtendedCodeState& state);
	// One extended line on the EE.
	void StepExtendedCode(const PatchCommand& command, MemoryInterface& ee, ExtendedCodeState& state);
	// Writes the value of a finished pointer code.
	void WritePointerValue(MemoryInterface& ee, const ExtendedCodeState& state);

	std::uint32_t ActiveGameDbPatchCount();
	std::uint32_t ActiveGamePatchCount();
	std::uint32_t ActiveCheatCount();
	// The sum of the three.
	std::uint32_t ActivePatchTotal();

	// Writes the active aspect-ratio and deinterlace overrides into the configuration where the
	// user's choice leaves room for them.
	void ApplyDisplayOverrides();
	// Re-reads the aspect-ratio selection and deinterlace mode, applies the overrides and tells
	// whether any of the three changed.
	bool DisplayOverridesChanged();

	// Called by the EE recompiler before it reads the instruction at `address`: every dynamic patch
	// whose pattern words all match the code at address + offset writes its replacement words, the
	// enabled patches first, then the game database's.
	void RunDynamicPatchesOn(std::uint32_t address);

	// --- Tests ---

	struct DynamicPatchLists
	{
		std::vector<DynamicPatch> active;
		std::vector<DynamicPatch> game_db;
	};
	DynamicPatchLists& DynamicPatchListsForTest();

	struct ActiveCounts
	{
		std::uint32_t game_db = 0;
		std::uint32_t game = 0;
		std::uint32_t cheats = 0;
	};
	ActiveCounts& ActiveCountsForTest();

	// The memory the passes and the enable-now task write through instead of fresh EE and IOP
	// interfaces; nulls restore those.
	void SetMemoryForTest(MemoryInterface* ee, MemoryInterface* iop);
	// Where the enable-now task is queued instead of the CPU thread; empty restores that.
	void SetCpuThreadQueueForTest(std::function<void(std::function<void()>)> queue);
} // namespace Patch
