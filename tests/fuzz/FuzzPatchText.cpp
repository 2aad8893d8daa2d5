// Patch and cheat files are outside input: any text through the parser, the unlabelled-line scan
// and the UI's list reader, then every parsed command written through a counting memory with the
// extended-code interpreter, as one pass would. Besides running clean under the sanitizers, the
// lists must keep the promises application relies on.
#include "CountingMemory.h"

#include "core/VMManager/Patch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_patch_text: broken promise: %s\n", what);
			std::abort();
		}
	}

	// A copy code may ask for up to all of EE RAM per line, which is correct and slow: the fuzz
	// keeps copies short so that every input runs fast.
	constexpr std::uint64_t kMaxFuzzCopy = 0x1000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);

	Patch::PatchList list;
	const std::uint32_t added = Patch::ParsePatchLines(list, text);
	Require(added == list.size(), "a fresh list grows by the groups reported");
	Patch::PatchList again;
	Require(Patch::ParsePatchLines(again, text) == added, "parsing is deterministic");

	std::set<std::string> names;
	for (const Patch::PatchGroup& group : list)
	{
		Require(names.insert(group.name).second, "no two groups of a list share a name");
		Require(!group.commands.empty() || !group.dynamic_patches.empty(), "every group has a command or a dynamic patch");
		if (group.aspect_ratio)
			Require(*group.aspect_ratio > 0.0f, "an aspect ratio is positive");
		if (group.deinterlace)
			Require(*group.deinterlace <= 9, "a deinterlace mode is a GS mode");
		for (const Patch::PatchCommand& command : group.commands)
		{
			Require(command.place <= 3 && command.cpu <= 1 && Patch::PatchTypeName(command.type), "fields are in range");
			Require((command.type == Patch::TYPE_BYTES) == (command.bytes != nullptr), "only bytes commands own bytes");
			if (command.bytes)
				Require(command.data > 0, "a byte string is not empty");
		}
	}

	(void)Patch::HasUnlabelledLines(text);
	std::vector<Patch::PatchInfo> infos;
	std::uint32_t unlabelled = 0;
	Patch::ReadPatchInfo(infos, &unlabelled, text);
	std::set<std::string> infoNames;
	for (const Patch::PatchInfo& info : infos)
	{
		Require(!info.name.empty() && infoNames.insert(info.name).second, "list entries are named once");
		if (info.place)
			Require(*info.place <= 3, "a listed place is a place");
	}

	kvex::test::CountingMemory ee;
	kvex::test::CountingMemory iop;
	for (const Patch::PatchGroup& group : list)
	{
		Patch::ExtendedCodeState state;
		for (const Patch::PatchCommand& command : group.commands)
		{
			if (command.type == Patch::TYPE_EXTENDED && (command.address >> 28) == 5 && command.data > kMaxFuzzCopy)
			{
				Patch::PatchCommand shorter = command.Clone();
				shorter.data = kMaxFuzzCopy;
				Patch::WritePatchCommand(shorter, ee, iop, state);
				continue;
			}
			Patch::WritePatchCommand(command, ee, iop, state);
		}
	}
	return 0;
}
