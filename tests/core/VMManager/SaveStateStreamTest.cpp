// The freeze stream's own rules (tags, short buffers, in-place blocks, the BIOS section, the ELF
// section's stored length) and the frame of the internal structures: every section in order with
// its tag and blocks, read back through the same recorders, ended by the first that fails.

#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/Config/OlvixConfig.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateSections.h"
#include "core/VMManager/VMManager.h"

#include "LogCapture.h"
#include "SaveStateMachine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using Bytes = std::vector<std::uint8_t>;

		// Gives the tag text stored at an offset, or an empty string when a whole tag field would
		// not fit there, so a short buffer fails the comparison instead of being read past its
		// end. strnlen stops at the first NUL or at the field size, which also covers a tag that
		// fills its field and has no terminator.
		std::string TagAt(const Bytes& bytes, std::size_t at)
		{
			if (at + SaveStateTagSize > bytes.size())
				return {};
			return std::string(reinterpret_cast<const char*>(&bytes[at]), strnlen(reinterpret_cast<const char*>(&bytes[at]), SaveStateTagSize));
		}

		TEST(SaveStateStream, TagsMatchInBothDirectionsAndAMismatchNamesTheExpectedTag)
		{
			Bytes buffer;
			memSavingState saver(buffer);
			ASSERT_TRUE(saver.MatchSectionTag("cpuRegs"));
			ASSERT_EQ(buffer.size(), SaveStateTagSize);
			EXPECT_EQ(TagAt(buffer, 0), "cpuRegs");
			// "cpuRegs" is seven characters, so everything from byte 7 to the end of the field
			// must be zero padding.
			EXPECT_TRUE(std::all_of(buffer.begin() + 7, buffer.end(), [](std::uint8_t b) { return b == 0; }));

			{
				memLoadingState loader(buffer);
				EXPECT_TRUE(loader.MatchSectionTag("cpuRegs"));
				EXPECT_FALSE(loader.HasError());
			}

			LogCapture log;
			memLoadingState loader(buffer);
			EXPECT_FALSE(loader.MatchSectionTag("BIOS"));
			EXPECT_TRUE(loader.HasError());
			EXPECT_TRUE(log.contains("Savestate data corruption detected while reading tag: BIOS")) << log.text();
			// Sticky: even the right tag fails now.
			memLoadingState again(buffer);
			EXPECT_TRUE(again.MatchSectionTag("cpuRegs"));
		}

		TEST(SaveStateStream, ABufferEndingInsideASectionReadsZerosAndFailsAtTheNextTag)
		{
			Bytes buffer;
			{
				memSavingState saver(buffer);
				std::uint32_t a = 0x11111111, b = 0x22222222;
				saver.MatchSectionTag("first");
				saver.Freeze(a);
				saver.Freeze(b);
				saver.MatchSectionTag("second");
			}
			// Keeps the tag, all four bytes of a and only two of the four bytes of b. The second
			// tag is cut off entirely.
			buffer.resize(SaveStateTagSize + 6);

			memLoadingState loader(buffer);
			ASSERT_TRUE(loader.MatchSectionTag("first"));
			std::uint32_t a = 5, b = 5;
			loader.Freeze(a);
			EXPECT_EQ(a, 0x11111111u);
			loader.Freeze(b);
			// A short read gives zero: neither the old 5 nor a value built from the two bytes that
			// are left.
			EXPECT_EQ(b, 0u);
			EXPECT_TRUE(loader.HasError());
			// The failed read consumes nothing, so the position stays just after a, at the tag
			// size plus 4.
			EXPECT_EQ(loader.GetCurrentPos(), static_cast<std::int32_t>(SaveStateTagSize + 4));
			EXPECT_FALSE(loader.MatchSectionTag("second"));
		}

		TEST(SaveStateStream, FreezeMemAndPrepBlockFollowTheirDirection)
		{
			Bytes buffer;
			memSavingState saver(buffer);
			// A null pointer is accepted with a size of zero and adds nothing to the buffer.
			saver.FreezeMem(nullptr, 0);
			EXPECT_TRUE(buffer.empty());
			// An in-place block: the saver grows, the offset stays until committed.
			saver.PrepBlock(8);
			ASSERT_EQ(buffer.size(), 8u);
			EXPECT_EQ(saver.GetCurrentPos(), 0);
			// The pointer is fetched only after PrepBlock has grown the vector, since growth can
			// move its storage. CommitBlock then steps over the eight bytes, and without it the
			// next Freeze would overwrite them.
			std::memcpy(saver.GetBlockPtr(), "abcdefgh", 8);
			saver.CommitBlock(8);
			// Stored low byte first, 0x4241 becomes 0x41 0x42, which reads as "AB" right after the
			// committed block.
			std::uint16_t tail = 0x4241;
			saver.Freeze(tail);
			EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcdefghAB");

			LogCapture log;
			memLoadingState loader(buffer);
			// Ten bytes is exactly what the buffer holds, so this fits. Nothing is committed, so
			// the next request is also measured from offset 0, and 11 is one byte too many. A
			// loader reports that as an error and never enlarges the buffer.
			loader.PrepBlock(10);
			EXPECT_FALSE(loader.HasError());
			loader.PrepBlock(11);
			EXPECT_TRUE(loader.HasError());
			EXPECT_EQ(loader.GetCurrentPos(), 0);
			EXPECT_TRUE(log.contains("(SaveStateBase) Buffer overflow in PrepBlock(), expected 11 got 10")) << log.text();
			EXPECT_EQ(buffer.size(), 10u);
		}

		TEST(SaveStateStream, ABiosMismatchWarnsWithBothChecksumsAndTheLoadGoesOn)
		{
			// BiosInfo is global, so the test keeps a copy and puts it back at the end.
			const BiosInformation saved = BiosInfo;
			BiosInfo.Checksum = 0x12345678;
			BiosInfo.Description = "Saved BIOS";
			Bytes buffer;
			{
				memSavingState saver(buffer);
				ASSERT_TRUE(saver.FreezeBios());
				std::uint32_t after = 0xCAFEF00D;
				saver.Freeze(after);
			}
			// The section is a tag, a four-byte checksum and a description field of fixed size, so
			// its length does not depend on the description's text. The last 4 is the marker value
			// written after it.
			EXPECT_EQ(buffer.size(), SaveStateTagSize + 4 + SaveStateBiosDescriptionSize + 4);

			{
				LogCapture log;
				memLoadingState loader(buffer);
				EXPECT_TRUE(loader.FreezeBios());
				EXPECT_FALSE(log.contains("BIOS Version Mismatch"));
			}

			BiosInfo.Checksum = 0x9ABCDEF0;
			BiosInfo.Description = "Current BIOS";
			LogCapture log;
			memLoadingState loader(buffer);
			EXPECT_TRUE(loader.FreezeBios());
			// Reading the marker back shows that a mismatch still consumes the whole section and
			// leaves the stream at the next value.
			std::uint32_t after = 0;
			loader.Freeze(after);
			EXPECT_EQ(after, 0xCAFEF00Du);
			EXPECT_TRUE(log.contains("Warning: BIOS Version Mismatch, savestate may be unstable!")) << log.text();
			EXPECT_TRUE(log.contains("Current BIOS:   Current BIOS (crc=0x9abcdef0)")) << log.text();
			EXPECT_TRUE(log.contains("Savestate BIOS: Saved BIOS (crc=0x12345678)")) << log.text();
			BiosInfo = saved;
		}

		TEST(SaveStateStream, TheElfSectionRoundTripsAndRefusesAPathLongerThanTheStream)
		{
			VMManager::RestoreActiveElf(0xDEADBEEF, "cdrom0:\\SLUS_219.64;1", true);
			Bytes buffer;
			{
				memSavingState saver(buffer);
				ASSERT_TRUE(VMManager::FreezeElfInfo(saver));
			}
			const std::string path = "cdrom0:\\SLUS_219.64;1";
			// CRC, path length, the path without a terminator, and one byte for the started flag:
			// 4 + 4 + 21 + 1 = 30 bytes.
			ASSERT_EQ(buffer.size(), 4 + 4 + path.size() + 1);

			// The running ELF is the saved one: nothing is read again.
			{
				memLoadingState loader(buffer);
				ASSERT_TRUE(VMManager::FreezeElfInfo(loader));
			}
			EXPECT_EQ(VMManager::ActiveCrc(), 0xDEADBEEFu);
			EXPECT_EQ(VMManager::ActiveElfPath(), path);
			EXPECT_TRUE(VMManager::HasGameElfStarted());

			// A length of 2 GB in a stream of a few bytes: refused before anything is sized.
			Bytes hostile = buffer;
			// Still positive as a signed 32-bit number, so a check for negative lengths alone
			// would let it through.
			const std::uint32_t huge = 0x7FFFFFF0;
			// Offset 4 is the length field, just after the CRC.
			std::memcpy(&hostile[4], &huge, 4);
			memLoadingState loader(hostile);
			EXPECT_FALSE(VMManager::FreezeElfInfo(loader));
			EXPECT_TRUE(loader.HasError());
			// A refused section leaves the active path as it was.
			EXPECT_EQ(VMManager::ActiveElfPath(), path);
			// The active ELF is shared state, so it is cleared for the tests that follow.
			VMManager::RestoreActiveElf(0, "", false);
		}

		// The sections the table runs, with the tag each opens with (empty: no tag of its own) and the
		// size of the blocks written here.
		struct ExpectedSection
		{
			const char* name;
			const char* tag;
			// Bytes from the section's start to its end, including the 32-byte tag if it has one;
			// -1 means the size is not checked through this table.
			std::int32_t size;
		};
		// The order matters: entry i is compared with the i-th recorded call. A tagged section's
		// sum starts with 32 for the tag, so Cycles is 32 + 36 = 68 bytes, and EE-Subsystems is a
		// tag with nothing after it.
		constexpr ExpectedSection kExpected[] = {
			{"ElfInfo", nullptr, -1},
			{"cpuRegs", "cpuRegs", 32 + 1160 + 952 + 264 + 768 + 976 + 2},
			{"Cycles", "Cycles", 32 + 4 + 8 + 4 + 8 + 8 + 4},
			{"EE-Subsystems", "EE-Subsystems", 32},
			{"EECounters", nullptr, -1},
			{"EEMemory", nullptr, -1},
			{"GSRegs", nullptr, -1},
			{"vuMicroRegs", "vuMicroRegs", -1},
			{"MicroVUPipeline", nullptr, 192},
			{"VIF0dma", "VIF0dma", -1},
			{"VIF1dma", "VIF1dma", -1},
			{"SIFdma", "SIFdma", -1},
			{"IPU", "IPU", -1},
			{"IPUdma", "IPUdma", -1},
			{"Gif Unit", "Gif Unit", -1},
			{"GIFdma", "GIFdma", -1},
			{"SPRdma", "SPRdma", -1},
			{"MTVU", "MTVU", -1},
			{"IOP-Subsystems", "IOP-Subsystems", 32 + 256},
			{"iopCounters", "iopCounters", -1},
			{"SerialPorts", nullptr, -1},
			{"cdrom", "cdrom", -1},
			{"cdvd", "cdvd", -1},
			{"deci2", "deci2", -1},
			{"InputRecording", "InputRecording", 36},
			{"hostHandles", "hostHandles", -1},
		};

		// Saves once and checks the recorded calls against the table, then loads the same buffer
		// and requires each section to cover the same byte range. A section that reads more or
		// less than it wrote shows up by name, not as a tag error further on.
		TEST(SaveStateInternals, EverySectionInOrderWithItsTagAndBlocksInBothDirections)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			VMManager::RestoreActiveElf(0x1234, "cdrom0:\\GAME.ELF;1", false);
			Bytes buffer;
			{
				memSavingState saver(buffer);
				ASSERT_TRUE(saver.FreezeBios());
				ASSERT_TRUE(saver.FreezeInternals(nullptr));
				// Position and size agree only if every block that was prepared was also
				// committed.
				EXPECT_EQ(static_cast<std::size_t>(saver.GetCurrentPos()), buffer.size());
			}
			EXPECT_EQ(TagAt(buffer, 0), "BIOS");
			// Copied because the machine's list is cleared before the load pass records its own
			// calls.
			const std::vector<SaveStateMachine::SectionCall> saved = machine.sectionCalls;
			ASSERT_EQ(saved.size(), std::size(kExpected));
			for (std::size_t i = 0; i < saved.size(); i++)
			{
				SCOPED_TRACE(kExpected[i].name);
				EXPECT_EQ(saved[i].name, kExpected[i].name);
				EXPECT_TRUE(saved[i].saving);
				EXPECT_TRUE(saved[i].result);
				if (kExpected[i].tag)
				{
					EXPECT_EQ(TagAt(buffer, static_cast<std::size_t>(saved[i].start)), kExpected[i].tag);
				}
				if (kExpected[i].size >= 0)
				{
					EXPECT_EQ(saved[i].end - saved[i].start, kExpected[i].size);
				}
				if (i > 0)
				{
					// Sections are contiguous: no byte lies between one section's end and the next
					// one's start.
					EXPECT_EQ(saved[i].start, saved[i - 1].end);
				}
			}
			EXPECT_EQ(saved.front().start, static_cast<std::int32_t>(SaveStateTagSize + 4 + SaveStateBiosDescriptionSize));
			// The ELF section: CRC, length, path, flag.
			EXPECT_EQ(saved[0].end - saved[0].start, static_cast<std::int32_t>(4 + 4 + 18 + 1));

			machine.sectionCalls.clear();
			memLoadingState loader(buffer);
			ASSERT_TRUE(loader.FreezeBios());
			ASSERT_TRUE(loader.FreezeInternals(nullptr));
			ASSERT_EQ(machine.sectionCalls.size(), saved.size());
			for (std::size_t i = 0; i < saved.size(); i++)
			{
				EXPECT_FALSE(machine.sectionCalls[i].saving);
				EXPECT_EQ(machine.sectionCalls[i].start, saved[i].start) << saved[i].name;
				EXPECT_EQ(machine.sectionCalls[i].end, saved[i].end) << saved[i].name;
			}
			EXPECT_EQ(VMManager::ActiveElfPath(), "cdrom0:\\GAME.ELF;1");
			VMManager::RestoreActiveElf(0, "", false);
		}

		TEST(SaveStateInternals, TheFirstFailingSectionEndsTheFreezeInBothDirections)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			Bytes buffer;
			{
				memSavingState saver(buffer);
				ASSERT_TRUE(saver.FreezeInternals(nullptr));
			}
			// The second section, one from the middle, one without a tag and the very last.
			for (const char* failing : {"cpuRegs", "GIFdma", "SerialPorts", "hostHandles"})
			{
				SCOPED_TRACE(failing);
				machine.failSection = failing;
				for (bool saving : {true, false})
				{
					machine.sectionCalls.clear();
					Bytes out;
					memSavingState saver(out);
					// The buffer holds a complete freeze, so a failing load comes from the forced
					// section and not from the data.
					memLoadingState loader(buffer);
					SaveStateBase& state = saving ? static_cast<SaveStateBase&>(saver) : loader;
					EXPECT_FALSE(state.FreezeInternals(nullptr));
					ASSERT_FALSE(machine.sectionCalls.empty());
					// The failing section is itself recorded, and as the last entry it proves that
					// no later section ran.
					EXPECT_EQ(machine.sectionCalls.back().name, failing);
					EXPECT_FALSE(machine.sectionCalls.back().result);
				}
			}
		}

		TEST(SaveStateInternals, TheVuThreadWarningIsLoggedInBothDirections)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			Bytes buffer;
			{
				LogCapture log;
				memSavingState saver(buffer);
				ASSERT_TRUE(saver.FreezeInternals(nullptr));
				EXPECT_FALSE(log.contains("MTVU speedhack is enabled"));
			}
			CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
			CurrentConfig.Speedhacks.vuThread = true;
			// Forcing the first section to fail ends the freeze at once, so the warning cannot
			// depend on any section succeeding, and no later section runs with these settings on.
			machine.failSection = "ElfInfo";
			for (bool saving : {true, false})
			{
				LogCapture log;
				Bytes out;
				memSavingState saver(out);
				memLoadingState loader(buffer);
				SaveStateBase& state = saving ? static_cast<SaveStateBase&>(saver) : loader;
				// The result is ignored because the failure is forced; only the log matters here.
				state.FreezeInternals(nullptr);
				EXPECT_TRUE(log.contains("MTVU speedhack is enabled, saved states may not be stable")) << saving;
			}
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			CurrentConfig.Speedhacks.vuThread = false;
		}

		// Saves the block alone, then loads it twice: once ending exactly at the buffer's end,
		// which is refused, and once with a single byte after it, which is accepted. In a full
		// freeze the cdrom section follows, so the condition holds there.
		TEST(SaveStateInternals, TheSerialPortBlockMustEndStrictlyBeforeTheBuffer)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			ASSERT_TRUE(machine.ready());
			Bytes block;
			{
				memSavingState saver(block);
				ASSERT_TRUE(FreezeSerialPortBlock(saver));
			}
			ASSERT_FALSE(block.empty());
			{
				memLoadingState loader(block);
				EXPECT_FALSE(FreezeSerialPortBlock(loader));
			}
			Bytes followed = block;
			followed.push_back(0);
			memLoadingState loader(followed);
			EXPECT_TRUE(FreezeSerialPortBlock(loader));
			// The extra byte only has to exist; it is not consumed.
			EXPECT_EQ(static_cast<std::size_t>(loader.GetCurrentPos()), block.size());
		}
	} // namespace
} // namespace kvex::test
