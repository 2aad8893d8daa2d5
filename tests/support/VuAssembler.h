#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small assembler of VU micro programs for the vector-unit, VIF and recompiler tests: upper and
// lower words by mnemonic and fields, instruction pairs, labels for the branches, and placement
// into micro memory. Its encodings are written from the published instruction layout (opcode
// positions, field positions), never taken from the core's decoding tables, so that a test of the
// tables compares two independent sources.
//
//   using namespace kvex::test::vu;
//   VuAssembler a;
//   VuLabel loop = a.NewLabel();
//   a.Bind(loop);
//   a.Pair(ADDbc(XYZW, vf(1), vf(1), vf(2), Lane::x), IADDIU(vi(1), vi(1), 1));
//   a.Pair(NOP(), IBNE(vi(1), vi(2), loop));
//   a.Pair(NOP().E(), LowerNOP());
//   a.Pair(NOP(), LowerNOP());
//   VuProgram program = a.Finish();
//
// Upper builders take the dest mask first, then the registers in assembly order (fd, fs, ft);
// lower builders follow the assembly order of their mnemonic. Misuse (an immediate out of range,
// an unbound label, a branch out of reach) is reported as a test failure.
namespace kvex::test
{
	struct Vf
	{
		std::uint8_t n;
	};

	struct Vi
	{
		std::uint8_t n;
	};

	struct VuLabel
	{
		std::uint32_t id;
	};

	// A branch target: a label or an absolute pair index.
	struct VuTarget
	{
		VuTarget(VuLabel l) : label(l.id), pair(0) {}
		static VuTarget Pair(std::uint32_t index)
		{
			VuTarget t(VuLabel{NO_LABEL});
			t.pair = index;
			return t;
		}

		static constexpr std::uint32_t NO_LABEL = 0xffffffff;
		std::uint32_t label;
		std::uint32_t pair;
	};

	// An upper word; the flag bits are added by chaining: NOP().E(), ADD(...).I().
	struct VuUpper
	{
		std::uint32_t word;

		constexpr VuUpper I() const { return {word | (1u << 31)}; }
		constexpr VuUpper E() const { return {word | (1u << 30)}; }
		constexpr VuUpper M() const { return {word | (1u << 29)}; }
		constexpr VuUpper D() const { return {word | (1u << 28)}; }
		constexpr VuUpper T() const { return {word | (1u << 27)}; }
	};

	// A lower word, with the target a branch still has to resolve.
	struct VuLower
	{
		std::uint32_t word;
		bool has_target = false;
		VuTarget target = VuTarget::Pair(0);
	};

	// A program: two words per pair, lower first (the lower word is at the pair's address).
	struct VuProgram
	{
		std::uint32_t start_pair = 0;
		std::vector<std::uint32_t> words;

		std::uint32_t Pairs() const { return static_cast<std::uint32_t>(words.size() / 2); }
		// Copies the program into a micro memory of `size` bytes; it must fit.
		void Place(std::uint8_t* micro_memory, std::uint32_t size) const;
	};

	namespace vu
	{
		constexpr Vf vf(unsigned n)
		{
			return Vf{static_cast<std::uint8_t>(n)};
		}

		constexpr Vi vi(unsigned n)
		{
			return Vi{static_cast<std::uint8_t>(n)};
		}

		// Dest masks: x 8, y 4, z 2, w 1.
		enum Dest : std::uint8_t
		{
			NONE = 0,
			W = 1,
			Z = 2,
			ZW = 3,
			Y = 4,
			YW = 5,
			YZ = 6,
			YZW = 7,
			X = 8,
			XW = 9,
			XZ = 10,
			XZW = 11,
			XY = 12,
			XYW = 13,
			XYZ = 14,
			XYZW = 15,
		};

		// A single lane: broadcast, fsf, ftf.
		enum class Lane : std::uint8_t
		{
			x = 0,
			y = 1,
			z = 2,
			w = 3,
		};

