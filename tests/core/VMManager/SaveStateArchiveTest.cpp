// The state archive: written at every compression type and ratio and read back by a zip reader
// of the tests' own, loaded into a scrambled machine, refused when incomplete or damaged (with the
// machine untouched or reset), written by a worker, and its screenshot.

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Analysis/SymbolImporter.h"
#include "core/EE/R5900.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "common/Error.h"
#include "common/Image.h"

#include "LogCapture.h"
#include "SaveStateMachine.h"
#include "TempDir.h"
#include "ZipInspector.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kvex::test
{
	namespace
	{
		using Bytes = std::vector<std::uint8_t>;

		// Compared whole against the names read from a save, so a missing, extra or moved entry
		// fails. Tests adjust a copy: they append Screenshot.png when a snapshot is taken and
		// erase USB.bin when the device is absent.
		const std::vector<std::string> kEntryOrder = {"OLVIX Savestate Version.id", "OLVIX Internal Structures.dat",
			"eeMemory.bin", "iopMemory.bin", "eeHwRegs.bin", "iopHwRegs.bin", "Scratchpad.bin", "vu0Memory.bin",
			"vu1Memory.bin", "vu0MicroMem.bin", "vu1MicroMem.bin", "SPU2.bin", "USB.bin", "PAD.bin", "GS.bin"};

		// Writes the machine's state as a save of the given compression would.
		bool Save(const std::string& path, SaveStateCompression compression, std::string* error = nullptr)
		{
			// One Error serves both steps, so the caller gets the text of whichever failed. A
			// failure to build the entries returns before the zip step, so no file is written
			// then.
			Error e;
			auto entries = SaveState_BuildArchiveEntries(&e);
			if (!entries)
			{
				if (error)
					*error = e.GetDescription();
				return false;
			}
			// The entries are moved into the writer and cannot be used afterwards. The call runs
			// on the test's own thread, so the result is known when Save returns.
			const bool ok = SaveState_WriteZip(std::move(entries), SaveState_CaptureScreenshot(), path, compression, &e);
			if (!ok && error)
				*error = e.GetDescription();
			return ok;
		}

		// Returns an empty string for success and the error's description otherwise, so one
		// comparison checks both the outcome and the exact wording.
		std::string Load(const std::string& path)
		{
			Error error;
			return SaveState_ReadZip(path, &error) ? std::string() : error.GetDescription();
		}

		std::uint64_t Digest(const Bytes& bytes)
		{
			return SaveStateMachine::Digest(bytes);
		}

		// Counts recorded neighbour calls by exact name. The record builds up, so tests clear it
		// just before the load whose calls they want to count.
		std::size_t Count(std::string_view name)
		{
			const auto names = VMNeighbourCalls.Names();
			return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
		}

		// The zip library's default method, which stores what deflate cannot shrink.
		constexpr std::uint16_t kLibraryDefault = 0xFFFF;

		// A compression setting and what the zip headers must show for it. The method is the zip
		// format's own number: 0 stored, 8 deflate, 93 Zstandard. kLibraryDefault instead accepts
		// either 0 or 8.
		struct CompressionCase
		{
			SaveStateCompression compression;
			std::uint16_t method;
			// Every entry decompressed and compared (slow through the zstd tool: once a method).
			bool allData;
			// Bits 1-2 of a deflate entry's flags, which say how hard it was compressed (-1: any).
			std::int32_t deflateLevelBits = -1;
		};

		// Turns the type and ratio into a test name, since gtest wants unique names made of
		// letters, digits and underscores. {2, 9} becomes Type2Ratio9, so two rows with the same
		// pair would clash.
		std::string CaseName(const testing::TestParamInfo<CompressionCase>& info)
		{
			return "Type" + std::to_string(info.param.compression.type) + "Ratio" + std::to_string(info.param.compression.ratio);
		}

		// The inner pair is type and ratio. Type 0 must store, 1 deflate and 2 use Zstandard,
		// while 5 falls to the library's default. For deflate, ratio 0 must be flagged fast (2),
		// ratios 1 and 2 normal (0) and ratio 3 maximum (1); the row for ratio 7 leaves the flags
		// unchecked. One row for each of the three methods decompresses everything.
		const CompressionCase kCompressionCases[] = {
			{{0, 1}, 0, true},
			{{1, 0}, 8, false, 2},
			{{1, 1}, 8, true, 0},
			{{1, 2}, 8, false, 0},
			{{1, 3}, 8, false, 1},
			{{1, 7}, 8, false},
			{{2, 0}, 93, false},
			{{2, 1}, 93, true},
			{{2, 2}, 93, false},
			{{2, 3}, 93, false},
			{{2, 9}, 93, false},
			{{5, 1}, kLibraryDefault, false},
		};

		// One case a test, so that they run side by side.
		class SaveStateRoundTrip : public testing::TestWithParam<CompressionCase>
		{
		};

		TEST_P(SaveStateRoundTrip, ThroughTheFormatAndIntoAScrambledMachine)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			const CompressionCase& c = GetParam();
			// Gives each row its own contents, as the ratios used stay below 16: {1, 7} gives 100
			// + 16 + 7 = 123 and {2, 9} gives 141.
			const std::uint32_t seed = 100u + c.compression.type * 16u + c.compression.ratio;
			machine.Fill(seed);
			// Taken before the save, these digests are the reference twice: for the entries'
			// decompressed bytes and for the machine after the load.
			const auto before = machine.Digests();
			const std::string path = dir.file("state.kst");
			std::string error;
			ASSERT_TRUE(Save(path, c.compression, &error)) << error;

			ZipInspector zip;
			ASSERT_TRUE(zip.Open(path, &error)) << error;
			std::vector<std::string> expected = kEntryOrder;
			expected.push_back("Screenshot.png");
			EXPECT_EQ(zip.names(), expected);
			for (const ZipInspectorEntry& entry : zip.entries())
			{
				SCOPED_TRACE(entry.name);
				EXPECT_TRUE(entry.localHeaderMatches);
				EXPECT_GT(entry.size, 0u);
				// These two entries must be stored whatever compression was asked for, so they are
				// left out of the method check for the other entries.
				const bool stored = entry.name == "OLVIX Savestate Version.id" || entry.name == "Screenshot.png";
				if (c.method == kLibraryDefault && !stored)
				{
					// The library stores data that deflate cannot shrink, so which of the two
					// methods an entry gets depends on its contents.
					EXPECT_TRUE(entry.method == 0 || entry.method == 8) << entry.method;
				}
				else
				{
					EXPECT_EQ(entry.method, stored ? 0 : c.method);
				}
				if (entry.method == 93)
				{
					// The zip format writes the version needed to extract as ten times the number,
					// so 63 means 6.3, the level that goes with Zstandard entries.
					EXPECT_EQ(entry.versionNeeded, 63);
				}
				if (entry.method == 8 && c.deflateLevelBits >= 0)
				{
					// Drops bit 0 and keeps bits 1 and 2 of the flags: flags of 4 give 2, which is
					// what the row for ratio 0 expects.
					EXPECT_EQ((entry.flags >> 1) & 3, c.deflateLevelBits);
				}
				// The header checks above cover every entry in every row. Decompression is limited
				// to eeMemory.bin unless the row asks for all the data.
				if (!c.allData && entry.name != "eeMemory.bin")
					continue;
				const auto data = zip.Data(entry);
				ASSERT_TRUE(data.has_value());
				// Entries without a digest on the machine's side are just checked to decompress.
				if (before.contains(entry.name))
				{
					EXPECT_EQ(Digest(*data), before.at(entry.name));
				}
			}
			// The 36 bytes are a four-byte version word followed by 32 bytes of text. The word is
			// little-endian, so byte 3 is its highest: bytes 3 and 2 must read 0x9A59 and byte 0
			// must be zero. Byte 1 is left open.
			const auto version = zip.Data(*zip.Find("OLVIX Savestate Version.id"));
			ASSERT_EQ(version->size(), 36u);
			EXPECT_EQ(version->at(0), 0x00);
			EXPECT_EQ(version->at(3), 0x9A);
			EXPECT_EQ(version->at(2), 0x59);

			// A different seed scrambles the machine, and the next check proves that it did.
			// Without that, a load that changed nothing could pass.
			machine.Fill(seed + 1000);
			ASSERT_NE(machine.Digests(), before);
			ASSERT_EQ(Load(path), "");
			EXPECT_TRUE(machine.Digests() == before);
		}

		INSTANTIATE_TEST_SUITE_P(EveryTypeAndRatio, SaveStateRoundTrip, testing::ValuesIn(kCompressionCases), CaseName);

		TEST(SaveStateArchive, OptionalEntriesStayOutWhenTheirDeviceHasNothingAndLoadWithout)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(7);
			// Without a USB device the save must leave out USB.bin, and the failed snapshot must
			// leave out Screenshot.png. Neither may make the save fail.
			machine.usbPresent = false;
			machine.snapshotFails = true;
			const std::string path = dir.file("state.kst");
			ASSERT_TRUE(Save(path, {2, 0}));
			ZipInspector zip;
			std::string error;
			ASSERT_TRUE(zip.Open(path, &error));
			std::vector<std::string> expected = kEntryOrder;
			// The screenshot is absent from kEntryOrder to begin with, so USB.bin is the one name
			// to take out here.
			expected.erase(std::find(expected.begin(), expected.end(), "USB.bin"));
			// No achievements client, no USB state, a failed snapshot: still a state.
			EXPECT_EQ(zip.names(), expected);

			const auto before = machine.Digests();
			machine.Fill(8);
			ASSERT_EQ(Load(path), "");
			EXPECT_TRUE(machine.Digests() == before);
			// With no USB.bin to load, the device is reset instead, and just once.
			EXPECT_EQ(machine.usbResets, 1u);

			// With a client, its blob goes in and comes back.
			machine.achievementsActive = true;
			machine.achievements = {1, 2, 3, 4, 5};
			// Saves over the same path, so the archive opened next must be the new one. The
			// achievements entry is expected last.
			ASSERT_TRUE(Save(path, {2, 0}));
			ASSERT_TRUE(zip.Open(path, &error));
			EXPECT_EQ(zip.names().back(), "Achievements.bin");
			// Emptied so that the five bytes checked below can come from nowhere but the archive.
			machine.achievements.clear();
			ASSERT_EQ(Load(path), "");
			EXPECT_TRUE(machine.achievementsRestored);
			EXPECT_EQ(machine.achievements, (Bytes{1, 2, 3, 4, 5}));
		}

		// Rewrites an archive without one entry, or with one entry's bytes replaced.
		void RewriteEntry(const std::string& path, const char* name, const Bytes* replacement)
		{
			int code = 0;
			// Opens the existing file without creating one. A failed ASSERT in this helper returns
			// from the helper alone: the test is marked as failed but goes on.
			zip_t* archive = zip_open(path.c_str(), 0, &code);
			ASSERT_NE(archive, nullptr);
			const zip_int64_t index = zip_name_locate(archive, name, 0);
			ASSERT_GE(index, 0);
			// A null replacement deletes the entry. A pointer to an empty vector is different: the
			// entry stays, with a length of zero.
			if (!replacement)
			{
				ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(index)), 0);
			}
			else
			{
				// The last argument of 0 leaves ownership of the bytes with the caller. The
				// library reads them when the archive is closed, so the vector must live until
				// then, which it does here.
				zip_source_t* source = zip_source_buffer(archive, replacement->data(), replacement->size(), 0);
				ASSERT_EQ(zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0), 0);
				zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
			}
			// libzip writes the changes at this point and works out the entry's sizes and CRC
			// afresh. The result is a well-formed zip whose contents alone are wrong, so a load
			// that refuses it does so for what the entry holds.
			ASSERT_EQ(zip_close(archive), 0);
		}

		TEST(SaveStateArchive, IncompleteArchivesLeaveTheMachineAsItWas)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(11);
			const std::string good = dir.file("good.kst");
			ASSERT_TRUE(Save(good, {1, 0}));
			// The machine now differs from the archive, so any part of it that a refused load
			// overwrote would show in the digests.
			machine.Fill(12);
			const auto before = machine.Digests();

			for (const char* missing : {"PAD.bin", "OLVIX Internal Structures.dat", "eeMemory.bin", "GS.bin"})
			{
				SCOPED_TRACE(missing);
				const std::string path = dir.file("missing.kst");
				// RewriteEntry changes the file in place, so each round starts again from the good
				// archive and lacks exactly one entry.
				std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
				RewriteEntry(path, missing, nullptr);
				VMNeighbourCalls.Clear();
				// The same message serves any missing required entry. With no reset and unchanged
				// digests, the absence must have been noticed before the load touched the machine.
				EXPECT_EQ(Load(path), "Some required components were not found or are incomplete.");
				EXPECT_TRUE(machine.Digests() == before);
				EXPECT_EQ(Count("VMManager::PerformReset"), 0u);
			}

			// A version of another build: its own text names it, cut at 32 bytes.
			const std::string path = dir.file("version.kst");
			std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
			// The word replaces the first four bytes and leaves 32 of 'x' with no terminator, so
			// the reader has to stop by length. 0x9A580000 differs from the expected 0x9A59 in its
			// upper half, which makes it another version.
			Bytes version(36, 'x');
			const std::uint32_t word = 0x9A580000;
			std::memcpy(version.data(), &word, 4);
			RewriteEntry(path, "OLVIX Savestate Version.id", &version);
			const std::string message = Load(path);
			EXPECT_NE(message.find("This save state was created with OLVIX version " + std::string(32, 'x') + "."),
				std::string::npos)
				<< message;
			EXPECT_TRUE(machine.Digests() == before);

			// Works on the same file, which now loses the entry altogether. That gives a message
			// of its own rather than the one for required components.
			RewriteEntry(path, "OLVIX Savestate Version.id", nullptr);
			EXPECT_EQ(Load(path), "Savestate file does not contain version indicator.");

			EXPECT_EQ(Load(dir.file("absent.kst")), "Savestate file does not exist.");
			const std::string notZip = dir.file("text.kst");
			ASSERT_TRUE(WriteBytesToFile(notZip, Bytes(100, 'a')));
			// rfind from position 0 is a prefix test. The text after the prefix is left open.
			EXPECT_EQ(Load(notZip).rfind("Savestate zip error: ", 0), 0u) << Load(notZip);
		}

		// These entries are present, so the load goes ahead and finds the damage when it reads
		// them. By then the machine may be partly overwritten, so it must be reset, unlike after a
		// refusal by the earlier checks.
		TEST(SaveStateArchive, DamageAfterTheChecksResetsTheMachineOnce)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(21);
			const std::string good = dir.file("good.kst");
			ASSERT_TRUE(Save(good, {0, 0}));

			struct Damage
			{
				const char* entry;
				Bytes bytes;
				const char* message;
			};
			// The block starts with the four letters BIOX and is zero after them. It is rewritten
			// with a correct CRC, so the refusal has to come from reading the contents.
			Bytes internals(200, 0);
			std::memcpy(internals.data(), "BIOX", 4);
			// Covers wrong contents, an empty entry and entries cut to 100 and 3 bytes. Wrong and
			// empty internals share one message; the device entries are named in theirs.
			const Damage cases[] = {
				{"OLVIX Internal Structures.dat", internals, "Save state corruption in internal structures."},
				{"OLVIX Internal Structures.dat", {}, "Save state corruption in internal structures."},
				{"GS.bin", Bytes(100, 1), "Save state corruption in GS.bin."},
				{"PAD.bin", Bytes(3, 0), "Save state corruption in PAD.bin."},
			};
			for (const Damage& damage : cases)
			{
				SCOPED_TRACE(damage.entry);
				const std::string path = dir.file("damaged.kst");
				std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
				RewriteEntry(path, damage.entry, &damage.bytes);
				VMNeighbourCalls.Clear();
				EXPECT_EQ(Load(path), damage.message);
				// Exactly one reset, so neither a missed nor a repeated one passes.
				EXPECT_EQ(Count("VMManager::PerformReset"), 1u);
				// EECache_Reset opens the steps that follow a good load, as the TLB test below
				// shows. A count of zero proves that a failed load stops before them.
				EXPECT_EQ(Count("EECache_Reset"), 0u);
			}
		}

		TEST(SaveStateArchive, AShortMemoryEntryLoadsWhatItHasAndKeepsTheRest)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(31);
			const std::string path = dir.file("short.kst");
			ASSERT_TRUE(Save(path, {2, 0}));
			const Bytes saved = machine.Blocks().at("eeMemory.bin");
			// Keeps the first 0x30000 bytes (192 KiB) of the 0x2000000 (32 MiB) that the machine
			// holds.
			const Bytes head(saved.begin(), saved.begin() + 0x30000);
			RewriteEntry(path, "eeMemory.bin", &head);

			machine.Fill(32);
			// A copy of the second fill, needed to tell bytes the load left alone from bytes it
			// cleared.
			const Bytes scrambled = machine.Blocks().at("eeMemory.bin");
			LogCapture log;
			// A short memory entry is a success with a logged warning, whereas a short device
			// entry is corruption. The log capture starts before the load so that it hears the
			// warning.
			ASSERT_EQ(Load(path), "");
			EXPECT_TRUE(log.contains("'eeMemory.bin' is incomplete (expected 0x2000000 bytes, loading only 0x30000 bytes)"))
				<< log.text();
			const Bytes now = machine.Blocks().at("eeMemory.bin");
			EXPECT_TRUE(std::equal(head.begin(), head.end(), now.begin()));
			// Everything from 0x30000 on must still be the scrambled contents: not zeroed, and not
			// from the saved state.
			EXPECT_TRUE(std::equal(now.begin() + 0x30000, now.end(), scrambled.begin() + 0x30000));
		}

		TEST(SaveStateArchive, ALoadRemapsOnlyTheChangedTlbEntriesThenRunsThePostLoadSteps)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(41);
			const std::string path = dir.file("tlb.kst");
			ASSERT_TRUE(Save(path, {0, 0}));
			// Changed after the save, so that entries 5 and 17 differ from the archive. The
			// exclusive or flips a bit, so this entry differs whatever the fill put there.
			tlb[5].EntryHi ^= 0x2000;
			tlb[17].PageMask = 0x6000;
			// Turns on the fix that adds GoemonPreloadTlb to the steps. The config is global, so
			// it is turned off again right after the load.
			CurrentConfig.Gamefixes.GoemonTlbHack = true;
			VMNeighbourCalls.Clear();
			ASSERT_EQ(Load(path), "");
			CurrentConfig.Gamefixes.GoemonTlbHack = false;
			// The order matters: the caches are reset first, then each changed entry loses its old
			// mapping before the new one is applied, and the remaining steps follow. One remove
			// and one apply for each of the two entries means the others were left alone.
			const std::vector<std::string_view> expected = {"EECache_Reset", "RemoveTlbEntryMapping", "ApplyTlbEntryMapping",
				"RemoveTlbEntryMapping", "ApplyTlbEntryMapping", "GoemonPreloadTlb", "Breakpoints::SetSkipFirst",
				"UpdateVSyncRate"};
			std::vector<std::string_view> names = VMNeighbourCalls.Names();
			// Drops calls this test does not order. The search for "Tlb" keeps the remove, apply
			// and Goemon calls together; the other three names are matched in full.
			std::erase_if(names, [](std::string_view name) {
				return name != "EECache_Reset" && name.find("Tlb") == std::string_view::npos &&
					   name != "Breakpoints::SetSkipFirst" && name != "UpdateVSyncRate";
			});
			EXPECT_EQ(names, expected);
			std::vector<std::uint32_t> remapped;
			for (const IopNeighbourCall& call : VMNeighbourCalls.calls)
			{
				// The first argument is the index of the TLB entry, so this shows which two were
				// remapped and that they came in rising order.
				if (call.name == "ApplyTlbEntryMapping")
					remapped.push_back(call.args[0]);
			}
			EXPECT_EQ(remapped, (std::vector<std::uint32_t>{5, 17}));
		}

		// A state taken after the game reached its entry point has the program in memory: the load
		// tells the symbol importer, whose memory scan waits for it. One taken before does not.
		TEST(SaveStateArchive, ALoadPastTheEntryPointTellsTheSymbolImporterTheProgramIsInMemory)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			for (const bool reached : {true, false})
			{
				SCOPED_TRACE(reached ? "entry point reached" : "still booting");
				machine.Fill(43);
				// The last argument says whether the entry point was reached. It has to be set
				// before the save, as the state carries it.
				VMManager::RestoreActiveElf(0x1234ABCD, "cdrom0:\\SLUS_219.64;1", reached);
				const std::string path = dir.file(reached ? "started.kst" : "booting.kst");
				ASSERT_TRUE(Save(path, {0, 0}));
				// Stopping the worker and checking the flag puts the importer in a known state, so
				// a true value after the load can only have come from the load.
				R5900SymbolImporter.StopWorker();
				ASSERT_FALSE(R5900SymbolImporter.IsElfInMemory());
				ASSERT_EQ(Load(path), "");
				EXPECT_EQ(VMManager::HasGameElfStarted(), reached);
				EXPECT_EQ(R5900SymbolImporter.IsElfInMemory(), reached);
			}
			// The active program is global state, so it is cleared for the tests that follow.
			VMManager::RestoreActiveElf(0, {}, false);
		}

		// Patches a field of both headers of an entry (offsets in the local header; the central
		// directory's are 4 further on).
		void PatchHeaders(const std::string& path, const char* name, std::size_t localField, std::uint32_t value)
		{
			ZipInspector zip;
			std::string error;
			ASSERT_TRUE(zip.Open(path, &error));
			Bytes file = ReadBytesOfFile(path);
			const ZipInspectorEntry* entry = zip.Find(name);
			ASSERT_NE(entry, nullptr);
			// Overwrites four bytes in place, so the file keeps its length and every recorded
			// offset stays valid.
			std::memcpy(&file[entry->localHeaderOffset + localField], &value, 4);
			// Find the central record by its local header offset.
			for (std::size_t at = 0; at + 46 <= file.size(); at++)
			{
				std::uint32_t signature, offset;
				std::memcpy(&signature, &file[at], 4);
				std::memcpy(&offset, &file[at + 42], 4);
				// Both the record's signature and its offset field, at byte 42, must match. Entry
				// data that happens to hold the signature is then not taken for the record.
				if (signature == 0x02014b50 && offset == entry->localHeaderOffset)
				{
					// Central records carry an extra two-byte field near the start, so these
					// fields sit 2 bytes further on: the CRC moves from 14 to 16 and the size from
					// 22 to 24. Patching both copies keeps the two headers in agreement.
					std::memcpy(&file[at + localField + 2], &value, 4);
					break;
				}
			}
			ASSERT_TRUE(WriteBytesToFile(path, file));
		}

		// Offset of the CRC-32 in a local file header.
		constexpr std::size_t kCrcField = 14;
		// Offset of the uncompressed size in a local file header. The compressed size, at 18, is
		// left as it was, so the entry's data can still be found.
		constexpr std::size_t kSizeField = 22;

		TEST(SaveStateArchive, HostileHeadersFailWithinTheCaps)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(51);
			const std::string zstd = dir.file("zstd.kst");
			const std::string stored = dir.file("stored.kst");
			const std::string deflated = dir.file("deflate.kst");
			ASSERT_TRUE(Save(zstd, {2, 0}));
			ASSERT_TRUE(Save(stored, {0, 0}));
			ASSERT_TRUE(Save(deflated, {1, 0}));
			ZipInspector zip;
			std::string error;
			ASSERT_TRUE(zip.Open(zstd, &error));
			// The true sizes, so that the cases can be off by exactly one byte in either
			// direction.
			const std::uint32_t gsSize = static_cast<std::uint32_t>(zip.Find("GS.bin")->size);
			const std::uint32_t padSize = static_cast<std::uint32_t>(zip.Find("PAD.bin")->size);

			struct Case
			{
				// Points at one of the three path strings above, which outlive the table.
				const std::string* source;
				const char* entry;
				std::size_t field;
				std::uint32_t value;
				const char* message;
			};
			const Case cases[] = {
				// A Zstandard frame longer than the record.
				{&zstd, "PAD.bin", kSizeField, padSize - 1, "Save state corruption in PAD.bin."},
				{&zstd, "GS.bin", kSizeField, gsSize - 1, "Save state corruption in GS.bin."},
				// ... and shorter.
				{&zstd, "PAD.bin", kSizeField, padSize + 1, "Save state corruption in PAD.bin."},
				// A wrong CRC, through each method.
				{&zstd, "GS.bin", kCrcField, 0x12345678, "Save state corruption in GS.bin."},
				{&stored, "eeMemory.bin", kCrcField, 0x12345678, "Save state corruption in eeMemory.bin."},
				{&deflated, "vu1Memory.bin", kCrcField, 0x12345678, "Save state corruption in vu1Memory.bin."},
				{&stored, "OLVIX Internal Structures.dat", kCrcField, 0x1, "Save state corruption in internal structures."},
				// Sizes near 2^31 refused before anything that large is allocated.
				{&zstd, "OLVIX Internal Structures.dat", kSizeField, 0x7FFFFFFF, "Save state corruption in internal structures."},
				{&zstd, "PAD.bin", kSizeField, 0x7FFFFFF0, "Save state corruption in PAD.bin."},
				{&stored, "OLVIX Internal Structures.dat", kSizeField, 0x7FFFFFFF, "Save state corruption in internal structures."},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << c.entry << " field " << c.field << " value " << c.value);
				const std::string path = dir.file("hostile.kst");
				std::filesystem::copy_file(*c.source, path, std::filesystem::copy_options::overwrite_existing);
				PatchHeaders(path, c.entry, c.field, c.value);
				// Every case must end in the message for its own entry, which shows that the
				// failure was put down to the right one.
				EXPECT_EQ(Load(path), c.message);
			}
		}

		// A PNG made here from its chunks, so that headers no encoder writes can be made.
		Bytes Png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour, const Bytes& rows)
		{
			// The fixed eight-byte PNG signature.
			Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
			// Appends one chunk: the data length, the type, the data and a CRC, with both numbers
			// big-endian. The 13 bytes of IHDR give a length of 00 00 00 0D. The CRC covers type
			// and data but not the length. As it is correct for any input, a refused picture is
			// not refused for its checksum.
			auto chunk = [&png](const char* type, const Bytes& data) {
				const std::uint32_t length = static_cast<std::uint32_t>(data.size());
				for (int shift = 24; shift >= 0; shift -= 8)
					png.push_back(static_cast<std::uint8_t>(length >> shift));
				Bytes body(type, type + 4);
				body.insert(body.end(), data.begin(), data.end());
				png.insert(png.end(), body.begin(), body.end());
				const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
				for (int shift = 24; shift >= 0; shift -= 8)
					png.push_back(static_cast<std::uint8_t>(crc >> shift));
			};
			Bytes header;
			for (std::uint32_t value : {width, height})
				for (int shift = 24; shift >= 0; shift -= 8)
					header.push_back(static_cast<std::uint8_t>(value >> shift));
			// After the two sizes come depth and colour type, then zeros for the standard
			// compression, the standard filtering and no interlacing, making 13 bytes in all.
			header.insert(header.end(), {depth, colour, 0, 0, 0});
			chunk("IHDR", header);
			// compressBound gives the worst-case size for the buffer. compress then puts the real
			// size in packedSize, and the resize cuts off the unused end.
			uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
			Bytes packed(packedSize);
			compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
			packed.resize(packedSize);
			// The rows are packed as given, without comparing them to the width and height, so a
			// header can promise more than the data holds.
			chunk("IDAT", packed);
			chunk("IEND", {});
			return png;
		}

		std::string ArchiveWithScreenshot(const TempDir& dir, const Bytes& png)
		{
			const std::string path = dir.file("shot.kst");
			int code = 0;
			// Starts over at the same path on each call. The archive holds the screenshot alone,
			// so reading one back must work without a version or any memory entry.
			zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
			// The picture's bytes are borrowed until zip_close writes them, so png must stay alive
			// for the whole function.
			zip_source_t* source = zip_source_buffer(archive, png.data(), png.size(), 0);
			zip_file_add(archive, "Screenshot.png", source, ZIP_FL_OVERWRITE);
			zip_close(archive);
			return path;
		}

		TEST(SaveStateScreenshot, IsStoredOpaqueAndReadsBackThroughBothDecoders)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(61);
			const std::string path = dir.file("shot.kst");
			ASSERT_TRUE(Save(path, {2, 1}));
			ZipInspector zip;
			std::string error;
			ASSERT_TRUE(zip.Open(path, &error));
			const ZipInspectorEntry* entry = zip.Find("Screenshot.png");
			ASSERT_NE(entry, nullptr);
			// Stored even though the save uses Zstandard, as a PNG's pixels are already
			// compressed.
			EXPECT_EQ(entry->method, 0);

			// The snapshot's own alpha is replaced by 255 before comparing: 0x00123456 is expected
			// back as 0xFF123456.
			std::vector<std::uint32_t> expected = machine.SnapshotPixels();
			for (auto& pixel : expected)
				pixel |= 0xFF000000u;
			const Bytes png = *zip.Data(*entry);
			RGBA8Image image;
			ASSERT_TRUE(image.ReadMemory("Screenshot.png", png.data(), png.size()));
			EXPECT_EQ(image.GetWidth(), machine.snapshotWidth);
			EXPECT_EQ(image.GetHeight(), machine.snapshotHeight);
			EXPECT_EQ(image.GetPixels(), expected);

			std::uint32_t width = 0, height = 0;
			std::vector<std::uint32_t> pixels;
			// The second way back goes straight from the archive's path to pixels, and must agree
			// with the image class on size and on every pixel.
			ASSERT_TRUE(SaveState_ExtractScreenshot(path, &width, &height, &pixels));
			EXPECT_EQ(width, machine.snapshotWidth);
			EXPECT_EQ(height, machine.snapshotHeight);
			EXPECT_EQ(pixels, expected);
		}

		TEST(SaveStateScreenshot, ExtractionTakesRgbAndRgbaAndRefusesWhatCannotBeAScreenshot)
		{
			TempDir dir;
			// Two pixels a row, two rows, filter byte 0 in front of each row.
			const Bytes rgb = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
			// The same colours as above with an alpha of 0 in every pixel. The extraction must
			// still give opaque ones, so both pictures share one expected result.
			const Bytes rgba = {0, 1, 2, 3, 0, 4, 5, 6, 0, 0, 7, 8, 9, 0, 10, 11, 12, 0};
			// Red is the lowest byte: the first pixel, 1, 2, 3, becomes 0xFF030201.
			const std::vector<std::uint32_t> expected = {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A};
			struct Case
			{
				Bytes png;
				bool accepted;
			};
			// The first two are 8-bit pictures of colour type 2 (RGB) and 6 (RGBA). Refused are a
			// zero side, a depth of 16, oversized pictures and rows that end early: the last case
			// supplies 2 bytes where 2 rows of 1 + 2 * 4 need 18. At 4 bytes a pixel, 16384 by
			// 16384 would take 1 GiB.
			const Case cases[] = {
				{Png(2, 2, 8, 2, rgb), true},
				{Png(2, 2, 8, 6, rgba), true},
				{Png(0, 2, 8, 6, rgba), false},
				{Png(2, 0, 8, 6, rgba), false},
				{Png(2, 2, 16, 6, rgba), false},
				// Headers that would size a huge picture from a few bytes.
				{Png(16385, 1, 8, 6, rgba), false},
				{Png(16384, 16384, 8, 6, rgba), false},
				{Png(2, 2, 8, 6, {0, 1}), false},
			};
			for (const Case& c : cases)
			{
				std::uint32_t width = 0, height = 0;
				std::vector<std::uint32_t> pixels;
				const bool read = SaveState_ExtractScreenshot(ArchiveWithScreenshot(dir, c.png), &width, &height, &pixels);
				EXPECT_EQ(read, c.accepted);
				if (c.accepted && read)
				{
					EXPECT_EQ(width, 2u);
					EXPECT_EQ(height, 2u);
					EXPECT_EQ(pixels, expected);
				}
			}
			LogCapture log;
			std::uint32_t width = 0, height = 0;
			std::vector<std::uint32_t> pixels;
			EXPECT_FALSE(SaveState_ExtractScreenshot(dir.file("absent.kst"), &width, &height, &pixels));
			EXPECT_TRUE(log.contains("for save state screenshot")) << log.text();
		}

		// Records each message with the thread it came on. The function it hands out points back
		// at this object, so the object must outlive any worker using it. There is no lock, so
		// tests that use a worker wait for it before reading.
		struct Callback
		{
			std::vector<std::string> messages;
			std::vector<std::thread::id> threads;
			VMManager::SaveStateErrorCallback Get()
			{
				return [this](const std::string& message) {
					messages.push_back(message);
					threads.push_back(std::this_thread::get_id());
				};
			}
		};

		TEST(SaveStateWrite, TheCallbackHearsOnlyFailuresAndTheSlotMessageNeedsASlotAndAMachine)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(71);
			CurrentConfig.SavestateCompressionType = 0;
			const std::string path = dir.file("slot.kst");
			// The on-screen message needs both a slot and a machine that is running. Slot -1 fails
			// the first condition and a shut-down machine the second, yet all three saves must
			// write their file without an error.
			for (const auto& [slot, state, shown] : {std::tuple{3, VMState::Paused, true}, std::tuple{-1, VMState::Paused, false},
					 std::tuple{4, VMState::Shutdown, false}})
			{
				VMManager::RunStateForTest().state = state;
				Callback callback;
				LogCapture log;
				// The two false arguments ask for no worker and no backup, so the file is complete
				// and the log can be read as soon as the call returns.
				VMManager::WriteStateFile(path, slot, false, false, callback.Get());
				EXPECT_TRUE(callback.messages.empty());
				EXPECT_EQ(log.contains("Saved state to slot"), shown) << log.text();
				if (shown)
				{
					EXPECT_TRUE(log.contains("OSD [SaveStateSlot3]: Saved state to slot 3.")) << log.text();
				}
				EXPECT_TRUE(log.contains("Zipping save state to '" + path + "' took")) << log.text();
			}
			VMManager::RunStateForTest().state = VMState::Shutdown;
			// Loads the file written in the last round, which shows that a save made in the
			// shut-down state is a whole one.
			EXPECT_EQ(Load(path), "");
			CurrentConfig.SavestateCompressionType = 2;
		}

		TEST(SaveStateWrite, BackupsKeepThePreviousFileOrStopTheSave)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(81);
			const std::string path = dir.file("backup.kst");
			ASSERT_TRUE(WriteBytesToFile(path, {'o', 'l', 'd'}));
			Callback callback;
			// The fourth argument asks for a backup: the old file's bytes must end up beside it
			// under ".backup" while the path gets the new state.
			VMManager::WriteStateFile(path, -1, false, true, callback.Get());
			EXPECT_TRUE(callback.messages.empty());
			EXPECT_EQ(ReadBytesOfFile(path + ".backup"), (Bytes{'o', 'l', 'd'}));
			EXPECT_EQ(Load(path), "");

			// A backup that cannot be replaced: a non-empty folder in its place.
			const std::string blocked = dir.file("blocked.kst");
			ASSERT_TRUE(WriteBytesToFile(blocked, {'o', 'l', 'd'}));
			// A folder with something in it can be neither replaced nor removed like a file, so
			// the backup step is sure to fail.
			std::filesystem::create_directories(blocked + ".backup/inside");
			VMManager::WriteStateFile(blocked, -1, false, true, callback.Get());
			ASSERT_EQ(callback.messages.size(), 1u);
			EXPECT_EQ(callback.messages[0], "Cannot back up old save state 'blocked.kst'.");
			// The failure must come before the new state is written, or the one good copy would be
			// lost.
			EXPECT_EQ(ReadBytesOfFile(blocked), (Bytes{'o', 'l', 'd'}));
		}

		TEST(SaveStateWrite, AWorkerReportsOnItsOwnThreadAndLeavesTheListEmpty)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			machine.Fill(91);
			Callback callback;
			// A folder that does not exist: the zip step fails on the worker.
			const std::string path = dir.file("missing/folder/state.kst");
			// The third argument hands the zip step to a worker, so the error arrives through the
			// callback and not from this call.
			VMManager::WriteStateFile(path, 1, true, false, callback.Get());
			// Must come before the callback's lists are read, as the worker may still be adding to
			// them.
			VMManager::WaitForSaveStateThreads();
			EXPECT_EQ(VMManager::SaveStateThreadCount(), 0u);
			ASSERT_EQ(callback.messages.size(), 1u);
			EXPECT_NE(callback.messages[0].find("Failed to save state to zip file '" + path + "'"), std::string::npos)
				<< callback.messages[0];
			EXPECT_NE(callback.threads[0], std::this_thread::get_id());

			const std::string good = dir.file("good.kst");
			VMManager::WriteStateFile(good, 1, true, false, callback.Get());
			VMManager::WaitForSaveStateThreads();
			EXPECT_EQ(VMManager::SaveStateThreadCount(), 0u);
			// The same callback is used again, so a count still at one shows that the successful
			// save reported nothing.
			EXPECT_EQ(callback.messages.size(), 1u);
			EXPECT_EQ(Load(good), "");
		}

		TEST(SaveStateWrite, ASaveDuringADumpReplayIsRefusedWithoutAFile)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			TempDir dir;
			const std::string dump = dir.file("replay.gs.zst");
			// The replay entry's seed: a selector byte (2, ".gs.zst"), then the dump.
			const Bytes seed = ReadBytesOfFile(std::string(KVEX_FUZZ_CORPUS_DIR) + "/gs_replay/sample_zst.bin");
			ASSERT_GT(seed.size(), 1u);
			// Leaves out the selector byte. The size check above ensures that there is something
			// after it.
			ASSERT_TRUE(WriteBytesToFile(dump, Bytes(seed.begin() + 1, seed.end())));
			Error error;
			ASSERT_TRUE(GSDumpReplayer::Load(dump, &error)) << error.GetDescription();
			Callback callback;
			const std::string path = dir.file("refused.kst");
			VMManager::WriteStateFile(path, 2, false, false, callback.Get());
			// Stopped ahead of the assertions, as a failing ASSERT would leave the test and keep
			// the replay active for later ones.
			GSDumpReplayer::StopReplay();
			ASSERT_EQ(callback.messages.size(), 1u);
			EXPECT_EQ(callback.messages[0], "Cannot save state while replaying a GS dump.");
			EXPECT_FALSE(std::filesystem::exists(path));
		}

		TEST(SaveStateReports, FailuresShowUnderTheirKeysWithTheSlot)
		{
			LogCapture log;
			// The last argument picks the wording for a backup slot. Without a slot number the
			// message leaves the slot out, but the key in brackets stays the same.
			SaveState_ReportLoadFailure("bad", 4, false);
			SaveState_ReportLoadFailure("bad", 5, true);
			SaveState_ReportLoadFailure("bad", std::nullopt, false);
			SaveState_ReportSaveFailure("worse", 6);
			SaveState_ReportSaveFailure("worse", std::nullopt);
			EXPECT_TRUE(log.contains("OSD [LoadState]: Failed to load state from slot 4: bad")) << log.text();
			EXPECT_TRUE(log.contains("OSD [LoadState]: Failed to load state from backup slot 5: bad"));
			EXPECT_TRUE(log.contains("OSD [LoadState]: Failed to load state: bad"));
			EXPECT_TRUE(log.contains("OSD [SaveState]: Failed to save state to slot 6: worse"));
			EXPECT_TRUE(log.contains("OSD [SaveState]: Failed to save state: worse"));
		}
	} // namespace
} // namespace kvex::test

