/*
 * Assembles MIPS code and data into segments of bytes, and lists sample instructions with the GNU
 * text for each. The Emit methods check their operands, put the word together and append it at
 * Here(); a target given as a label is queued as a fixup, which Finish patches once the labels are
 * bound. Operands out of range are reported as test failures and cut to their field, so assembly
 * goes on. Listing drives the same methods from a table of rows, each with a form that picks both
 * the call and the operand text.
 */
#include "MipsAssembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>

namespace kvex::test
{
	namespace
	{
		// Marks a label made but not yet bound. The value is odd, so no aligned instruction can
		// have it as its address.
		constexpr std::uint32_t UNBOUND = 0xffffffff;

		// The operand forms, for the listing's text.
		enum class Form
		{
			// A form's name is pasted onto KVEX_MIPS_CALL_, so a new form needs such a macro as
			// well as a case in Operands; one with a dest mask needs a case in Suffix too.
			RdRsRt,
			RdRtRs,
			RdRtSa,
			RtRsSimm,
			RtRsUimm,
			RtUimm,
			RsSimm,
			RsUimm,
			RtMem,
			FtMem,
			OpMem,
			CopRegMem,
			RsRtBranch,
			RsBranch,
			Branch,
			Jump,
			Rs,
			Rd,
			RdRs,
			RdRt,
			RsRt,
			ZeroRsRt,
			None,
			Code20,
			Code10,
			RtCopReg,
			RtFs,
			FdFsFt,
			FdFs,
			FdFt,
			FsFt,
			Gte,
			VuFdFsFt,
			VuFdFsFtBc,
			VuFdFsI,
			VuFdFsQ,
			VuAccFsFt,
			VuAccFsFtBc,
			VuAccFsI,
			VuAccFsQ,
			VuFtFs,
			VuClip,
			VuOpmula,
			VuOpmsub,
			VuDiv,
			VuSqrt,
			VuLoadInc,
			VuLoadDec,
			VuStoreInc,
			VuStoreDec,
			ViDSt,
			ViTsImm5,
			VuMtir,
			VuMfir,
			VuIlwr,
			VuRFt,
			VuRFs,
			RtVf,
			VfMem,
			VuCallms,
			VuCallmsr,
		};

		// Operands of one listing line: every field differs from the others, and the two sets
		// together fill each field with both small and large values.
		struct Sample
		{
			Gpr rd, rs, rt;
			std::uint32_t sa;
			std::int32_t simm;
			std::uint32_t uimm;
			std::uint32_t operation;
			Fpr fd, fs, ft;
			std::uint32_t cop_reg;
			// Counted from the branch itself, while the encoding counts from the instruction after
			// it: 16 is stored as (16 - 4) / 4 = 3.
			std::int32_t branch_offset;
			std::uint32_t jump_target;
			std::uint32_t code20;
			std::uint32_t code10;
			GteFields gte;
			// VU0 macro forms: the dest mask, the fsf and ftf lanes, IADDI's immediate; their VF
			// registers are fd, fs and ft, their VI registers the low four bits of rd, rs and rt.
			vu::Dest dest;
			vu::Lane lane_s, lane_t;
			std::int32_t imm5;
			// VCALLMS: a byte address in VU0's micro memory.
			std::uint32_t callms;
		};

		// Several values sit at the edge of their field, so that a field cut too narrow shows in
		// the listing: simm 32767, the imm5 pair -16 and 15, the jump target 0x0ffffffc and the
		// callms address 0x3fff8.
		constexpr Sample SAMPLES[] = {
			{Gpr{3}, Gpr{17}, Gpr{26}, 19, -12345, 0xbeef, 7, Fpr{7}, Fpr{21}, Fpr{12}, 12, 16, 0x0ffffffc, 0x12345, 7,
				GteFields{1, 0, 0, 0, 0}, vu::XYZW, vu::Lane::x, vu::Lane::w, -16, 0x1238},
			{Gpr{28}, Gpr{30}, Gpr{1}, 31, 32767, 0, 31, Fpr{31}, Fpr{0}, Fpr{30}, 30, -32764, 0x01234560, 0, 1023,
				GteFields{0, 3, 2, 1, 1}, vu::XZ, vu::Lane::z, vu::Lane::y, 15, 0x3fff8},
		};

		std::string R(Gpr g)
		{
			return fmt::format("${}", g.n);
		}

		std::string F(Fpr f)
		{
			return fmt::format("$f{}", f.n);
		}

		constexpr char LANE_LETTERS[] = "xyzw";

		std::string VuF(Fpr f)
		{
			return fmt::format("$vf{}", f.n);
		}

		std::string VuI(Gpr g)
		{
			// Keeps the low four bits, as the call macros do for their Vi arguments; both must cut
			// the same way or text and word would name different registers. Register 17 becomes
			// $vi1.
			return fmt::format("$vi{}", g.n & 15);
		}