		// Upper, broadcast forms: fd = fs op ft.lane.
		VuUpper ADDbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper SUBbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper MADDbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper MSUBbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper MAXbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper MINIbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		VuUpper MULbc(Dest dest, Vf fd, Vf fs, Vf ft, Lane bc);
		// Upper, Q and I forms: fd = fs op Q (or I).
		VuUpper ADDq(Dest dest, Vf fd, Vf fs);
		VuUpper SUBq(Dest dest, Vf fd, Vf fs);
		VuUpper MULq(Dest dest, Vf fd, Vf fs);
		VuUpper MADDq(Dest dest, Vf fd, Vf fs);
		VuUpper MSUBq(Dest dest, Vf fd, Vf fs);
		VuUpper ADDi(Dest dest, Vf fd, Vf fs);
		VuUpper SUBi(Dest dest, Vf fd, Vf fs);
		VuUpper MULi(Dest dest, Vf fd, Vf fs);
		VuUpper MADDi(Dest dest, Vf fd, Vf fs);
		VuUpper MSUBi(Dest dest, Vf fd, Vf fs);
		VuUpper MAXi(Dest dest, Vf fd, Vf fs);
		VuUpper MINIi(Dest dest, Vf fd, Vf fs);
		// Upper, vector forms: fd = fs op ft.
		VuUpper ADD(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper SUB(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper MUL(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper MADD(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper MSUB(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper MAX(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper MINI(Dest dest, Vf fd, Vf fs, Vf ft);
		VuUpper OPMSUB(Vf fd, Vf fs, Vf ft, Dest dest = XYZ);
		// Upper, accumulator forms: ACC = fs op ft.lane / Q / I / ft.
		VuUpper ADDAbc(Dest dest, Vf fs, Vf ft, Lane bc);
		VuUpper SUBAbc(Dest dest, Vf fs, Vf ft, Lane bc);
		VuUpper MADDAbc(Dest dest, Vf fs, Vf ft, Lane bc);
		VuUpper MSUBAbc(Dest dest, Vf fs, Vf ft, Lane bc);
		VuUpper MULAbc(Dest dest, Vf fs, Vf ft, Lane bc);
		VuUpper ADDAq(Dest dest, Vf fs);
		VuUpper SUBAq(Dest dest, Vf fs);
		VuUpper MULAq(Dest dest, Vf fs);
		VuUpper MADDAq(Dest dest, Vf fs);
		VuUpper MSUBAq(Dest dest, Vf fs);
		VuUpper ADDAi(Dest dest, Vf fs);
		VuUpper SUBAi(Dest dest, Vf fs);
		VuUpper MULAi(Dest dest, Vf fs);
		VuUpper MADDAi(Dest dest, Vf fs);
		VuUpper MSUBAi(Dest dest, Vf fs);
		VuUpper ADDA(Dest dest, Vf fs, Vf ft);
		VuUpper SUBA(Dest dest, Vf fs, Vf ft);
		VuUpper MULA(Dest dest, Vf fs, Vf ft);
		VuUpper MADDA(Dest dest, Vf fs, Vf ft);
		VuUpper MSUBA(Dest dest, Vf fs, Vf ft);
		VuUpper OPMULA(Vf fs, Vf ft, Dest dest = XYZ);
		// Upper, conversions and ABS: ft = f(fs).
		VuUpper ITOF0(Dest dest, Vf ft, Vf fs);
		VuUpper ITOF4(Dest dest, Vf ft, Vf fs);
		VuUpper ITOF12(Dest dest, Vf ft, Vf fs);
		VuUpper ITOF15(Dest dest, Vf ft, Vf fs);
		VuUpper FTOI0(Dest dest, Vf ft, Vf fs);
		VuUpper FTOI4(Dest dest, Vf ft, Vf fs);
		VuUpper FTOI12(Dest dest, Vf ft, Vf fs);
		VuUpper FTOI15(Dest dest, Vf ft, Vf fs);
		VuUpper ABS(Dest dest, Vf ft, Vf fs);
		// CLIPw.xyz fs, ft.
		VuUpper CLIP(Vf fs, Vf ft, Dest dest = XYZ);
		VuUpper NOP();
		// A raw upper word (encodings that name no instruction).
		VuUpper UpperWord(std::uint32_t word);

		// Lower, main table.
		VuLower LQ(Dest dest, Vf ft, Vi is, std::int32_t imm11);
		VuLower SQ(Dest dest, Vf fs, Vi it, std::int32_t imm11);
		VuLower ILW(Dest dest, Vi it, Vi is, std::int32_t imm11);
		VuLower ISW(Dest dest, Vi it, Vi is, std::int32_t imm11);
		VuLower IADDIU(Vi it, Vi is, std::uint32_t imm15);
		VuLower ISUBIU(Vi it, Vi is, std::uint32_t imm15);
		VuLower FCEQ(std::uint32_t imm24);
		VuLower FCSET(std::uint32_t imm24);
		VuLower FCAND(std::uint32_t imm24);
		VuLower FCOR(std::uint32_t imm24);
		VuLower FSEQ(Vi it, std::uint32_t imm12);
		VuLower FSSET(std::uint32_t imm12);
		VuLower FSAND(Vi it, std::uint32_t imm12);
		VuLower FSOR(Vi it, std::uint32_t imm12);
		VuLower FMEQ(Vi it, Vi is);
		VuLower FMAND(Vi it, Vi is);
		VuLower FMOR(Vi it, Vi is);
		VuLower FCGET(Vi it);
		VuLower B(VuTarget target);
		VuLower BAL(Vi it, VuTarget target);
		VuLower JR(Vi is);
		VuLower JALR(Vi it, Vi is);
		VuLower IBEQ(Vi it, Vi is, VuTarget target);
		VuLower IBNE(Vi it, Vi is, VuTarget target);
		VuLower IBLTZ(Vi is, VuTarget target);
		VuLower IBGTZ(Vi is, VuTarget target);
		VuLower IBLEZ(Vi is, VuTarget target);
		VuLower IBGEZ(Vi is, VuTarget target);
		// Lower, special table.
		VuLower IADD(Vi id, Vi is, Vi it);
		VuLower ISUB(Vi id, Vi is, Vi it);
		VuLower IADDI(Vi it, Vi is, std::int32_t imm5);
		VuLower IAND(Vi id, Vi is, Vi it);
		VuLower IOR(Vi id, Vi is, Vi it);
		// Lower, special-2 table.
		VuLower MOVE(Dest dest, Vf ft, Vf fs);
		VuLower MR32(Dest dest, Vf ft, Vf fs);
		VuLower LQI(Dest dest, Vf ft, Vi is);
		VuLower SQI(Dest dest, Vf fs, Vi it);
		VuLower LQD(Dest dest, Vf ft, Vi is);
		VuLower SQD(Dest dest, Vf fs, Vi it);
		VuLower DIV(Vf fs, Lane fsf, Vf ft, Lane ftf);
		VuLower SQRT(Vf ft, Lane ftf);
		VuLower RSQRT(Vf fs, Lane fsf, Vf ft, Lane ftf);
		VuLower WAITQ();
		VuLower MTIR(Vi it, Vf fs, Lane fsf);
		VuLower MFIR(Dest dest, Vf ft, Vi is);
		VuLower ILWR(Dest dest, Vi it, Vi is);
		VuLower ISWR(Dest dest, Vi it, Vi is);
		VuLower RNEXT(Dest dest, Vf ft);
		VuLower RGET(Dest dest, Vf ft);
		VuLower RINIT(Vf fs, Lane fsf);
		VuLower RXOR(Vf fs, Lane fsf);
		VuLower MFP(Dest dest, Vf ft);
		VuLower XTOP(Vi it);
		VuLower XITOP(Vi it);
		VuLower XGKICK(Vi is);
		VuLower ESADD(Vf fs, Dest dest = XYZ);
		VuLower ERSADD(Vf fs, Dest dest = XYZ);
		VuLower ELENG(Vf fs, Dest dest = XYZ);
		VuLower ERLENG(Vf fs, Dest dest = XYZ);
		VuLower EATANxy(Vf fs, Dest dest = XY);
		VuLower EATANxz(Vf fs, Dest dest = XZ);
		VuLower ESUM(Vf fs, Dest dest = XYZW);
		VuLower ESQRT(Vf fs, Lane fsf);
		VuLower ERSQRT(Vf fs, Lane fsf);
		VuLower ERCPR(Vf fs, Lane fsf);
		VuLower WAITP();
		VuLower ESIN(Vf fs, Lane fsf);
		VuLower EATAN(Vf fs, Lane fsf);
		VuLower EEXP(Vf fs, Lane fsf);
		// The lower word that does nothing: MOVE with no lanes, VF0 to VF0.
		VuLower LowerNOP();
		// A raw lower word.
		VuLower LowerWord(std::uint32_t word);
	} // namespace vu

	class VuAssembler
	{
	public:
		explicit VuAssembler(std::uint32_t start_pair = 0);

		VuLabel NewLabel();
		// The label names the next pair.
		void Bind(VuLabel label);

		void Pair(VuUpper upper, VuLower lower = vu::LowerNOP());
		// A pair whose lower word is the I immediate (the I bit is set).
		void PairI(VuUpper upper, std::uint32_t immediate);
		void PairI(VuUpper upper, float immediate);

		// Index of the next pair.
		std::uint32_t CurrentPair() const;

		VuProgram Finish();

	private:
		struct Fixup
		{
			std::uint32_t pair;
			VuTarget target;
		};

		std::uint32_t m_start;
		std::vector<std::uint32_t> m_words;
		std::vector<std::uint32_t> m_labels;
		std::vector<Fixup> m_fixups;
	};

	// Disassembly for failure messages, written from the same published layout: the upper
	// mnemonic with its dest mask, registers and I/E/M/D/T bits; lower words by name with their raw
	// fields, or by opcode where the slot names nothing.
	std::string DisassembleVuUpper(std::uint32_t word);
	std::string DisassembleVuLower(std::uint32_t word);
	// One line per pair: index, the two words and their mnemonics (I-bit pairs show the immediate).
	std::string DisassembleVuProgram(const VuProgram& program);

	// A wait: `counter` counts down from `count` to 0, three pairs a round.
	void EmitVuCountdown(VuAssembler& a, Vi counter, std::uint32_t count);
} // namespace kvex::test
