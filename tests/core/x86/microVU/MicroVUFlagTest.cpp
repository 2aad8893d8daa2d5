#include "MicroVUTestFixture.h"

#include "Disasm.h"
#include "MicroVUSnippet.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace x86Emitter;

namespace kvex::test::mvu
{
	namespace
	{
		constexpr RegisterOperand STATUS_REGS[4] = {r12d, r13d, r14d, r15d};

		// The flag setup on hand-built pair records of VU1's compile state.
		class MicroVUFlagSetupTest : public MicroVUTest
		{
		protected:
			MicroVUState& mVU = microVU1;
			VUBlock entry{};

			void Prepare(std::uint32_t count, std::uint8_t entryExact, std::uint8_t entryInfo, std::uint8_t workingExact)
			{
				VUCompileState& cs = mVU.compile;
				std::memset(cs.pairs, 0, sizeof(cs.pairs));
				entry = {};
				entry.state.exactMatch = entryExact;
				entry.state.flagInstanceInfo = entryInfo;
				cs.currentBlock = &entry;
				cs.block.state = {};
				cs.block.state.exactMatch = workingExact;
				cs.startPc = 0;
				cs.count = count;
				cs.statusFlagHack = 0;
			}

			VUPairInfo& Pair(std::uint32_t i) { return mVU.compile.pairs[i]; }
		};

		// A one-pair block whose entry state has no exact bits reads the instance before the
		// entry's next write instance and writes that next instance.
		TEST_F(MicroVUFlagSetupTest, OnePairContinuesAfterTheEntrysLastWrite)
		{
			Prepare(1, 0, 2 << 2, 0);
			Pair(0).sFlag.update = 1;
			VUFlagCycles fc;
			mVUsetupFlagInstances(mVU, fc);
			EXPECT_EQ(Pair(0).sFlag.readInstance, 1);
			EXPECT_EQ(Pair(0).sFlag.writeInstance, 2);
			EXPECT_EQ(Pair(0).sFlag.lastWriteInstance, 1);
			EXPECT_EQ((mVU.compile.block.state.flagInstanceInfo >> 2) & 3, 3);
		}

		// Status writers on consecutive pairs from an exact entry write 0, 1, 2, 3 and read 0, 1,
		// 2, 3; the fifth pair, four cycles after the first writer, reads the first writer's value.
		TEST_F(MicroVUFlagSetupTest, ConsecutiveWritersRotateThroughTheInstances)
		{
			Prepare(5, 1, 0, 0);
			for (std::uint32_t i = 0; i < 5; i++)
				Pair(i).sFlag.update = 1;
			VUFlagCycles fc;
			mVUsetupFlagInstances(mVU, fc);
			const std::uint8_t expected[5] = {0, 1, 2, 3, 0};
			for (std::uint32_t i = 0; i < 5; i++)
			{
				EXPECT_EQ(Pair(i).sFlag.writeInstance, expected[i]) << i;
				EXPECT_EQ(Pair(i).sFlag.readInstance, expected[i]) << i;
			}
			EXPECT_EQ(fc.cycles, 5);
			EXPECT_EQ(fc.statusCycles[0], 8);
		}

		// FSSET drops the status writes before it back to the previous full one, except within
		// the last pairs of a block whose successor needs exact status.
		TEST_F(MicroVUFlagSetupTest, FssetRuleStaysOutOfTheLastPairs)
		{
			for (const bool exact : {false, true})
			{
				Prepare(3, 0, 0, exact ? 1 : 0);
				Pair(0).sFlag.update = 1;
				Pair(1).sFlag.update = 1;
				Pair(2).lower.isFsset = true;
				VUFlagCycles fc;
				mVUsetupFlagInstances(mVU, fc);
				EXPECT_EQ(Pair(0).sFlag.update, exact ? 1 : 0) << exact;
				EXPECT_EQ(Pair(1).sFlag.fullUpdate, 1) << exact;
			}
		}

		// The last-pairs rule and the reads stay inside the block: records past its last pair
		// (left by an earlier compile) change nothing.
		TEST_F(MicroVUFlagSetupTest, RecordsPastTheBlockAreNotRead)
		{
			Prepare(2, 1, 0, 1);
			Pair(0).sFlag.update = 1;
			Pair(2).sFlag.update = 1;
			Pair(2).stallCycles = 7;
			VUFlagCycles fc;
			mVUsetupFlagInstances(mVU, fc);
			EXPECT_EQ(Pair(0).sFlag.fullUpdate, 1);
			EXPECT_EQ(Pair(2).sFlag.fullUpdate, 0);
			EXPECT_EQ(fc.cycles, 2);
		}

		alignas(16) std::uint32_t s_status[4];

		class MicroVUFlagCodeTest : public MicroVUTest
		{
		};