		// The dest suffix of the mnemonic: ".xyzw", ".xz", ...
		std::string DestSuffix(std::uint32_t dest)
		{
			std::string suffix = ".";
			for (std::uint32_t lane = 0; lane < 4; lane++)
			{
				// The first letter belongs to the highest bit: a mask of 10 gives ".xz".
				if (dest & (8u >> lane))
					suffix += LANE_LETTERS[lane];
			}
			return suffix;
		}

		vu::Dest LaneDest(vu::Lane lane)
		{
			return static_cast<vu::Dest>(8u >> static_cast<std::uint32_t>(lane));
		}

		char Letter(vu::Lane lane)
		{
			return LANE_LETTERS[static_cast<std::uint32_t>(lane)];
		}

		// What follows the mnemonic before the operands: the dest mask of the VU0 forms.
		std::string Suffix(Form form, const Sample& s)
		{
			switch (form)
			{
				case Form::VuFdFsFt:
				case Form::VuFdFsFtBc:
				case Form::VuFdFsI:
				case Form::VuFdFsQ:
				case Form::VuAccFsFt:
				case Form::VuAccFsFtBc:
				case Form::VuAccFsI:
				case Form::VuAccFsQ:
				case Form::VuFtFs:
				case Form::VuLoadInc:
				case Form::VuLoadDec:
				case Form::VuStoreInc:
				case Form::VuStoreDec:
				case Form::VuMfir:
				case Form::VuRFt:
					return DestSuffix(s.dest);
				// This form reads one lane, so its mask comes from lane_t, as in its call macro,
				// and not from the sample's dest.
				case Form::VuIlwr:
					return DestSuffix(LaneDest(s.lane_t));
				case Form::VuClip:
				case Form::VuOpmula:
				case Form::VuOpmsub:
					return ".xyz";
				default:
					return "";
			}
		}

		std::string Mem(std::int32_t offset, Gpr base)
		{
			return fmt::format("{}({})", offset, R(base));
		}

