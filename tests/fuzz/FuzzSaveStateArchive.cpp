// State archives as a user's disk delivers them, loaded into a machine of real memory blocks and
// fake devices. The input either is the file, or edits one of two valid states made at start
// (deflate and Zstandard entries), so that the mutations reach past the zip library's own checks
// into the entries, their sizes and CRCs, the internal structures and the screenshot.
//
// Input: byte 0 picks the form: 0 and 1 patch the deflate or the Zstandard state with groups of a
// little-endian u32 offset and an XOR byte; 2 cuts the Zstandard state at the first group's
// offset and patches with the rest; 3 takes the rest of the input as the file.
//
// Promises: a load that fails says why, and one refused before anything was read leaves every
// memory block as it was.

#include "SaveStateMachine.h"

#include "common/Error.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_save_state_archive: broken promise: %s\n", what);
			std::abort();
		}
	}

	struct Fixture
	{
		kvex::test::SaveStateMachine& machine = kvex::test::SaveStateMachine::Shared();
		std::filesystem::path folder;
		Bytes deflated;
		Bytes zstd;
		// The machine's digests as the last refused load left it, checked then; none after a load
		// that read the state, which changes the machine. Nothing else between two loads writes
		// what they cover, so a run of refused loads hashes the machine once per load, not twice.
		std::optional<std::map<std::string, std::uint64_t>> unchanged;

		Fixture()
		{
			Require(machine.ready(), "the host memory is reserved");
			std::string pattern = kvex::fuzz::ScratchName("fuzz_save_state_archive.XXXXXX");
			Require(mkdtemp(pattern.data()) != nullptr, "a temporary folder is made");
			folder = pattern;
			machine.Fill(1);
			deflated = Make({1, 0});
			zstd = Make({2, 1});
		}
		~Fixture() { std::filesystem::remove_all(folder); }

		Bytes Make(SaveStateCompression compression)
		{
			Error error;
			auto entries = SaveState_BuildArchiveEntries(&error);
			Require(entries != nullptr, "the machine freezes");
			const std::string path = (folder / "made.kst").string();
			Require(SaveState_WriteZip(std::move(entries), SaveState_CaptureScreenshot(), path, compression, &error),
				"the state is written");
			std::ifstream file(path, std::ios::binary);
			return Bytes(std::istreambuf_iterator<char>(file), {});
		}
	};

	void Patch(Bytes& bytes, const std::uint8_t* data, std::size_t size)
	{
		for (std::size_t at = 0; at + 5 <= size && !bytes.empty(); at += 5)
		{
			std::uint32_t offset;
			std::memcpy(&offset, data + at, 4);
			bytes[offset % bytes.size()] ^= data[at + 4];
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static Fixture fixture;
	if (size < 1)
		return 0;
	fixture.machine.ClearRecordsAndFakes();

	Bytes file;
	const std::uint8_t form = data[0] % 4;
	if (form == 3)
		file.assign(data + 1, data + size);
	else
	{
		file = form == 0 ? fixture.deflated : fixture.zstd;
		const std::uint8_t* edits = data + 1;
		std::size_t editSize = size - 1;
		if (form == 2 && editSize >= 4)
		{
			std::uint32_t cut;
			std::memcpy(&cut, edits, 4);
			file.resize(cut % (file.size() + 1));
			edits += 4;
			editSize -= 4;
		}
		Patch(file, edits, editSize);
	}
	const std::string path = (fixture.folder / "input.kst").string();
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
	}

	const auto before = fixture.unchanged ? std::move(*fixture.unchanged) : fixture.machine.Digests();
	fixture.unchanged.reset();
	Error error;
	if (!SaveState_ReadZip(path, &error))
	{
		const std::string& message = error.GetDescription();
		Require(!message.empty(), "a failed load says why");
		const bool reset = message.rfind("Save state corruption in ", 0) == 0;
		if (!reset)
		{
			auto after = fixture.machine.Digests();
			Require(after == before, "a load refused before reading leaves the machine alone");
			fixture.unchanged = std::move(after);
		}
	}

	std::uint32_t width = 0, height = 0;
	std::vector<std::uint32_t> pixels;
	if (SaveState_ExtractScreenshot(path, &width, &height, &pixels))
		Require(width > 0 && height > 0 && pixels.size() == static_cast<std::size_t>(width) * height,
			"a screenshot has the size it says");
	return 0;
}
