/*
 * Runs the EE's COP2 arithmetic by calling VU0's micro-mode decode tables. The header's handler
 * lists are expanded twice here: into one function per instruction, each wrapping an instance of
 * Cop2Run, and into two lookup tables built at compile time. A SPECIAL1 lookup reaches its handler
 * directly or passes through Cop2DispatchSpecial2 for a second lookup. Handlers take no arguments,
 * so everything travels through cpuRegs.code and vu0Regs.
 */
#include "core/VU/VUmacro.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/VU/VU.h"
#include "core/VU/VUflags.h"
#include "core/VU/VUops.h"


namespace
{
	enum class Body
	{
		UpperMain,
		UpperFd,
		LowerOp,
		LowerSub,
		None,
	};

	enum class After
	{
		Nothing,
		Publish,
		Clip,
		Divider,
	};

	constexpr std::uint32_t STATUS_CURRENT = 0xf;
	constexpr std::uint32_t STATUS_KEPT_BY_ARITHMETIC = 0xfc0;
	constexpr std::uint32_t STATUS_KEPT_BY_DIVIDER = 0x3cf;
	constexpr std::uint32_t DIVIDER_FLAGS = VU_STATUS_I | VU_STATUS_D;

	// No pipeline in macro mode: the flags are visible to the very next EE instruction.
	void PublishFlags(VURegisters& vu)
	{
		vu.VI[VI_MAC].UL = vu.macFlag;
		const std::uint32_t s = vu.statusFlag & STATUS_CURRENT;
		std::uint32_t& status = vu.VI[VI_STATUS].UL;
		// Sticky bits only accumulate here, while bits 4-5 fall outside the mask and clear: an old
		// 0x30 with s = 0x2 gives 0x82.
		status = (status & STATUS_KEPT_BY_ARITHMETIC) | s | (s << VU_STATUS_STICKY_SHIFT);
	}

	// Q at once; the current and sticky I and D become this instruction's alone.
	void PublishDivider(VURegisters& vu)
	{
		vu.VI[VI_Q].UL = vu.pendingQ.UL;
		const std::uint32_t f = vu.statusFlag & DIVIDER_FLAGS;
		std::uint32_t& status = vu.VI[VI_STATUS].UL;
		// The mask keeps bits 0-3 and 6-9, so a divide leaves the arithmetic flags as they were.
		status = (status & STATUS_KEPT_BY_DIVIDER) | f | (f << VU_STATUS_STICKY_SHIFT);
	}

	// Upper and lower sub-tables are indexed alike: table by index bits 0-1, slot by bits 2-6.
	constexpr std::uint32_t SubTable(std::uint32_t index)
	{
		return index & 3;
	}

	// Index 29 splits into table 1, slot 7.
	constexpr std::uint32_t SubSlot(std::uint32_t index)
	{
		return index >> 2;
	}

	template <Body B, std::uint32_t Index, After A>
	void Cop2Run()
	{
		VURegisters& vu = vu0Regs;
		vu.code = cpuRegs.code;
		// Body::None matches no branch, so such a handler only copies the instruction word.
		if constexpr (B == Body::UpperMain)
			VuUpperDecode[0].VuUpperTable[Index]();
		else if constexpr (B == Body::UpperFd)
			VuUpperDecode[0].VuUpperFdTables[SubTable(Index)][SubSlot(Index)]();
		else if constexpr (B == Body::LowerOp)
			VuLowerDecode[0].VuLowerOpTable[Index]();
		else if constexpr (B == Body::LowerSub)
			VuLowerDecode[0].VuLowerOpSubTables[SubTable(Index)][SubSlot(Index)]();

		if constexpr (A == After::Publish)
			PublishFlags(vu);
		else if constexpr (A == After::Clip)
			vu.VI[VI_CLIP].UL = vu.clipFlag;
		else if constexpr (A == After::Divider)
			PublishDivider(vu);
	}

	// Unlike VNOP's handler, this leaves even vu.code untouched.
	void Cop2_Empty()
	{
	}
} // namespace

#define KVEX_COP2_DEFINE_HANDLER(name, table, index, body, after) \
	void Cop2_##name() \
	{ \
		Cop2Run<Body::body, index, After::after>(); \
	}
KVEX_COP2_SPECIAL1_HANDLERS(KVEX_COP2_DEFINE_HANDLER)
KVEX_COP2_SPECIAL2_HANDLERS(KVEX_COP2_DEFINE_HANDLER)
#undef KVEX_COP2_DEFINE_HANDLER

namespace
{
	constexpr std::uint32_t VCALLMS_FUNCT = 0x38;
	constexpr std::uint32_t VCALLMSR_FUNCT = 0x39;

	template <std::size_t Size, std::uint32_t Table>
	constexpr std::array<Cop2Handler, Size> BuildCop2Table()
	{
		std::array<Cop2Handler, Size> t{};
		// Filling first means no slot is ever a null pointer.
		t.fill(&Cop2_Empty);
// The compile-time test keeps the other list out; SPECIAL2 index 67 would overrun the 64-entry
// table.
#define KVEX_COP2_TABLE_ENTRY(name, table, index, body, after) \
	if constexpr (table == Table) \
		t[index] = &Cop2_##name;
		KVEX_COP2_SPECIAL1_HANDLERS(KVEX_COP2_TABLE_ENTRY)
		KVEX_COP2_SPECIAL2_HANDLERS(KVEX_COP2_TABLE_ENTRY)
#undef KVEX_COP2_TABLE_ENTRY
		if constexpr (Table == 1)
		{
			t[VCALLMS_FUNCT] = &Cop2_VCALLMS;
			t[VCALLMSR_FUNCT] = &Cop2_VCALLMSR;
			// The low two bits of funct belong to the SPECIAL2 index, so all four values share one
			// dispatcher.
			for (std::uint32_t funct = 0x3c; funct <= 0x3f; funct++)
				t[funct] = &Cop2DispatchSpecial2;
		}
		else
		{
			t[59] = Cop2_VWAITQ;
		}
		return t;
	}
} // namespace

constinit const std::array<Cop2Handler, 64> Cop2TableSpecial1 = BuildCop2Table<64, 1>();
constinit const std::array<Cop2Handler, 128> Cop2TableSpecial2 = BuildCop2Table<128, 2>();

void Cop2DispatchSpecial2()
{
	const std::uint32_t code = cpuRegs.code;
	// Funct 0x3d with 7 in bits 6-10 gives 7 * 4 + 1 = 29, VABS. The largest index is 31 * 4 + 3 =
	// 127, the table's last slot.
	Cop2TableSpecial2[((code >> 6) & 31) * 4 + (code & 3)]();
}