		// GNU syntax of one form with a sample; branch targets relative to the line.
		std::string Operands(Form form, const Sample& s, std::uint32_t word)
		{
			// Gives ".+16" or ".-32764". The dot is the assembler's current address, so the text
			// holds wherever the line lands.
			const std::string target = fmt::format(".{:+d}", s.branch_offset);
			switch (form)
			{
				case Form::RdRsRt: return fmt::format("{}, {}, {}", R(s.rd), R(s.rs), R(s.rt));
				case Form::RdRtRs: return fmt::format("{}, {}, {}", R(s.rd), R(s.rt), R(s.rs));
				case Form::RdRtSa: return fmt::format("{}, {}, {}", R(s.rd), R(s.rt), s.sa);
				case Form::RtRsSimm: return fmt::format("{}, {}, {}", R(s.rt), R(s.rs), s.simm);
				case Form::RtRsUimm: return fmt::format("{}, {}, 0x{:x}", R(s.rt), R(s.rs), s.uimm);
				case Form::RtUimm: return fmt::format("{}, 0x{:x}", R(s.rt), s.uimm);
				case Form::RsSimm: return fmt::format("{}, {}", R(s.rs), s.simm);
				case Form::RsUimm: return fmt::format("{}, 0x{:x}", R(s.rs), s.uimm);
				case Form::RtMem: return fmt::format("{}, {}", R(s.rt), Mem(s.simm, s.rs));
				case Form::FtMem: return fmt::format("{}, {}", F(s.ft), Mem(s.simm, s.rs));
				case Form::OpMem: return fmt::format("{}, {}", s.operation, Mem(s.simm, s.rs));
				case Form::CopRegMem: return fmt::format("${}, {}", s.cop_reg, Mem(s.simm, s.rs));
				case Form::RsRtBranch: return fmt::format("{}, {}, {}", R(s.rs), R(s.rt), target);
				case Form::RsBranch: return fmt::format("{}, {}", R(s.rs), target);
				case Form::Branch: return target;
				case Form::Jump: return fmt::format("0x{:x}", s.jump_target);
				case Form::Rs: return R(s.rs);
				case Form::Rd: return R(s.rd);
				case Form::RdRs: return fmt::format("{}, {}", R(s.rd), R(s.rs));
				case Form::RdRt: return fmt::format("{}, {}", R(s.rd), R(s.rt));
				case Form::RsRt: return fmt::format("{}, {}", R(s.rs), R(s.rt));
				case Form::ZeroRsRt: return fmt::format("$0, {}, {}", R(s.rs), R(s.rt));
				case Form::None: return "";
				case Form::Code20: return fmt::format("0x{:x}", s.code20);
				case Form::Code10: return fmt::format("{}", s.code10);
				case Form::RtCopReg: return fmt::format("{}, ${}", R(s.rt), s.cop_reg);
				case Form::RtFs: return fmt::format("{}, {}", R(s.rt), F(s.fs));
				case Form::FdFsFt: return fmt::format("{}, {}, {}", F(s.fd), F(s.fs), F(s.ft));
				case Form::FdFs: return fmt::format("{}, {}", F(s.fd), F(s.fs));
				case Form::FdFt: return fmt::format("{}, {}", F(s.fd), F(s.ft));
				case Form::FsFt: return fmt::format("{}, {}", F(s.fs), F(s.ft));
				// GNU knows no GTE mnemonics: the command goes as the immediate of "cop2".
				case Form::Gte: return fmt::format("0x{:x}", word & 0x1ffffff);
				case Form::VuFdFsFt: return fmt::format("{}, {}, {}", VuF(s.fd), VuF(s.fs), VuF(s.ft));
				// The broadcast lane is part of the instruction, not of the sample, so its letter
				// is read back from the low two bits of the word: 2 gives z.
				case Form::VuFdFsFtBc: return fmt::format("{}, {}, {}{}", VuF(s.fd), VuF(s.fs), VuF(s.ft), LANE_LETTERS[word & 3]);
				case Form::VuFdFsI: return fmt::format("{}, {}, $I", VuF(s.fd), VuF(s.fs));
				case Form::VuFdFsQ: return fmt::format("{}, {}, $Q", VuF(s.fd), VuF(s.fs));
				case Form::VuAccFsFt: return fmt::format("$ACC, {}, {}", VuF(s.fs), VuF(s.ft));
				case Form::VuAccFsFtBc: return fmt::format("$ACC, {}, {}{}", VuF(s.fs), VuF(s.ft), LANE_LETTERS[word & 3]);
				case Form::VuAccFsI: return fmt::format("$ACC, {}, $I", VuF(s.fs));
				case Form::VuAccFsQ: return fmt::format("$ACC, {}, $Q", VuF(s.fs));
				case Form::VuFtFs: return fmt::format("{}, {}", VuF(s.ft), VuF(s.fs));
				case Form::VuClip: return fmt::format("{}, {}w", VuF(s.fs), VuF(s.ft));
				case Form::VuOpmula: return fmt::format("$ACC, {}, {}", VuF(s.fs), VuF(s.ft));
				case Form::VuOpmsub: return fmt::format("{}, {}, {}", VuF(s.fd), VuF(s.fs), VuF(s.ft));
				case Form::VuDiv: return fmt::format("$Q, {}{}, {}{}", VuF(s.fs), Letter(s.lane_s), VuF(s.ft), Letter(s.lane_t));
				case Form::VuSqrt: return fmt::format("$Q, {}{}", VuF(s.ft), Letter(s.lane_t));
				case Form::VuLoadInc: return fmt::format("{}, ({}++)", VuF(s.ft), VuI(s.rs));
				case Form::VuLoadDec: return fmt::format("{}, (--{})", VuF(s.ft), VuI(s.rs));
				// Stores take the address register from rt, where loads take it from rs; the call
				// macros follow the same split.
				case Form::VuStoreInc: return fmt::format("{}, ({}++)", VuF(s.fs), VuI(s.rt));
				case Form::VuStoreDec: return fmt::format("{}, (--{})", VuF(s.fs), VuI(s.rt));
				case Form::ViDSt: return fmt::format("{}, {}, {}", VuI(s.rd), VuI(s.rs), VuI(s.rt));
				case Form::ViTsImm5: return fmt::format("{}, {}, {}", VuI(s.rt), VuI(s.rs), s.imm5);
				case Form::VuMtir: return fmt::format("{}, {}{}", VuI(s.rt), VuF(s.fs), Letter(s.lane_s));
				case Form::VuMfir: return fmt::format("{}, {}", VuF(s.ft), VuI(s.rs));
				case Form::VuIlwr: return fmt::format("{}, ({})", VuI(s.rt), VuI(s.rs));
				case Form::VuRFt: return fmt::format("{}, $R", VuF(s.ft));
				case Form::VuRFs: return fmt::format("$R, {}{}", VuF(s.fs), Letter(s.lane_s));
				case Form::RtVf: return fmt::format("{}, {}", R(s.rt), VuF(s.fs));
				case Form::VfMem: return fmt::format("{}, {}", VuF(s.ft), Mem(s.simm, s.rs));
				case Form::VuCallms: return fmt::format("0x{:x}", s.callms);
				case Form::VuCallmsr: return "$vi27";
			}
			return "";
		}