		// The hand-over rotation for run counts 1 to 4: status register i receives the old value
		// of instance b[i], MAC and clip element i the old element b[i].
		TEST_F(MicroVUFlagCodeTest, BlockLinkRotationForEveryRunCount)
		{
			const struct
			{
				std::int32_t cycles[4];
				std::uint32_t n;
			} cases[] = {
				{{0, -1, -1, -1}, 1},
				{{9, 12, -1, -1}, 2},
				{{10, 11, 13, -1}, 3},
				{{13, 10, 11, 12}, 4},
			};
			constexpr std::int32_t AT = 10;
			const std::uint32_t status[4] = {0x111, 0x222, 0x333, 0x444};
			const std::uint32_t mac[4] = {0xa0, 0xa1, 0xa2, 0xa3};
			const std::uint32_t clip[4] = {0xc0, 0xc1, 0xc2, 0xc3};
			for (const auto& c : cases)
			{
				MicroVUState& mVU = microVU1;
				VUFlagCycles fc{};
				std::memcpy(fc.statusCycles, c.cycles, sizeof(fc.statusCycles));
				std::memcpy(fc.macCycles, c.cycles, sizeof(fc.macCycles));
				std::memcpy(fc.clipCycles, c.cycles, sizeof(fc.clipCycles));
				fc.cycles = AT;
				std::uint32_t b[4];
				ASSERT_EQ(mVUsortFlagInstances(c.cycles, AT, b), c.n);
				std::memcpy(mVU.macFlagInstances, mac, sizeof(mac));
				std::memcpy(mVU.clipFlagInstances, clip, sizeof(clip));
				mVU.compile.block.state = {};
				mVU.compile.block.state.exactMatch = 7;
				mVU.qInstance = 0;
				mVU.pInstance = 0;
				{
					MicroVUSnippet snippet;
					mVU.regAlloc->Reset();
					for (int i = 0; i < 4; i++)
						EmitMovRegImm(STATUS_REGS[i], status[i]);
					mVUemitBlockLinkSetup(mVU, fc);
					for (int i = 0; i < 4; i++)
						EmitMovStore(Mem(&s_status[i], 4), STATUS_REGS[i]);
					const CanaryCallResult result = snippet.Run();
					EXPECT_TRUE(result.damaged.empty());
				}
				for (int i = 0; i < 4; i++)
				{
					EXPECT_EQ(s_status[i], status[b[i]]) << "n " << c.n << " status " << i;
					EXPECT_EQ(mVU.macFlagInstances[i], mac[b[i]]) << "n " << c.n << " MAC " << i;
					EXPECT_EQ(mVU.clipFlagInstances[i], clip[b[i]]) << "n " << c.n << " clip " << i;
				}
			}
		}

		// Status normalisation: any bit of a per-field nibble sets the VI16 bit, U O I D and
		// their sticky copies move down; the final form copies one value to all four instances.
		TEST_F(MicroVUFlagCodeTest, StatusNormalisation)
		{
			const struct
			{
				std::uint32_t internal;
				std::uint32_t vi16;
			} cases[] = {
				{0x0F0F, 0x0041},
				{0xF0F0, 0x0082},
				{0x0100, 0x0001},
				{0x000F0000, 0x003C},
				{0x03C00000, 0x0F00},
				{0, 0},
			};
			MicroVUState& mVU = microVU1;
			for (const auto& c : cases)
			{
				mVU.macFlagInstances[2] = 0x1234;
				mVU.clipFlagInstances[3] = 0xabcdef;
				{
					MicroVUSnippet snippet;
					EmitMovRegImm(r13d, c.internal);
					mVUemitFlagWriteBack(mVU, 1, 2, 3, true);
					snippet.Run();
				}
				EXPECT_EQ(vu1Regs.VI[VI_STATUS].UL, c.vi16) << std::hex << c.internal;
				EXPECT_EQ(vu1Regs.VI[VI_MAC].UL, 0x1234u);
				EXPECT_EQ(vu1Regs.VI[VI_CLIP].UL, 0xabcdefu);
				for (int i = 0; i < 4; i++)
				{
					EXPECT_EQ(vu1Regs.microStatusCopies[i], c.internal);
					EXPECT_EQ(vu1Regs.microMacCopies[i], 0x1234u);
				}
			}
		}

		// The save around a host call keeps the stack aligned and leaves the 32-byte home area.
		TEST_F(MicroVUFlagCodeTest, HostCallSaveFrame)
		{
			MicroRegAllocator& alloc = *microVU1.regAlloc;
			Disassembler disassembler;
			const auto emitted = [&](const std::function<void()>& emit) {
				MicroVUSnippet snippet;
				emit();
				const std::uint8_t* end = snippet.End();
				std::string text;
				for (const DecodedInstruction& i : disassembler.decode(snippet.BodyBegin(), static_cast<std::size_t>(end - snippet.BodyBegin())))
					text += i.mnemonic + " " + i.operands + "; ";
				return text;
			};

			alloc.Reset();
			alloc.gprSlots[2].needed = 1;
			EXPECT_EQ(emitted([&] { mVUsaveHostCallRegs(alloc); }), "push rdx; sub rsp, 0x28; ");
			EXPECT_EQ(emitted([&] { mVUrestoreHostCallRegs(alloc); }), "add rsp, 0x28; pop rdx; ");

			alloc.Reset();
			alloc.xmmSlots[0].vfReg = 5;
			alloc.xmmSlots[3].vfReg = 32;
			EXPECT_EQ(emitted([&] { mVUsaveHostCallRegs(alloc); }),
				"sub rsp, 0x40; movaps xmmword ptr [rsp + 0x20], xmm0; movaps xmmword ptr [rsp + 0x30], xmm3; ");
			EXPECT_EQ(emitted([&] { mVUrestoreHostCallRegs(alloc); }),
				"movaps xmm3, xmmword ptr [rsp + 0x30]; movaps xmm0, xmmword ptr [rsp + 0x20]; add rsp, 0x40; ");
			alloc.Reset();
		}
	} // namespace
} // namespace kvex::test::mvu