namespace kvex::test
{
	namespace
	{
		TEST(SaveStateDevices, TheDefaultsAreTheLandedDevicesAndTheirEntriesRoundTrip)
		{
			const SaveStateDeviceHooks& defaults = SaveStateDefaultDeviceHooks();
			EXPECT_EQ(defaults.padFreeze, &PadFreezeAll);
			EXPECT_EQ(defaults.usbFreeze, &UsbSaveLoadState);
			EXPECT_FALSE(defaults.achievementsActive());

			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			const SaveStateDeviceHooks* fakes = &SaveStateDevices();
			// Starts from the hooks in place and swaps just the pad and USB functions, so the
			// other devices stay faked.
			SaveStateDeviceHooks hooks = *fakes;
			hooks.padFreeze = defaults.padFreeze;
			hooks.usbFreeze = defaults.usbFreeze;
			SaveStateSetDeviceHooksForTest(&hooks);
			TempDir dir;
			machine.Fill(101);
			const std::string path = dir.file("devices.kst");
			std::string error;
			// The results are kept in variables and asserted after the hooks are back. An ASSERT
			// between the two calls could leave the test while a pointer to the local hooks had
			// been handed out.
			const bool saved = Save(path, {2, 0}, &error);
			const std::string loaded = saved ? Load(path) : std::string("not saved");
			SaveStateSetDeviceHooksForTest(fakes);
			ASSERT_TRUE(saved) << error;
			EXPECT_EQ(loaded, "");
			ZipInspector zip;
			ASSERT_TRUE(zip.Open(path, &error));
			ASSERT_NE(zip.Find("PAD.bin"), nullptr);
			EXPECT_GT(zip.Find("PAD.bin")->size, 0u);
		}
	} // namespace
} // namespace kvex::test