		// How the listing calls each form's method with a sample.
#define KVEX_MIPS_CALL_RdRsRt(call, s, here) call(s.rd, s.rs, s.rt)
#define KVEX_MIPS_CALL_RdRtRs(call, s, here) call(s.rd, s.rt, s.rs)
#define KVEX_MIPS_CALL_RdRtSa(call, s, here) call(s.rd, s.rt, s.sa)
#define KVEX_MIPS_CALL_RtRsSimm(call, s, here) call(s.rt, s.rs, s.simm)
#define KVEX_MIPS_CALL_RtRsUimm(call, s, here) call(s.rt, s.rs, s.uimm)
#define KVEX_MIPS_CALL_RtUimm(call, s, here) call(s.rt, s.uimm)
#define KVEX_MIPS_CALL_RsSimm(call, s, here) call(s.rs, s.simm)
#define KVEX_MIPS_CALL_RsUimm(call, s, here) call(s.rs, s.uimm)
#define KVEX_MIPS_CALL_RtMem(call, s, here) call(s.rt, s.simm, s.rs)
#define KVEX_MIPS_CALL_FtMem(call, s, here) call(s.ft, s.simm, s.rs)
#define KVEX_MIPS_CALL_OpMem(call, s, here) call(s.operation, s.simm, s.rs)
#define KVEX_MIPS_CALL_CopRegMem(call, s, here) call(s.cop_reg, s.simm, s.rs)
// The method gets an absolute target, `here` being the address at which the branch is about to be
// emitted.
#define KVEX_MIPS_CALL_RsRtBranch(call, s, here) call(s.rs, s.rt, here + s.branch_offset)
#define KVEX_MIPS_CALL_RsBranch(call, s, here) call(s.rs, here + s.branch_offset)
#define KVEX_MIPS_CALL_Branch(call, s, here) call(here + s.branch_offset)
#define KVEX_MIPS_CALL_Jump(call, s, here) call(s.jump_target)
#define KVEX_MIPS_CALL_Rs(call, s, here) call(s.rs)
#define KVEX_MIPS_CALL_Rd(call, s, here) call(s.rd)
#define KVEX_MIPS_CALL_RdRs(call, s, here) call(s.rd, s.rs)
#define KVEX_MIPS_CALL_RdRt(call, s, here) call(s.rd, s.rt)
#define KVEX_MIPS_CALL_RsRt(call, s, here) call(s.rs, s.rt)
#define KVEX_MIPS_CALL_ZeroRsRt(call, s, here) call(s.rs, s.rt)
#define KVEX_MIPS_CALL_None(call, s, here) call()
#define KVEX_MIPS_CALL_Code20(call, s, here) call(s.code20)
#define KVEX_MIPS_CALL_Code10(call, s, here) call(s.code10)
#define KVEX_MIPS_CALL_RtCopReg(call, s, here) call(s.rt, s.cop_reg)
#define KVEX_MIPS_CALL_RtFs(call, s, here) call(s.rt, s.fs)
#define KVEX_MIPS_CALL_FdFsFt(call, s, here) call(s.fd, s.fs, s.ft)
#define KVEX_MIPS_CALL_FdFs(call, s, here) call(s.fd, s.fs)
#define KVEX_MIPS_CALL_FdFt(call, s, here) call(s.fd, s.ft)
#define KVEX_MIPS_CALL_FsFt(call, s, here) call(s.fs, s.ft)
#define KVEX_MIPS_CALL_Gte(call, s, here) call(s.gte)
#define KVEX_MIPS_CALL_VuFdFsFt(call, s, here) call(s.dest, Vf{s.fd.n}, Vf{s.fs.n}, Vf{s.ft.n})
// Same arguments as the plain form, since the broadcast lane belongs to the method called.
#define KVEX_MIPS_CALL_VuFdFsFtBc(call, s, here) KVEX_MIPS_CALL_VuFdFsFt(call, s, here)
#define KVEX_MIPS_CALL_VuFdFsI(call, s, here) call(s.dest, Vf{s.fd.n}, Vf{s.fs.n})
#define KVEX_MIPS_CALL_VuFdFsQ(call, s, here) KVEX_MIPS_CALL_VuFdFsI(call, s, here)
#define KVEX_MIPS_CALL_VuAccFsFt(call, s, here) call(s.dest, Vf{s.fs.n}, Vf{s.ft.n})
#define KVEX_MIPS_CALL_VuAccFsFtBc(call, s, here) KVEX_MIPS_CALL_VuAccFsFt(call, s, here)
#define KVEX_MIPS_CALL_VuAccFsI(call, s, here) call(s.dest, Vf{s.fs.n})
#define KVEX_MIPS_CALL_VuAccFsQ(call, s, here) KVEX_MIPS_CALL_VuAccFsI(call, s, here)
#define KVEX_MIPS_CALL_VuFtFs(call, s, here) call(s.dest, Vf{s.ft.n}, Vf{s.fs.n})
#define KVEX_MIPS_CALL_VuClip(call, s, here) call(Vf{s.fs.n}, Vf{s.ft.n})
#define KVEX_MIPS_CALL_VuOpmula(call, s, here) KVEX_MIPS_CALL_VuClip(call, s, here)
#define KVEX_MIPS_CALL_VuOpmsub(call, s, here) call(Vf{s.fd.n}, Vf{s.fs.n}, Vf{s.ft.n})
#define KVEX_MIPS_CALL_VuDiv(call, s, here) call(Vf{s.fs.n}, s.lane_s, Vf{s.ft.n}, s.lane_t)
#define KVEX_MIPS_CALL_VuSqrt(call, s, here) call(Vf{s.ft.n}, s.lane_t)
#define KVEX_MIPS_CALL_VuLoadInc(call, s, here) call(s.dest, Vf{s.ft.n}, Vi{static_cast<std::uint8_t>(s.rs.n & 15)})
#define KVEX_MIPS_CALL_VuLoadDec(call, s, here) KVEX_MIPS_CALL_VuLoadInc(call, s, here)
#define KVEX_MIPS_CALL_VuStoreInc(call, s, here) call(s.dest, Vf{s.fs.n}, Vi{static_cast<std::uint8_t>(s.rt.n & 15)})
#define KVEX_MIPS_CALL_VuStoreDec(call, s, here) KVEX_MIPS_CALL_VuStoreInc(call, s, here)
#define KVEX_MIPS_CALL_ViDSt(call, s, here) \
	call(Vi{static_cast<std::uint8_t>(s.rd.n & 15)}, Vi{static_cast<std::uint8_t>(s.rs.n & 15)}, \
		Vi{static_cast<std::uint8_t>(s.rt.n & 15)})
#define KVEX_MIPS_CALL_ViTsImm5(call, s, here) \
	call(Vi{static_cast<std::uint8_t>(s.rt.n & 15)}, Vi{static_cast<std::uint8_t>(s.rs.n & 15)}, s.imm5)
#define KVEX_MIPS_CALL_VuMtir(call, s, here) call(Vi{static_cast<std::uint8_t>(s.rt.n & 15)}, Vf{s.fs.n}, s.lane_s)
#define KVEX_MIPS_CALL_VuMfir(call, s, here) call(s.dest, Vf{s.ft.n}, Vi{static_cast<std::uint8_t>(s.rs.n & 15)})
#define KVEX_MIPS_CALL_VuIlwr(call, s, here) \
	call(LaneDest(s.lane_t), Vi{static_cast<std::uint8_t>(s.rt.n & 15)}, Vi{static_cast<std::uint8_t>(s.rs.n & 15)})
#define KVEX_MIPS_CALL_VuRFt(call, s, here) call(s.dest, Vf{s.ft.n})
#define KVEX_MIPS_CALL_VuRFs(call, s, here) call(Vf{s.fs.n}, s.lane_s)
#define KVEX_MIPS_CALL_RtVf(call, s, here) call(s.rt, Vf{s.fs.n})
#define KVEX_MIPS_CALL_VfMem(call, s, here) call(Vf{s.ft.n}, s.simm, s.rs)
#define KVEX_MIPS_CALL_VuCallms(call, s, here) call(s.callms)
#define KVEX_MIPS_CALL_VuCallmsr(call, s, here) call()
	} // namespace

