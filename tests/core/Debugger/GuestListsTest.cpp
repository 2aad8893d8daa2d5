// The guest kernels' thread and module lists read out of EE and IOP memory: table entries, the
// common-code translations, bad tags, over-long and looping lists, module names; and the debug
// interfaces that hand them out.

#include "EeTestRig.h"
#include "IopTestRig.h"

#include "core/Debugger/Analysis/BiosThreads.h"
#include "core/Debugger/DebugInterface.h"
#include "core/EE/BiosImage.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvex::test
{
	namespace
	{
		// A machine counts as active while a test holds this; the table addresses go back to
		// "not found yet" afterwards.
		class ActiveVm
		{
		public:
			// The list readers hand out nothing unless a machine is active. Setting this state is
			// enough for them; no machine is started.
			ActiveVm() { VMManager::RunStateForTest().state = VMState::Running; }
			~ActiveVm()
			{
				// Fixed values go back, not the ones found at construction, so two holders must
				// not overlap: the end of the inner one would shut the machine down and clear the
				// addresses under the outer one.
				VMManager::RunStateForTest().state = VMState::Shutdown;
				BiosInfo.BiosThreadListAddress = BiosThreadListNotSearched;
				BiosInfo.IopThreadListAddress = 0;
				BiosInfo.IopModuleListAddress = 0;
			}
			ActiveVm(const ActiveVm&) = delete;
			ActiveVm& operator=(const ActiveVm&) = delete;
		};

		void PokeEEPhysical(std::uint32_t address, const void* data, std::size_t size)
		{
			auto* host = static_cast<std::uint8_t*>(vtlb_PhysToHostPtr(address));
			// A fatal assertion leaves only this helper: the copy through a null pointer is
			// skipped, but the calling test carries on with the failure recorded.
			ASSERT_NE(host, nullptr);
			std::memcpy(host, data, size);
		}

		void PokeEE32(std::uint32_t address, std::uint32_t value)
		{
			PokeEEPhysical(address, &value, sizeof(value));
		}

		void PokeEE16(std::uint32_t address, std::uint16_t value)
		{
			PokeEEPhysical(address, &value, sizeof(value));
		}

		// Lies below 0x00400000, so the address survives the reader's cut to 22 bits: 0x80100000 &
		// 0x003FFFFF is 0x00100000 again.
		constexpr std::uint32_t EE_TABLE = 0x00100000;

		void WriteEEThread(std::uint32_t index, std::uint32_t status, std::uint32_t code, std::uint16_t half)
		{
			// Entries are 76 bytes apart, so entry 5 starts at 0x00100000 + 380 = 0x0010017C. The
			// program counter, context, word at 32 and entry point carry the index, which shows up
			// a reader that takes them from the wrong entry.
			const std::uint32_t tcb = EE_TABLE + index * 76;
			PokeEE32(tcb + 8, status);
			PokeEE32(tcb + 12, 0x00200000 + index);
			PokeEE32(tcb + 16, 0x80300000 + index * 0x200);
			// Only 16 bits may be written here: a 32-bit write at 26 would run into the code word
			// at 28.
			PokeEE16(tcb + 26, half);
			PokeEE32(tcb + 28, code);
			PokeEE32(tcb + 32, 0x3200 + index);
			PokeEE32(tcb + 48, 0x00400000 + index);
		}

		// The defaults make a valid block, so {} stands for a good thread and a test names only
		// the fields it changes.
		struct IopThreadFields
		{
			std::uint16_t tag = IOP_THREAD_TAG;
			std::uint16_t code = 1;
			std::uint16_t half14 = 0;
		};

		// The word at this address points to the first block and is not a block itself; an empty
		// list is a zero word here.
		constexpr std::uint32_t IOP_HEAD = 0x1000;
		// The areas must stay apart even for lists of a thousand entries. With 1002 blocks, the
		// blocks end at 0x1FA80, before the contexts at 0x40000, and the last context starts at
		// 0x7E900, before the module nodes at 0x80000.
		constexpr std::uint32_t IOP_BLOCKS = 0x10000;
		constexpr std::uint32_t IOP_BLOCK_SIZE = 64;
		constexpr std::uint32_t IOP_CONTEXTS = 0x40000;

		// Control blocks one after another from IOP_BLOCKS, chained in order; `loop_to` chains the
		// last back to that block instead of ending the list.
		void WriteIopThreads(const std::vector<IopThreadFields>& blocks, int loop_to = -1)
		{
			BiosInfo.IopThreadListAddress = IOP_HEAD;
			IopMemory::Write32(IOP_HEAD, blocks.empty() ? 0 : IOP_BLOCKS);
			for (std::uint32_t i = 0; i < blocks.size(); i++)
			{
				const std::uint32_t block = IOP_BLOCKS + i * IOP_BLOCK_SIZE;
				const std::uint32_t context = IOP_CONTEXTS + i * 0x100;
				IopMemory::Write16(block + 8, blocks[i].tag);
				IopMemory::Write16(block + 10, static_cast<std::uint16_t>(100 + i));
				IopMemory::Write8(block + 12, static_cast<std::uint8_t>(2 + (i & 1)));
				IopMemory::Write16(block + 14, blocks[i].half14);
				IopMemory::Write32(block + 16, context);
				IopMemory::Write16(block + 28, blocks[i].code);
				IopMemory::Write32(block + 32, 0x3200 + i);
				IopMemory::Write32(block + 56, 0x50000 + i);
				// The program counter is not in the control block: the reader has to follow the
				// context pointer at 16 and look 140 bytes in. Block 1 gives 0x60004.
				IopMemory::Write32(context + 140, 0x60000 + 4 * i);
				std::uint32_t next = i + 1 < blocks.size() ? block + IOP_BLOCK_SIZE : 0;
				// With three blocks and loop_to 1, the third one's link becomes 0x10040, and a
				// walk goes 0, 1, 2, 1, 2 without meeting a zero. All tags in such a loop can be
				// good, so the reader needs another way to stop.
				if (i + 1 == blocks.size() && loop_to >= 0)
					next = IOP_BLOCKS + static_cast<std::uint32_t>(loop_to) * IOP_BLOCK_SIZE;
				IopMemory::Write32(block + 36, next);
			}
		}

		constexpr std::uint32_t MODULE_HEAD = 0x2000;
		constexpr std::uint32_t MODULE_NODES = 0x80000;
		constexpr std::uint32_t MODULE_NODE_SIZE = 48;
		constexpr std::uint32_t MODULE_NAMES = 0x100000;

		void WriteModules(std::uint32_t count, int loop_to = -1)
		{
			BiosInfo.IopModuleListAddress = MODULE_HEAD;
			IopMemory::Write32(MODULE_HEAD, count == 0 ? 0 : MODULE_NODES);
			for (std::uint32_t i = 0; i < count; i++)
			{
				const std::uint32_t node = MODULE_NODES + i * MODULE_NODE_SIZE;
				std::uint32_t next = i + 1 < count ? node + MODULE_NODE_SIZE : 0;
				if (i + 1 == count && loop_to >= 0)
					next = MODULE_NODES + static_cast<std::uint32_t>(loop_to) * MODULE_NODE_SIZE;
				IopMemory::Write32(node, next);
				// A zero name pointer reads back as "(NULL)". A test that wants a name must set
				// this word after the call, which clears it.
				IopMemory::Write32(node + 4, 0);
				IopMemory::Write16(node + 8, static_cast<std::uint16_t>(0x8000 + i));
				// Each of the six words holds its own offset in the upper half and the node's
				// index in the lower: node 1 has 0x00240001 at 36. A swapped field or node thus
				// gives a different value.
				for (std::uint32_t offset = 16; offset <= 36; offset += 4)
					IopMemory::Write32(node + offset, (offset << 16) | i);
			}
		}

		void WriteIopString(std::uint32_t address, std::string_view text)
		{
			for (std::size_t i = 0; i < text.size(); i++)
				IopMemory::Write8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
			IopMemory::Write8(address + static_cast<std::uint32_t>(text.size()), 0);
		}

		TEST(GuestThreadLists, NothingWithoutAVirtualMachine)
		{
			EeTestRig ee_rig;
			ee_rig.Reset();
			// Everything the readers need is in place before the check, so an empty list can only
			// come from the missing machine.
			WriteEEThread(0, 1, 1, 0);
			BiosInfo.BiosThreadListAddress = 0x80000000 | EE_TABLE;
			WriteIopThreads({{}, {}});
			WriteModules(2);
			ASSERT_FALSE(VMManager::HasActiveVM());
			EXPECT_TRUE(ReadEEThreadList().empty());
			EXPECT_TRUE(ReadIopThreadList().empty());
			EXPECT_TRUE(ReadIopModuleList().empty());
			{
				// The same data now gives entries, which rules out bad tables as the cause of the
				// empty lists above.
				ActiveVm vm;
				BiosInfo.BiosThreadListAddress = 0x80000000 | EE_TABLE;
				WriteIopThreads({{}, {}});
				WriteModules(2);
				EXPECT_EQ(ReadEEThreadList().size(), 1u);
				EXPECT_EQ(ReadIopThreadList().size(), 2u);
				EXPECT_EQ(ReadIopModuleList().size(), 2u);
			}
		}

		TEST(GuestThreadLists, EETableEntriesInUse)
		{
			EeTestRig rig;
			rig.Reset();
			ActiveVm vm;
			// The EE codes 2 and 1 become 1 and 2 in the common numbering. The halfwords sit on
			// either side of the sign bit: 0xFFFF is widened to 0xFFFFFFFF, 0x7FFF keeps its
			// value.
			WriteEEThread(0, 1, 2, 0xFFFF);
			WriteEEThread(5, 4, 1, 0x7FFF);
			// Entry 3 is free: its status word is 0, whatever else it holds.
			WriteEEThread(3, 0, 1, 0);

			// Not searched yet, and a failed search, both mean no table.
			for (const std::uint32_t absent : {BiosThreadListNotSearched, 0xFFFFFFFFu})
			{
				BiosInfo.BiosThreadListAddress = absent;
				EXPECT_TRUE(ReadEEThreadList().empty()) << std::hex << absent;
			}

			// The kernel's kseg0 address: only its low 22 bits locate the table.
			BiosInfo.BiosThreadListAddress = 0x80000000 | EE_TABLE;
			const BiosThreadList threads = R5900Debug.GetThreadList();
			ASSERT_EQ(threads.size(), 2u);
			const BiosThread& first = *threads[0];
			EXPECT_EQ(first.Id(), 0u);
			EXPECT_EQ(first.Status(), 1u);
			EXPECT_EQ(first.Pc(), 0x00200000u);
			EXPECT_EQ(first.ContextAddress(), 0x80300000u);
			EXPECT_EQ(first.CommonCode(), 1u);
			EXPECT_EQ(first.TcbHalf(), 0xFFFFFFFFu);
			EXPECT_EQ(first.TcbWord32(), 0x3200u);
			EXPECT_EQ(first.EntryPoint(), 0x00400000u);
			// Free entries are left out, so entry 5 is second in the list, while its Id is still
			// the table index.
			const BiosThread& fifth = *threads[1];
			EXPECT_EQ(fifth.Id(), 5u);
			EXPECT_EQ(fifth.CommonCode(), 2u);
			EXPECT_EQ(fifth.TcbHalf(), 0x7FFFu);
			EXPECT_EQ(fifth.ContextAddress(), 0x80300000u + 5 * 0x200);
			EXPECT_TRUE(R5900Debug.GetModuleList().empty());

			// Codes other than 1 and 2 are 0 in the common numbering.
			WriteEEThread(5, 4, 7, 0);
			EXPECT_EQ(ReadEEThreadList()[1]->CommonCode(), 0u);
		}

		TEST(GuestThreadLists, IopThreadChain)
		{
			IopTestRig rig;
			ActiveVm vm;
			// The IOP codes map differently from the EE's: 3 becomes 1, 2 becomes 3 and 8 becomes
			// 0. The halfword is widened without its sign here, so 0xFFFF stays 0x0000FFFF.
			WriteIopThreads({{.code = 3, .half14 = 0xFFFF}, {.code = 8}, {.code = 2}});
			const BiosThreadList threads = R3000Debug.GetThreadList();
			ASSERT_EQ(threads.size(), 3u);
			EXPECT_EQ(threads[0]->Id(), 100u);
			EXPECT_EQ(threads[0]->Status(), 2u);
			EXPECT_EQ(threads[0]->CommonCode(), 1u);
			EXPECT_EQ(threads[0]->TcbHalf(), 0x0000FFFFu);
			EXPECT_EQ(threads[0]->ContextAddress(), IOP_CONTEXTS);
			EXPECT_EQ(threads[0]->Pc(), 0x60000u);
			EXPECT_EQ(threads[0]->EntryPoint(), 0x50000u);
			EXPECT_EQ(threads[0]->TcbWord32(), 0x3200u);
			EXPECT_EQ(threads[1]->CommonCode(), 0u);
			EXPECT_EQ(threads[1]->Status(), 3u);
			EXPECT_EQ(threads[1]->Pc(), 0x60004u);
			EXPECT_EQ(threads[2]->CommonCode(), 3u);
			EXPECT_EQ(threads[2]->Id(), 102u);

			// One bad tag spoils the whole list, not just the blocks from it on.
			WriteIopThreads({{}, {}, {.tag = 0x7F02}});
			EXPECT_TRUE(ReadIopThreadList().empty());

			// An empty head, and no head address at all.
			WriteIopThreads({});
			EXPECT_TRUE(ReadIopThreadList().empty());
			BiosInfo.IopThreadListAddress = 0;
			EXPECT_TRUE(ReadIopThreadList().empty());
		}

		TEST(GuestThreadLists, IopListsOfAThousandAndOneEntriesAtMost)
		{
			IopTestRig rig;
			ActiveVm vm;
			const std::vector<IopThreadFields> most(IOP_LIST_MAX_ENTRIES);
			WriteIopThreads(most);
			// The limit itself is still read in full; one entry more gives an empty list, not a
			// shortened one.
			EXPECT_EQ(ReadIopThreadList().size(), IOP_LIST_MAX_ENTRIES);
			WriteIopThreads(std::vector<IopThreadFields>(IOP_LIST_MAX_ENTRIES + 1));
			EXPECT_TRUE(ReadIopThreadList().empty());
			WriteIopThreads(std::vector<IopThreadFields>(3), 1);
			EXPECT_TRUE(ReadIopThreadList().empty());

			WriteModules(IOP_LIST_MAX_ENTRIES);
			EXPECT_EQ(R3000Debug.GetModuleList().size(), IOP_LIST_MAX_ENTRIES);
			WriteModules(IOP_LIST_MAX_ENTRIES + 1);
			EXPECT_TRUE(ReadIopModuleList().empty());
			WriteModules(4, 0);
			EXPECT_TRUE(ReadIopModuleList().empty());
		}

		TEST(GuestModuleList, NamesFieldsAndNodesOutsideRam)
		{
			IopTestRig rig;
			ActiveVm vm;
			WriteModules(3);
			WriteIopString(MODULE_NAMES, "sio2man");
			IopMemory::Write32(MODULE_NODES + MODULE_NODE_SIZE + 4, MODULE_NAMES);
			// A name longer than the limit is cut after it.
			const std::string long_name(IOP_MODULE_NAME_MAX + 10, 'm');
			WriteIopString(MODULE_NAMES + 0x100, long_name);
			IopMemory::Write32(MODULE_NODES + 2 * MODULE_NODE_SIZE + 4, MODULE_NAMES + 0x100);

			const std::vector<IopModuleInfo> modules = ReadIopModuleList();
			ASSERT_EQ(modules.size(), 3u);
			EXPECT_EQ(modules[0].name, "(NULL)");
			EXPECT_EQ(modules[0].half8, 0x8000u);
			EXPECT_EQ(modules[0].word16, 16u << 16);
			EXPECT_EQ(modules[0].word20, 20u << 16);
			EXPECT_EQ(modules[0].word24, 24u << 16);
			EXPECT_EQ(modules[0].word28, 28u << 16);
			EXPECT_EQ(modules[0].word32, 32u << 16);
			EXPECT_EQ(modules[0].word36, 36u << 16);
			EXPECT_EQ(modules[1].name, "sio2man");
			EXPECT_EQ(modules[1].word36, (36u << 16) | 1);
			EXPECT_EQ(modules[2].name, long_name.substr(0, IOP_MODULE_NAME_MAX));

			// A node at or above the end of IOP RAM ends the walk with nothing.
			IopMemory::Write32(MODULE_NODES + MODULE_NODE_SIZE, IopRamSize());
			// Nodes 0 and 1 are good, yet they are lost too once node 1 links to the end of RAM.
			EXPECT_TRUE(ReadIopModuleList().empty());
			// The last place where a whole node of 48 bytes fits. Nothing is written there: the
			// expected three entries rest on its link and name words being zero, which end the
			// list and give "(NULL)".
			IopMemory::Write32(MODULE_NODES + MODULE_NODE_SIZE, IopRamSize() - MODULE_NODE_SIZE);
			EXPECT_EQ(ReadIopModuleList().size(), 3u);
			EXPECT_EQ(ReadIopModuleList()[2].name, "(NULL)");
			IopMemory::Write32(MODULE_HEAD, IopRamSize() + 0x1000);
			EXPECT_TRUE(ReadIopModuleList().empty());
		}
	} // namespace
} // namespace kvex::test
