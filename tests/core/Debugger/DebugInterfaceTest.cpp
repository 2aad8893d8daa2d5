// The EE and IOP debug interfaces over the test rigs' memory: register categories, every
// category's registers, their text, the COP0 condition, memory validity and the IOP's wide
// accesses.

#include "EeTestRig.h"
#include "ElfBuilder.h"
#include "IopTestRig.h"

#include "common/TextUtil.h"
#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/ElfMemoryReader.h"
#include "core/Debugger/R5900Disasm.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VU.h"

#include "ccc/elf.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// Each word is the one before it plus 0x11111111, modulo 2^32, so the four differ and a
		// dropped, repeated or swapped word fails the comparison.
		DebugRegister128 Pattern(std::uint32_t seed)
		{
			return {{seed, seed + 0x11111111u, seed + 0x22222222u, seed + 0x33333333u}};
		}

		TEST(R5900DebugInterface, RegisterCategoriesAndNames)
		{
			DebugInterface& ee = R5900Debug;
			struct CategoryCase
			{
				const char* name;
				std::int32_t count;
				std::int32_t bits;
				// Expected answer of IsFloatCategory, which is false for categories that do not
				// exist.
				bool is_float;
			};
			// Slots 0 to 6 are the real categories in index order. The last two stand for the
			// indexes just outside that range. GPR counts 35 because pc, hi and lo follow the 32
			// general registers at 32 to 34, and VU0f counts 33 because ACC follows vf31.
			const CategoryCase categories[] = {{"GPR", 35, 128, false}, {"CP0", 32, 32, false}, {"FPR", 32, 32, true},
				{"FCR", 32, 32, false}, {"VU0f", 33, 128, true}, {"VU0i", 32, 32, false}, {"GS", 19, 64, false},
				{"Invalid", 0, 0, false}, {"Invalid", 0, 0, false}};
			EXPECT_EQ(ee.GetRegisterCategoryCount(), 7);
			// Runs from one below the valid range to one above it. 7 reaches its own "Invalid"
			// slot directly, while -1 cannot index the array and is sent to slot 8.
			for (std::int32_t c = -1; c < 8; c++)
			{
				SCOPED_TRACE(c);
				const CategoryCase& expected = categories[c < 0 ? 8 : c];
				EXPECT_STREQ(ee.GetRegisterCategoryName(c), expected.name);
				EXPECT_EQ(ee.GetRegisterCount(c), expected.count);
				EXPECT_EQ(ee.GetRegisterSize(c), expected.bits);
				EXPECT_EQ(ee.IsFloatCategory(c), expected.is_float);
			}
			struct NameCase
			{
				std::int32_t category;
				std::int32_t index;
				const char* name;
			};
			const NameCase names[] = {{0, 0, "zero"}, {0, 31, "ra"}, {0, 32, "pc"}, {0, 33, "hi"}, {0, 34, "lo"},
				{1, 7, "C0r7"}, {1, 12, "Status"}, {1, 30, "ErrorPC"}, {2, 0, "f00"}, {2, 31, "f31"}, {3, 31, "fcr31"},
				{4, 0, "vf00"}, {4, 32, "ACC"}, {5, 15, "vi15"}, {5, 16, "Status"}, {5, 29, "VPU-STAT"}, {6, 0, "PMODE"},
				{6, 14, "BGCOLOR"}, {6, 18, "SIGLBLID"}};
			for (const NameCase& n : names)
				EXPECT_STREQ(ee.GetRegisterName(n.category, n.index), n.name) << n.category << "/" << n.index;
			EXPECT_EQ(ee.GetCpuId(), DebugCpu::EE);
			EXPECT_EQ(&ee.GetSymbolGuardian(), &R5900SymbolGuardian);
		}

		// Each register is written through the interface, compared with the emulator's own state,
		// then read back through the interface, so a setter and a getter that share the same wrong
		// target cannot agree unnoticed.
		TEST(R5900DebugInterface, EveryCategoryReadsAndWritesItsRegisters)
		{
			EeTestRig rig;
			rig.Reset();
			rig.UseMachineMemoryMap();
			R5900DebugInterface& ee = R5900Debug;

			// 128-bit registers take all four words; 32-bit ones the low word.
			struct RegisterCase
			{
				std::int32_t category;
				std::int32_t index;
				// True when the register holds all 16 bytes, false when only the low 4 are its
				// own.
				bool wide;
				// Points into the live CPU state rather than at a copy, so the comparison sees
				// where the write really landed.
				const void* storage;
			};
			// pc is the one narrow entry in category 0, although the GPR category reports 128 bits
			// for every index.
			const RegisterCase cases[] = {
				{0, 5, true, &cpuRegs.GPR.r[5]},
				{0, 33, true, &cpuRegs.HI},
				{0, 34, true, &cpuRegs.LO},
				{0, 32, false, &cpuRegs.pc},
				{1, 12, false, &cpuRegs.CP0[12]},
				{2, 7, false, &fpuRegs.fpr[7]},
				{3, 31, false, &fpuRegs.fprc[31]},
				{4, 3, true, &vu0Regs.VF[3]},
				{4, 32, true, &vu0Regs.ACC},
				{5, 20, false, &vu0Regs.VI[20]},
			};
			std::uint32_t seed = 0x01020304;
			for (const RegisterCase& c : cases)
			{
				SCOPED_TRACE(ee.GetRegisterName(c.category, c.index));
				// The seed moves on before each case, starting at 0x01020314, so a value left over
				// from the previous register cannot pass for this one.
				const DebugRegister128 value = Pattern(seed += 0x10);
				ee.SetRegister(c.category, c.index, value);
				std::uint32_t stored[4] = {};
				// A narrow register must be copied as 4 bytes only, since 16 would run on into
				// whatever is stored after it.
				std::memcpy(stored, c.storage, c.wide ? 16 : 4);
				EXPECT_EQ(stored[0], value.words[0]);
				const DebugRegister128 read = ee.GetRegister(c.category, c.index);
				if (c.wide)
				{
					EXPECT_EQ(std::memcmp(stored, value.words.data(), 16), 0);
					EXPECT_EQ(read, value);
				}
				else
				{
					// All four words were offered to the setter, but the three upper ones must
					// read back as zero.
					EXPECT_EQ(read, DebugRegister128::FromU64(value.words[0]));
				}
			}
			EXPECT_EQ(ee.GetPC(), cpuRegs.pc);
			EXPECT_EQ(ee.GetHI(), ee.GetRegister(0, 33));

			// A GS register is written as a 64-bit store to its privileged address.
			ee.SetRegister(6, 14, DebugRegister128::FromU64(0x00332211, 0xDEAD));
			// Only the low half is compared. The 0xDEAD passed as the second argument must not
			// show up in it.
			EXPECT_EQ(ee.GetRegister(6, 14).Low64(), 0x00332211u);
			// Out of range: zero, and writes are ignored.
			EXPECT_EQ(ee.GetRegister(7, 0), DebugRegister128{});
			// Category 0 holds registers 0 to 34, so 35 is the first index past its end.
			EXPECT_EQ(ee.GetRegister(0, 35), DebugRegister128{});
			ee.SetRegister(7, 0, Pattern(1));

			// Text forms.
			ee.SetRegister(2, 1, DebugRegister128::FromU64(std::bit_cast<std::uint32_t>(1.5f)));
			// The float went in as its raw 32-bit pattern and comes out as a decimal number with
			// six places, so the text depends on the category being a float one.
			EXPECT_EQ(ee.GetRegisterString(2, 1), "1.500000");
			ee.SetRegister(0, 5, Pattern(0xA0000000));
			EXPECT_EQ(ee.GetRegisterString(0, 5), TextUtil::Format128Bits(Pattern(0xA0000000).words));
			// A 32-bit register outside the float categories uses the same 128-bit text as a GPR,
			// with its upper words zero.
			EXPECT_EQ(ee.GetRegisterString(1, 12), TextUtil::Format128Bits(ee.GetRegister(1, 12).words));
			// The VU0 integer and GS categories give an empty text even for valid indexes, just as
			// a category that does not exist does.
			EXPECT_EQ(ee.GetRegisterString(5, 20), "");
			EXPECT_EQ(ee.GetRegisterString(6, 0), "");
			EXPECT_EQ(ee.GetRegisterString(9, 0), "");
		}

		// The low ten bits of D_PCR choose channels, and the condition holds when every chosen
		// channel has its bit set in D_STAT.
		TEST(R5900DebugInterface, TheCop0ConditionComesFromTheDmacWords)
		{
			EeTestRig rig;
			rig.Reset();
			struct ConditionCase
			{
				std::uint32_t pcr;
				std::uint32_t stat;
				bool condition;
			};
			// With 0x201 against 0x001, bit 9 is chosen but not set, so the result is false. With
			// 0xFFFFFC00 nothing in the low ten bits is chosen, so it is true even though D_STAT
			// is zero.
			const ConditionCase cases[] = {
				{0, 0, true},
				{0x3FF, 0, false},
				{0x3FF, 0x3FF, true},
				{0x001, 0x001, true},
				{0x201, 0x001, false},
				{0xFFFFFC00, 0, true},
			};
			for (const ConditionCase& c : cases)
			{
				EEHwWrite32(D_PCR, c.pcr);
				EEHwWrite32(D_STAT, c.stat);
				EXPECT_EQ(R5900Debug.GetCop0Condition(), c.condition) << std::hex << c.pcr << " " << c.stat;
			}
		}

		TEST(R5900DebugInterface, MemoryAndValidity)
		{
			EeTestRig rig;
			rig.Reset();
			R5900DebugInterface& ee = R5900Debug;
			// Both words are planted through kseg0 with the emulator's own accessors, which reach
			// addresses that the debug interface itself refuses, such as 0x80100000.
			vtlb_WriteVirtual32(0x80100000, 0xCAFEF00D);
			vtlb_WriteVirtual32(0x80020000, 0x27BDFFF0);

			bool valid = false;
			EXPECT_EQ(ee.Read32(0x00100000, &valid), 0xCAFEF00Du);
			EXPECT_TRUE(valid);
			// The kernel's window of kseg0 and kseg1 is its first megabyte only.
			EXPECT_EQ(ee.Read32(0x80100000, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			// 0xA0020000 is the kseg1 alias of the word planted at 0x80020000.
			EXPECT_EQ(ee.Read32(0xA0020000, &valid), 0x27BDFFF0u);
			EXPECT_TRUE(valid);
			// Memory is little-endian, so the halfword at offset 2 is the upper half of
			// 0xCAFEF00D.
			EXPECT_EQ(ee.Read16(0x00100002, &valid), 0xCAFEu);
			// The same RAM is refused at its low address and admitted through kseg0 below, because
			// user addresses start at 0x00080000.
			EXPECT_EQ(ee.Read32(0x00010000, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			ee.Read32(0x80010000, &valid);
			EXPECT_TRUE(valid);
			// A hardware register: admitted, but not directly mapped.
			EXPECT_TRUE(ee.IsValidAddress(0x10003000));
			EXPECT_EQ(ee.Read32(0x10003000, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			// Without a validity pointer, the all-ones value is the only sign of a failed read.
			EXPECT_EQ(ee.Read64(0x00010000), ~0ull);

			EXPECT_TRUE(ee.Write32(0x00100004, 0x12345678));
			// Reading back through the kseg0 alias shows that the write reached RAM.
			EXPECT_EQ(vtlb_ReadVirtual32(0x80100004), 0x12345678u);
			EXPECT_FALSE(ee.Write32(0x00010000, 1));
			EXPECT_FALSE(ee.Write8(0x30000000, 1));

			// Many entries sit on either side of a limit: 0x0007FFFC and 0x00080000 at the start
			// of user RAM, 0x01FFFFFC and 0x02000000 at the end of 32 MB, 0x70003FFC and
			// 0x70004000 at the end of the 16 KB scratchpad.
			const std::pair<std::uint32_t, bool> validity[] = {{0x9FC00000, true}, {0xBFC00000, true}, {0x70003FFC, true},
				{0x70004000, false}, {0x30000000, false}, {0x0007FFFC, false}, {0x00080000, true}, {0x01FFFFFC, true},
				{0x02000000, false}, {0x80000000, true}, {0x800FFFFC, true}, {0x80100000, false}, {0xA0000000, true},
				{0x11000000, true}, {0x1000CFFC, true}, {0x1000D000, false}, {0x12001000, true}, {0x120010FC, true},
				{0x12001100, false},
				{0x11001000, true}, {0x10001000, true}, {0xFFFF8000, true}, {0xFFFF7FFC, false}, {0x50000000, false},
				{0x08000000, false}};
			for (const auto& [address, expected] : validity)
				EXPECT_EQ(ee.IsValidAddress(address), expected) << std::hex << address;

			// An unreadable word disassembles as all ones.
			EXPECT_EQ(ee.DisassembleAt(0x00010000, false), R5900Disasm::DisassembleOp(0xFFFFFFFF, 0x00010000, false));
			EXPECT_EQ(ee.DisassembleAt(0x80020000, true), R5900Disasm::DisassembleOp(0x27BDFFF0, 0x80020000, true));

			// RAM validity follows the selected size (and the map behind it).
			SetEERamSize(1);
			rig.UseMachineMemoryMap();
			// This address was refused in the table above. With 128 MB selected, RAM ends just
			// before 0x08000000, and the mirror at 0x20000000 ends just before 0x28000000.
			EXPECT_TRUE(ee.IsValidAddress(0x02000000));
			EXPECT_TRUE(ee.IsValidAddress(0x27FFFFFC));
			EXPECT_FALSE(ee.IsValidAddress(0x08000000));
			// The size outlives this test, so it has to be put back. The checks in between are
			// EXPECTs, which lets this line run even when one of them fails.
			SetEERamSize(0);
			rig.UseMachineMemoryMap();
			EXPECT_FALSE(ee.IsValidAddress(0x02000000));
			EXPECT_TRUE(ee.IsValidAddress(0x21FFFFFC));
		}

		// The IOP interface has a single category and 32-bit registers, and it differs from the EE
		// one in its out-of-range results and in refusing wide reads while accepting wide writes.
		TEST(R3000DebugInterface, RegistersMemoryAndWideAccesses)
		{
			IopTestRig rig;
			rig.Reset();
			R3000DebugInterface& iop = R3000Debug;
			EXPECT_EQ(iop.GetRegisterCategoryCount(), 1);
			EXPECT_STREQ(iop.GetRegisterCategoryName(0), "GPR");
			EXPECT_STREQ(iop.GetRegisterCategoryName(1), "Invalid");
			EXPECT_EQ(iop.GetRegisterSize(0), 32);
			EXPECT_EQ(iop.GetRegisterSize(1), 0);
			EXPECT_EQ(iop.GetRegisterCount(1), 0);
			EXPECT_FALSE(iop.IsFloatCategory(0));
			EXPECT_STREQ(iop.GetRegisterName(0, 29), "sp");
			EXPECT_STREQ(iop.GetRegisterName(0, 34), "lo");
			EXPECT_STREQ(iop.GetRegisterName(1, 0), "Invalid");
			EXPECT_EQ(iop.GetCpuId(), DebugCpu::IOP);
			EXPECT_FALSE(iop.GetCop0Condition());
			EXPECT_EQ(&iop.GetSymbolGuardian(), &R3000SymbolGuardian);

			iop.SetRegister(0, 8, Pattern(0x80001234));
			EXPECT_EQ(iopRegs.gpr[8], 0x80001234u);
			EXPECT_EQ(iop.GetRegister(0, 8), DebugRegister128::FromU64(0x80001234));
			iop.SetRegister(0, 33, DebugRegister128::FromU64(7));
			iop.SetRegister(0, 34, DebugRegister128::FromU64(9));
			// Indexes 32, 33 and 34 are pc, hi and lo, the same numbering as in the EE's category
			// 0.
			iop.SetRegister(0, 32, DebugRegister128::FromU64(0x1000));
			EXPECT_EQ(iopRegs.hi, 7u);
			EXPECT_EQ(iopRegs.lo, 9u);
			EXPECT_EQ(iop.GetPC(), 0x1000u);
			EXPECT_EQ(iop.GetHI(), DebugRegister128::FromU64(7));
			// Out of range gives 0xFFFFFFFF in the low word here, where the EE interface gives
			// zero.
			EXPECT_EQ(iop.GetRegister(1, 0), DebugRegister128::FromU64(0xFFFFFFFF));
			iop.SetRegister(1, 0, Pattern(5));
			EXPECT_EQ(iop.GetRegisterString(0, 33), TextUtil::Format128Bits(DebugRegister128::FromU64(7).words));
			EXPECT_EQ(iop.GetRegisterString(1, 0), "Invalid");

			// Set to true beforehand so that the false seen afterwards must have been written by
			// the call.
			bool valid = true;
			EXPECT_EQ(iop.Read64(0x1000, &valid), ~0ull);
			EXPECT_FALSE(valid);
			valid = true;
			const __m128i wide = iop.Read128(0x1000, &valid);
			EXPECT_FALSE(valid);
			// The mask has one bit per byte, so 0xFFFF means that all four lanes equal -1.
			EXPECT_EQ(_mm_movemask_epi8(_mm_cmpeq_epi32(wide, _mm_set1_epi32(-1))), 0xFFFF);

			EXPECT_TRUE(iop.Write64(0x1000, 0x1122334455667788ull));
			// The low word goes to the lower address.
			EXPECT_EQ(IopMemory::Read32(0x1000), 0x55667788u);
			EXPECT_EQ(IopMemory::Read32(0x1004), 0x11223344u);
			EXPECT_TRUE(iop.Write128(0x2000, _mm_setr_epi32(1, 2, 3, 4)));
			for (std::uint32_t i = 0; i < 4; i++)
				EXPECT_EQ(IopMemory::Read32(0x2000 + i * 4), i + 1);
			EXPECT_EQ(iop.Read32(0x2004, &valid), 2u);
			EXPECT_TRUE(valid);
			// 0x80002008 is the kseg0 alias of 0x2008, where the third lane was stored.
			EXPECT_EQ(iop.Read16(0x80002008), 3u);
			EXPECT_EQ(iop.Read32(0x00400000, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			EXPECT_FALSE(iop.Write32(0x00400000, 1));
			EXPECT_FALSE(iop.Write64(0x00400000, 1));
			const std::uint32_t expectedBytes[] = {1, 2};
			// Comparison works over the same RAM where 64-bit reads are refused. At 0x2004 the
			// words are 2 and 3, so the second call must fail.
			EXPECT_TRUE(iop.CompareBytes(0x2000, expectedBytes, sizeof(expectedBytes)));
			EXPECT_FALSE(iop.CompareBytes(0x2004, expectedBytes, sizeof(expectedBytes)));

			const std::pair<std::uint32_t, bool> validity[] = {{0x1D000000, true}, {0xBD000010, true}, {0x1F400000, true},
				{0x1F9FFFFC, true}, {0x1FA00000, false}, {0xBFC00000, true}, {0x001FFFFC, true}, {0x00200000, false},
				{0x80100000, true}, {0x1E000000, false}};
			for (const auto& [address, expected] : validity)
				EXPECT_EQ(iop.IsValidAddress(address), expected) << std::hex << address;

			// The extended RAM size widens the IOP's RAM too.
			SetEERamSize(1);
			// Refused in the table above while RAM ended at 2 MB. The larger size ends at 8 MB,
			// just before 0x00800000.
			EXPECT_TRUE(iop.IsValidAddress(0x00200000));
			EXPECT_TRUE(iop.IsValidAddress(0x007FFFFC));
			EXPECT_FALSE(iop.IsValidAddress(0x00800000));
			// Puts the shared size back for the tests that follow.
			SetEERamSize(0);
		}

		TEST(ElfMemoryReader, ReadsOnlyWholeRangesOfTheFileAndRefusesWrites)
		{
			// One loaded segment over the file's first 0x40 bytes.
			ElfBuilder builder;
			// Addresses 0x1000 to 0x103F have bytes in the file, while 0x1040 to 0x107F exist only
			// in the memory size and so have nothing to read.
			builder.Segment({.Offset = 0, .VirtualAddress = 0x1000, .FileSize = 0x40, .MemorySize = 0x80});
			const std::string file = builder.Build();
			ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(std::vector<std::uint8_t>(file.begin(), file.end()));
			// Fatal on failure, because the image is dereferenced next.
			ASSERT_TRUE(image.success());
			ElfMemoryReader reader(*image);
			// Takes the expected word straight from the built file. With a segment offset of 0, an
			// address minus 0x1000 is the file offset.
			auto word = [&](std::size_t offset) {
				std::uint32_t w;
				std::memcpy(&w, file.data() + offset, 4);
				return w;
			};

			bool valid = false;
			EXPECT_EQ(reader.Read32(0x1000, &valid), word(0));
			EXPECT_TRUE(valid);
			EXPECT_EQ(reader.Read32(0x103C, &valid), word(0x3C));
			EXPECT_TRUE(valid);
			// char may be signed, so the byte is converted before it is compared with an unsigned
			// result.
			EXPECT_EQ(reader.Read8(0x103F, &valid), static_cast<std::uint8_t>(file[0x3F]));
			// Straddling the end of the segment's file bytes, or past them within its memory size.
			EXPECT_EQ(reader.Read32(0x103E, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			EXPECT_EQ(reader.Read64(0x103C, &valid), 0xFFFFFFFFFFFFFFFFull);
			EXPECT_FALSE(valid);
			EXPECT_EQ(reader.Read8(0x1040, &valid), 0xFFu);
			EXPECT_FALSE(valid);
			// Sixteen bytes from 0x1030 end exactly at 0x1040 and fit. Starting one byte later
			// needs 0x1040 itself and fails.
			reader.Read128(0x1030, &valid);
			EXPECT_TRUE(valid);
			reader.Read128(0x1031, &valid);
			EXPECT_FALSE(valid);

			std::uint8_t bytes[8] = {};
			EXPECT_TRUE(reader.ReadBytes(0x1008, bytes, 8));
			EXPECT_EQ(std::memcmp(bytes, file.data() + 8, 8), 0);
			EXPECT_TRUE(reader.CompareBytes(0x1008, bytes, 8));
			// Changing one bit of the last byte shows that the comparison covers the full length.
			bytes[7] ^= 1;
			EXPECT_FALSE(reader.CompareBytes(0x1008, bytes, 8));
			EXPECT_FALSE(reader.ReadBytes(0x103C, bytes, 8));

			EXPECT_FALSE(reader.Write8(0x1000, 1));
			EXPECT_FALSE(reader.Write16(0x1000, 1));
			EXPECT_FALSE(reader.Write32(0x1000, 1));
			EXPECT_FALSE(reader.Write64(0x1000, 1));
			EXPECT_FALSE(reader.Write128(0x1000, _mm_setzero_si128()));
			EXPECT_FALSE(reader.WriteBytes(0x1000, bytes, 1));
			// The refused writes left the first word as it was.
			EXPECT_EQ(reader.Read32(0x1000), word(0));
		}
	} // namespace
} // namespace kvex::test