	MipsAssembler::MipsAssembler(std::uint32_t origin) : m_entry(origin)
	{
		// There is at least one segment from here on, which the uses of m_segments.back() rely on.
		m_segments.push_back({origin, {}});
	}

	std::uint32_t MipsAssembler::Field(const char* mnemonic, std::uint32_t value)
	{
		// Reported but not stopped: 33 is encoded as 1, so it cannot spill into the neighbouring
		// fields.
		if (value > 31)
			ADD_FAILURE() << mnemonic << ": field value " << value << " does not fit 5 bits";
		return value & 31;
	}

	std::uint32_t MipsAssembler::Here() const
	{
		const MipsSegment& segment = m_segments.back();
		return segment.address + static_cast<std::uint32_t>(segment.bytes.size());
	}

	void MipsAssembler::org(std::uint32_t address)
	{
		// An empty segment is moved instead of left behind, and an org to the current address adds
		// no segment.
		if (m_segments.back().bytes.empty())
			m_segments.back().address = address;
		else if (address != Here())
			m_segments.push_back({address, {}});
		// Until SetEntry is called, the entry follows the first segment: org(0x1000) on a fresh
		// assembler moves it there, while org(0x2000) after some code opens a second segment and
		// leaves it.
		if (!m_entrySet && m_segments.size() == 1)
			m_entry = address;
	}

	void MipsAssembler::align(std::uint32_t bytes)
	{
		// Adds zeros up to the next multiple: at 0x1006, align(8) adds two. Whole zero words run
		// as NOPs. `bytes` must not be 0.
		while (Here() % bytes != 0)
			m_segments.back().bytes.push_back(0);
	}

	// Instructions go through here, to be checked for alignment and remembered as the last word;
	// word() appends data at any address and leaves m_lastWord alone.
	void MipsAssembler::EmitWord(std::uint32_t value)
	{
		if (Here() % 4 != 0)
			ADD_FAILURE() << "instruction at unaligned address 0x" << std::hex << Here();
		m_lastWord = value;
		word(value);
	}

	void MipsAssembler::word(std::uint32_t value)
	{
		// Copies the host's byte order, which on x86 is little-endian, like the PS2's processors.
		bytes(&value, sizeof(value));
	}

	void MipsAssembler::dword(std::uint64_t value)
	{
		bytes(&value, sizeof(value));
	}

	void MipsAssembler::bytes(const void* data, std::size_t size)
	{
		std::vector<std::uint8_t>& out = m_segments.back().bytes;
		const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
		out.insert(out.end(), p, p + size);
	}

	void MipsAssembler::asciz(std::string_view text)
	{
		bytes(text.data(), text.size());
		m_segments.back().bytes.push_back(0);
	}

	void MipsAssembler::space(std::uint32_t size)
	{
		m_segments.back().bytes.resize(m_segments.back().bytes.size() + size, 0);
	}

	Label MipsAssembler::NewLabel()
	{
		// The id is the index into m_labels, so it has meaning only in the assembler that made it.
		m_labels.push_back(UNBOUND);
		return Label{static_cast<std::uint32_t>(m_labels.size() - 1)};
	}

	void MipsAssembler::Bind(Label label)
	{
		// A second Bind is refused and the first address stays. The id is tested first, so the
		// index that follows is in range.
		if (label.id >= m_labels.size() || m_labels[label.id] != UNBOUND)
		{
			ADD_FAILURE() << "label " << label.id << " bound twice or never made";
			return;
		}
		m_labels[label.id] = Here();
	}

	std::uint32_t MipsAssembler::AddressOf(Label label) const
	{
		// A forward reference cannot be answered here; pass the label itself to a branch, a jump
		// or la, and Finish fills it in.
		if (label.id >= m_labels.size() || m_labels[label.id] == UNBOUND)
		{
			ADD_FAILURE() << "label " << label.id << " is not bound";
			return 0;
		}
		return m_labels[label.id];
	}

	void MipsAssembler::SetEntry(std::uint32_t address)
	{
		m_entry = address;
		// From now on org leaves the entry alone.
		m_entrySet = true;
	}

	void MipsAssembler::EmitFields(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt,
		std::uint32_t rd, std::uint32_t sa)
	{
		// `bits` brings the fixed part of the instruction. The fields are merged into it with OR,
		// so it must be zero wherever an operand goes.
		EmitWord(bits | (Field(mnemonic, rs) << 21) | (Field(mnemonic, rt) << 16) | (Field(mnemonic, rd) << 11) |
				 (Field(mnemonic, sa) << 6));
	}

	void MipsAssembler::EmitShift(const char* mnemonic, std::uint32_t bits, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa)
	{
		EmitFields(mnemonic, bits, 0, rt, rd, sa);
	}

	void MipsAssembler::EmitSigned(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt, std::int32_t imm)
	{
		if (imm < -32768 || imm > 32767)
			ADD_FAILURE() << mnemonic << ": immediate " << imm << " does not fit 16 signed bits";
		// Masked because a negative immediate is extended to 32 bits: -1 would otherwise set the
		// opcode and register bits too, instead of just 0xffff.
		EmitWord(bits | (Field(mnemonic, rs) << 21) | (Field(mnemonic, rt) << 16) | (static_cast<std::uint32_t>(imm) & 0xffff));
	}

	void MipsAssembler::EmitUnsigned(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt,
		std::uint32_t imm)
	{
		if (imm > 0xffff)
			ADD_FAILURE() << mnemonic << ": immediate 0x" << std::hex << imm << " does not fit 16 bits";
		EmitWord(bits | (Field(mnemonic, rs) << 21) | (Field(mnemonic, rt) << 16) | (imm & 0xffff));
	}

	void MipsAssembler::EmitCode(const char* mnemonic, std::uint32_t bits, std::uint32_t code, std::uint32_t width,
		std::uint32_t shift)
	{
		// `width` must be below 32, or the shifts are undefined. With width 10, 1023 passes, and
		// 1024 is reported and stored as 0.
		if (code >> width)
			ADD_FAILURE() << mnemonic << ": code 0x" << std::hex << code << " does not fit " << std::dec << width << " bits";
		EmitWord(bits | ((code & ((1u << width) - 1)) << shift));
	}

	void MipsAssembler::EmitGte(const char* mnemonic, std::uint32_t bits, const GteFields& f)
	{
		if (f.sf > 1 || f.mx > 3 || f.v > 3 || f.cv > 3 || f.lm > 1)
			ADD_FAILURE() << mnemonic << ": GTE field out of range";
		// Clears from the built command the bits that MipsGte(0) sets, so that the fixed part
		// comes from `bits` alone.
		EmitWord(bits | (MipsGteCommand(0, f) & ~MipsGte(0)));
	}

	void MipsAssembler::EmitVu(const char* mnemonic, std::uint32_t bits, std::uint32_t dest, std::uint32_t ft,
		std::uint32_t fs, std::uint32_t fd)
	{
		// The mask has four bits, so it needs a check of its own: Field would let 16 through, into
		// bit 25.
		if (dest > 15)
			ADD_FAILURE() << mnemonic << ": dest " << dest << " does not fit 4 bits";
		EmitWord(bits | ((dest & 15) << 21) | (Field(mnemonic, ft) << 16) | (Field(mnemonic, fs) << 11) | (Field(mnemonic, fd) << 6));
	}

	void MipsAssembler::EmitCallms(const char* mnemonic, std::uint32_t bits, std::uint32_t address)
	{
		constexpr std::uint32_t PAIR_BYTES = 8;
		constexpr std::uint32_t PAIR_FIELD_SHIFT = 6;
		constexpr std::uint32_t PAIR_FIELD_MASK = 0x7fff;
		// The field counts instruction pairs of 8 bytes: 0x1238 is pair 0x247, stored as 0x91c0.
		// The highest address that fits is 0x3fff8.
		if (address % PAIR_BYTES != 0 || address / PAIR_BYTES > PAIR_FIELD_MASK)
			ADD_FAILURE() << mnemonic << ": address 0x" << std::hex << address << " is no pair address of 15 bits";
		EmitWord(bits | (((address / PAIR_BYTES) & PAIR_FIELD_MASK) << PAIR_FIELD_SHIFT));
	}

	std::uint32_t MipsAssembler::Imm5(const char* mnemonic, std::int32_t imm5)
	{
		if (imm5 < -16 || imm5 > 15)
			ADD_FAILURE() << mnemonic << ": immediate " << imm5 << " does not fit 5 signed bits";
		// Two's complement in five bits: -16 gives 16, -1 gives 31.
		return static_cast<std::uint32_t>(imm5) & 31;
	}

	void MipsAssembler::EmitBranch(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt,
		MipsTarget target)
	{
		// Taken before the word is appended, as Here() then moves on by 4.
		const std::uint32_t address = Here();
		EmitFields(mnemonic, bits, rs, rt, 0, 0);
		const Fixup fixup{address, target.label, FixupKind::Branch16, mnemonic};
		// A known address is patched in at once, so the word is complete without Finish. A label
		// waits for Finish even if it is bound already.
		if (target.label == MipsTarget::NO_LABEL)
			Patch(fixup, target.address);
		else
			m_fixups.push_back(fixup);
	}

	void MipsAssembler::EmitJump(const char* mnemonic, std::uint32_t bits, MipsTarget target)
	{
		const std::uint32_t address = Here();
		EmitWord(bits);
		const Fixup fixup{address, target.label, FixupKind::Jump26, mnemonic};
		if (target.label == MipsTarget::NO_LABEL)
			Patch(fixup, target.address);
		else
			m_fixups.push_back(fixup);
	}

	void MipsAssembler::li(Gpr rt, std::uint32_t value)
	{
		// Two instructions even for a small value, so the length does not depend on the operand.
		// 0x1234f000 splits into 0x1234 and 0xf000: ori does not sign-extend, so the upper half
		// needs no correction.
		lui(rt, value >> 16);
		ori(rt, rt, value & 0xffff);
	}

	void MipsAssembler::la(Gpr rt, Label label)
	{
		// Each fixup is queued before its instruction, while Here() is still that instruction's
		// address.
		m_fixups.push_back({Here(), label.id, FixupKind::High16, "la"});
		lui(rt, 0);
		m_fixups.push_back({Here(), label.id, FixupKind::Low16, "la"});
		ori(rt, rt, 0);
	}

	std::uint8_t* MipsAssembler::At(std::uint32_t address)
	{
		for (MipsSegment& segment : m_segments)
		{
			// All four bytes must lie in one segment; where segments overlap, the first one made
			// wins. The pointer holds only until more bytes are appended.
			if (address >= segment.address && address - segment.address + 4 <= segment.bytes.size())
				return segment.bytes.data() + (address - segment.address);
		}
		return nullptr;
	}

	void MipsAssembler::Patch(const Fixup& fixup, std::uint32_t target)
	{
		std::uint8_t* const place = At(fixup.address);
		if (!place)
			return;
		std::uint32_t word;
		std::memcpy(&word, place, sizeof(word));
		switch (fixup.kind)
		{
			case FixupKind::Branch16:
			{
				// Addresses wrap around 4 GB, as the processor's do.
				const std::int32_t distance = static_cast<std::int32_t>(target - (fixup.address + 4));
				// The range is that of a signed 16-bit word count from the next instruction. A
				// branch at 0x1000 to itself has distance -4 and field 0xffff; to 0x1010 it has
				// distance 12 and field 3.
				if (distance % 4 != 0 || distance < -0x20000 || distance > 0x1fffc)
					ADD_FAILURE() << fixup.mnemonic << " at 0x" << std::hex << fixup.address << ": target 0x" << target
								  << " out of reach";
				word = (word & 0xffff0000) | (static_cast<std::uint32_t>(distance >> 2) & 0xffff);
				break;
			}
			case FixupKind::Jump26:
				// A jump keeps the top four address bits of the instruction after it, so the
				// target must share them; only bits 2-27 are stored.
				if ((target & 0xf0000000) != ((fixup.address + 4) & 0xf0000000) || (target & 3) != 0)
					ADD_FAILURE() << fixup.mnemonic << " at 0x" << std::hex << fixup.address << ": target 0x" << target
								  << " out of reach";
				word = (word & 0xfc000000) | ((target >> 2) & 0x03ffffff);
				break;
			case FixupKind::High16:
				word = (word & 0xffff0000) | (target >> 16);
				break;
			case FixupKind::Low16:
				word = (word & 0xffff0000) | (target & 0xffff);
				break;
		}
		std::memcpy(place, &word, sizeof(word));
		// When the patched instruction is the newest one, the remembered word must follow, or
		// Listing and MipsWord would see a branch without its offset.
		if (fixup.address + 4 == Here())
			m_lastWord = word;
	}

	MipsProgram MipsAssembler::Finish()
	{
		for (const Fixup& fixup : m_fixups)
		{
			if (fixup.label >= m_labels.size() || m_labels[fixup.label] == UNBOUND)
			{
				ADD_FAILURE() << fixup.mnemonic << " at 0x" << std::hex << fixup.address << ": label " << std::dec
							  << fixup.label << " is not bound";
				// The word keeps its zero field and the remaining fixups are still handled, so one
				// run can report several unbound labels.
				continue;
			}
			Patch(fixup, m_labels[fixup.label]);
		}
		// A second Finish after more code then patches only the new fixups and does not report the
		// old ones again.
		m_fixups.clear();

		MipsProgram program;
		for (const MipsSegment& segment : m_segments)
		{
			// An org with nothing after it leaves an empty segment, which is not passed on.
			if (!segment.bytes.empty())
				program.segments.push_back(segment);
		}
		program.entry = m_entry;
		return program;
	}

	std::uint32_t MipsWord(const std::function<void(MipsAssembler&)>& emit)
	{
		// Finish is not called, so a label operand leaves its field zero; give branches and jumps
		// an address instead. If `emit` makes several instructions, the last one is returned.
		MipsAssembler a;
		emit(a);
		return a.LastWord();
	}

	namespace
	{
		// One row per instruction: its text, form, processors, and a small function that emits it for a
		// sample. A table of small functions instead of one loop body with every instruction expanded
		// in it: that body was one function of several hundred inlined calls, which took the optimiser
		// about a minute to compile.
		struct ListingRow
		{
			const char* text;
			Form form;
			// Flag bits: Listing keeps a row that has the wanted processor's bit, unless
			// MIPS_NOT_GNU is set as well.
			std::uint8_t processors;
			void (*emit)(MipsAssembler& a, const Sample& s, std::uint32_t here);
		};

// Makes one row of the table. The form's name picks the call macro by token pasting, and the
// trailing comma separates the rows. The lambda captures nothing, as it must to become a plain
// function pointer.
#define KVEX_MIPS_LISTING_ROW(name, text, bits, form, processors) \
	ListingRow{text, Form::form, processors, \
		[](MipsAssembler& a, [[maybe_unused]] const Sample& s, [[maybe_unused]] std::uint32_t here) { \
			KVEX_MIPS_CALL_##form(a.name, s, here); \
		}},
		const ListingRow LISTING_ROWS[] = {KVEX_MIPS_FORMS(KVEX_MIPS_LISTING_ROW)};
#undef KVEX_MIPS_LISTING_ROW
	} // namespace

	std::vector<MipsListingEntry> MipsAssembler::Listing(MipsIsa isa)
	{
		const std::uint8_t wanted = isa == MipsIsa::R5900 ? MIPS_EE : MIPS_IOP;
		std::vector<MipsListingEntry> entries;
		// One assembler serves the whole listing, from address 0, so the jump targets of both
		// samples stay within the same 256 MB region.
		MipsAssembler a(0);
		for (const Sample& s : SAMPLES)
		{
			for (const ListingRow& row : LISTING_ROWS)
			{
				if ((row.processors & wanted) == 0 || (row.processors & MIPS_NOT_GNU) != 0)
					continue;
				// The emit comes first because Operands reads parts of the text from the finished
				// word. Here() is still the address of the instruction about to be made, so a
				// sample's branch distance is the same on whichever row it is used.
				row.emit(a, s, a.Here());
				const std::string operands = Operands(row.form, s, a.LastWord());
				const std::string mnemonic = std::string(row.text) + Suffix(row.form, s);
				// Forms without operands get no trailing space.
				entries.push_back({operands.empty() ? mnemonic : mnemonic + " " + operands, a.LastWord()});
			}
		}
		return entries;
	}
} // namespace kvex::test
