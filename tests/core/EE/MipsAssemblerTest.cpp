// The tests' MIPS assembler against GNU as: every form it knows, assembled by both, word for word.
// The cross assemblers come from binutils-mips64el-linux-gnuabi64 (R5900) and
// binutils-mipsel-linux-gnu (R3000A); without them the comparison skips and says so.

#include "MipsAssembler.h"
#include "TempDir.h"
#include "VuAssembler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <fmt/format.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// One GNU toolchain for one processor. The package is there for the skip message, so that
	// whoever runs the tests knows what to install.
	struct CrossAssembler
	{
		MipsIsa isa;
		const char* as;
		const char* objcopy;
		const char* flags;
		const char* package;
	};

	constexpr CrossAssembler CROSS_ASSEMBLERS[] = {
		{MipsIsa::R5900, "mips64el-linux-gnuabi64-as", "mips64el-linux-gnuabi64-objcopy", "-march=r5900 -mabi=eabi -EL",
			"binutils-mips64el-linux-gnuabi64"},
		{MipsIsa::R3000A, "mipsel-linux-gnu-as", "mipsel-linux-gnu-objcopy", "-march=r3000 -EL", "binutils-mipsel-linux-gnu"},
	};

	// Test names and messages show the assembler, not the record's bytes.
	void PrintTo(const CrossAssembler& cross, std::ostream* os)
	{
		*os << cross.as;
	}

	// Looks for an executable program in the folders of PATH, as a shell would, but passes over
	// empty entries instead of taking them for the current folder. An unset PATH falls back to the
	// two usual folders; one that is set but empty finds nothing.
	bool OnPath(const char* program)
	{
		const char* path = std::getenv("PATH");
		std::string rest = path ? path : "/usr/bin:/bin";
		while (!rest.empty())
		{
			const std::size_t colon = rest.find(':');
			const std::string folder = rest.substr(0, colon);
			if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
				return true;
			// No colon means that the last folder has just been tried. For "/a:/b" the first round
			// tries /a and leaves "/b", the second tries /b and ends here.
			if (colon == std::string::npos)
				break;
			rest.erase(0, colon + 1);
		}
		return false;
	}

	// The .text words GNU as makes of the lines; empty with a test failure when it refuses them.
	std::vector<std::uint32_t> AssembleWithGnu(const CrossAssembler& cross, const std::vector<std::string>& lines)
	{
		TempDir dir;
		// noreorder keeps the assembler from moving instructions or filling delay slots by itself,
		// and nomacro makes it warn about a line that expands to several instructions. Both serve
		// the rule of one word for each line.
		std::string source = "\t.set noreorder\n\t.set nomacro\n\t.text\n";
		for (const std::string& line : lines)
			source += "\t" + line + "\n";
		WriteFile(dir.file("listing.s"), source);

		// objcopy runs only if the assembler succeeded, and reduces the object file to the raw
		// bytes of .text. It appends to errors.txt, so the assembler's warnings are kept beside
		// its own messages.
		const std::string command = fmt::format("{} {} -o '{}' '{}' 2> '{}' && {} -O binary -j .text '{}' '{}' 2>> '{}'",
			cross.as, cross.flags, dir.file("listing.o"), dir.file("listing.s"), dir.file("errors.txt"), cross.objcopy,
			dir.file("listing.o"), dir.file("listing.bin"), dir.file("errors.txt"));
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << cross.as << " failed:\n" << ReadFile(dir.file("errors.txt"));
			// The empty result also stops the caller, whose ASSERT_GE wants at least as many words
			// as the listing has.
			return {};
		}
		const std::string binary = ReadFile(dir.file("listing.bin"));
		std::vector<std::uint32_t> words(binary.size() / 4);
		// The output is little-endian (-EL) and copied as it is, so the words come out right on a
		// little-endian host.
		std::memcpy(words.data(), binary.data(), words.size() * 4);
		return words;
	}

	class MipsAssemblerCrossCheck : public testing::TestWithParam<CrossAssembler>
	{
	};

	// Assembles the whole listing in one run and compares by position: entry i belongs to word i,
	// which holds only while every entry is exactly one instruction.
	TEST_P(MipsAssemblerCrossCheck, EveryFormEncodesAsGnuAsDoes)
	{
		const CrossAssembler& cross = GetParam();
		if (!OnPath(cross.as) || !OnPath(cross.objcopy))
			GTEST_SKIP() << cross.as << " is not installed (package " << cross.package << ")";

		const std::vector<MipsListingEntry> listing = MipsAssembler::Listing(cross.isa);
		// A listing that came back empty or nearly so would otherwise pass with hardly anything
		// compared.
		ASSERT_GT(listing.size(), 20u);
		std::vector<std::string> lines;
		for (const MipsListingEntry& entry : listing)
			lines.push_back(entry.text);

		const std::vector<std::uint32_t> gnu = AssembleWithGnu(cross, lines);
		// The section is padded to 16 bytes with zeros. Compared up to the first difference: an extra
		// or missing word would shift every later one.
		ASSERT_GE(gnu.size(), listing.size());
		// Padding to 16 bytes adds three words at most: 21 instructions are followed by 3 zeros,
		// 24 by none.
		EXPECT_LT(gnu.size() - listing.size(), 4u);
		for (std::size_t i = listing.size(); i < gnu.size(); i++)
			EXPECT_EQ(gnu[i], 0u);
		for (std::size_t i = 0; i < listing.size(); i++)
		{
			ASSERT_EQ(listing[i].word, gnu[i]) << fmt::format("{}: ours 0x{:08x}, GNU as 0x{:08x}", listing[i].text,
				listing[i].word, gnu[i]);
		}
	}

	// gtest allows only letters, digits and underscores in these names and wants them unique, so
	// the program names with their dashes will not do. A third processor would need a name of its
	// own here.
	INSTANTIATE_TEST_SUITE_P(BothProcessors, MipsAssemblerCrossCheck, testing::ValuesIn(CROSS_ASSEMBLERS),
		[](const testing::TestParamInfo<CrossAssembler>& info) {
			return info.param.isa == MipsIsa::R5900 ? std::string("R5900") : std::string("R3000A");
		});

	// The forms GNU as refuses (or encodes its own way), checked against the processor's encoding
	// by hand.
	TEST(MipsAssembler, FormsGnuAsRefusesEncodeAsTheProcessorReadsThem)
	{
		struct Case
		{
			const char* text;
			std::uint32_t expected;
			std::uint32_t word;
		};
		MipsAssembler a(0x1000);
		std::vector<Case> cases;
		// Takes the word from LastWord(), so it has to follow its instruction directly. The text
		// is only a label for the failure message and is not assembled.
		auto add = [&](const char* text, std::uint32_t expected) { cases.push_back({text, expected, a.LastWord()}); };

		// The same register as target and link: 9 goes into bits 21-25 and again into bits 11-15,
		// giving 0x01200000 + 0x4800 + 9.
		a.jalr(t1, t1);
		add("jalr $9, $9", 0x01204809);
		a.jalr(ra, ra);
		add("jalr $31, $31", 0x03e0f809);
		// Here() is evaluated before the branch is emitted and so is the branch's own address. The
		// offset counts words from the delay slot: (12 - 4) / 4 = 2, and for the -4 below (-4 - 4)
		// / 4 = -2, or 0xfffe.
		a.bgezal(ra, a.Here() + 12);
		add("bgezal $31, .+12", 0x07f10002);
		a.bltzal(ra, a.Here() - 4);
		add("bltzal $31, .-4", 0x07f0fffe);
		// The source register 7 belongs in bits 16-20 and bits 11-15 stay zero, whereas standard
		// MIPS has the source of sqrt.s in bits 11-15.
		a.sqrt_s(f(3), f(7));
		add("sqrt.s $f3, $f7", 0x460700c4);
		// GNU as swaps the fs and ft fields of these two (harmless to it, as both operations
		// commute); the processor reads fs from bits 11-15 as in every other form.
		a.vadda(vu::XYZW, Vf{1}, Vf{2});
		// fs = 1 gives 0x800 in bits 11-15 and ft = 2 gives 0x20000 in bits 16-20; swapped
		// operands would change both.
		add("vadda.xyzw $ACC, $vf1, $vf2", 0x4be20abc);
		a.vmsuba(vu::XZ, Vf{21}, Vf{12});
		add("vmsuba.xz $ACC, $vf21, $vf12", 0x4b4caafd);
		// GNU as sets the unused fsf field of VSQRT to 1.
		a.vsqrt(Vf{12}, vu::Lane::w);
		// The w lane is 3 in bits 23-24, and bits 21-22 (fsf) stay 0. With fsf at 1 the word would
		// be 0x4bac03bd.
		add("vsqrt $Q, $vf12w", 0x4b8c03bd);

		for (const Case& c : cases)
			EXPECT_EQ(c.word, c.expected) << fmt::format("{}: 0x{:08x}", c.text, c.word);
	}

	// One instruction in both assemblers, and a family of four by broadcast lane.
	template <typename Macro, typename Micro>
	struct Form
	{
		const char* name;
		Macro macro;
		Micro micro;
	};

	template <typename Macro, typename Micro>
	struct LaneForms
	{
		const char* name;
		// In the order x, y, z, w. The macro side has a method for each lane, while the micro side
		// is one function that takes the lane as an argument.
		Macro lanes[4];
		Micro micro;
	};

	// A VU0 macro instruction is the micro upper word under the COP2 prefix: bits 0-24 of the
	// EE's word are the upper word's, whose bits 25-31 (the flag bits) stay clear. Every upper form
	// of both assemblers, with operands that fill each field differently.
	TEST(MipsAssembler, MacroFormsCarryTheMicroUpperWordsFields)
	{
		using namespace kvex::test::vu;
		// The COP2 opcode in bits 26-31 (0x48000000) together with bit 25, which marks a
		// coprocessor operation.
		constexpr std::uint32_t COP2_CO = 0x4a000000;
		constexpr std::uint32_t SHARED_FIELDS = 0x1ffffff;
		// The mask leaves out y and the three register numbers differ, so a swapped operand or a
		// reversed mask shows up in the word.
		constexpr Dest DEST = XZW;
		const Vf fd{5}, fs{18}, ft{27};
		struct Twin
		{
			std::string name;
			std::uint32_t macro;
			std::uint32_t micro;
		};
		std::vector<Twin> twins;
		// The macro callback is assembled at once and only its word is stored, so the callbacks
		// may capture loop variables by reference.
		const auto add = [&](std::string name, const std::function<void(MipsAssembler&)>& macro, VuUpper micro) {
			twins.push_back({std::move(name), MipsWord(macro), micro.word});
		};

		using Bc = void (MipsAssembler::*)(Dest, Vf, Vf, Vf);
		using AccBc = void (MipsAssembler::*)(Dest, Vf, Vf);
		const LaneForms<Bc, VuUpper (*)(Dest, Vf, Vf, Vf, Lane)> bcForms[] = {
			{"vadd", {&MipsAssembler::vaddx, &MipsAssembler::vaddy, &MipsAssembler::vaddz, &MipsAssembler::vaddw}, &ADDbc},
			{"vsub", {&MipsAssembler::vsubx, &MipsAssembler::vsuby, &MipsAssembler::vsubz, &MipsAssembler::vsubw}, &SUBbc},
			{"vmadd", {&MipsAssembler::vmaddx, &MipsAssembler::vmaddy, &MipsAssembler::vmaddz, &MipsAssembler::vmaddw}, &MADDbc},
			{"vmsub", {&MipsAssembler::vmsubx, &MipsAssembler::vmsuby, &MipsAssembler::vmsubz, &MipsAssembler::vmsubw}, &MSUBbc},
			{"vmax", {&MipsAssembler::vmaxx, &MipsAssembler::vmaxy, &MipsAssembler::vmaxz, &MipsAssembler::vmaxw}, &MAXbc},
			{"vmini", {&MipsAssembler::vminix, &MipsAssembler::vminiy, &MipsAssembler::vminiz, &MipsAssembler::vminiw}, &MINIbc},
			{"vmul", {&MipsAssembler::vmulx, &MipsAssembler::vmuly, &MipsAssembler::vmulz, &MipsAssembler::vmulw}, &MULbc},
		};
		const LaneForms<AccBc, VuUpper (*)(Dest, Vf, Vf, Lane)> accBcForms[] = {
			{"vadda", {&MipsAssembler::vaddax, &MipsAssembler::vadday, &MipsAssembler::vaddaz, &MipsAssembler::vaddaw}, &ADDAbc},
			{"vsuba", {&MipsAssembler::vsubax, &MipsAssembler::vsubay, &MipsAssembler::vsubaz, &MipsAssembler::vsubaw}, &SUBAbc},
			{"vmadda", {&MipsAssembler::vmaddax, &MipsAssembler::vmadday, &MipsAssembler::vmaddaz, &MipsAssembler::vmaddaw}, &MADDAbc},
			{"vmsuba", {&MipsAssembler::vmsubax, &MipsAssembler::vmsubay, &MipsAssembler::vmsubaz, &MipsAssembler::vmsubaw}, &MSUBAbc},
			{"vmula", {&MipsAssembler::vmulax, &MipsAssembler::vmulay, &MipsAssembler::vmulaz, &MipsAssembler::vmulaw}, &MULAbc},
		};
		constexpr const char* LANES = "xyzw";
		for (const auto& form : bcForms)
		{
			// One index picks the name's suffix, the method and the micro lane, so Lane has to
			// number x to w as 0 to 3. Index 2 of "vadd" compares vaddz with ADDbc for lane z.
			for (int lane = 0; lane < 4; lane++)
				add(std::string(form.name) + LANES[lane], [&, m = form.lanes[lane]](MipsAssembler& a) { (a.*m)(DEST, fd, fs, ft); },
					form.micro(DEST, fd, fs, ft, static_cast<Lane>(lane)));
		}
		for (const auto& form : accBcForms)
		{
			for (int lane = 0; lane < 4; lane++)
				add(std::string(form.name) + LANES[lane], [&, m = form.lanes[lane]](MipsAssembler& a) { (a.*m)(DEST, fs, ft); },
					form.micro(DEST, fs, ft, static_cast<Lane>(lane)));
		}

		// fd = fs op Q or I, and their accumulator forms.
		const Form<void (MipsAssembler::*)(Dest, Vf, Vf), VuUpper (*)(Dest, Vf, Vf)> scalarForms[] = {
			{"vaddq", &MipsAssembler::vaddq, &ADDq}, {"vsubq", &MipsAssembler::vsubq, &SUBq}, {"vmulq", &MipsAssembler::vmulq, &MULq},
			{"vmaddq", &MipsAssembler::vmaddq, &MADDq}, {"vmsubq", &MipsAssembler::vmsubq, &MSUBq}, {"vaddi", &MipsAssembler::vaddi, &ADDi},
			{"vsubi", &MipsAssembler::vsubi, &SUBi}, {"vmuli", &MipsAssembler::vmuli, &MULi}, {"vmaddi", &MipsAssembler::vmaddi, &MADDi},
			{"vmsubi", &MipsAssembler::vmsubi, &MSUBi}, {"vmaxi", &MipsAssembler::vmaxi, &MAXi}, {"vminii", &MipsAssembler::vminii, &MINIi},
			// ft = f(fs), and ACC = fs op ft.
			{"vitof0", &MipsAssembler::vitof0, &ITOF0}, {"vitof4", &MipsAssembler::vitof4, &ITOF4},
			{"vitof12", &MipsAssembler::vitof12, &ITOF12}, {"vitof15", &MipsAssembler::vitof15, &ITOF15},
			{"vftoi0", &MipsAssembler::vftoi0, &FTOI0}, {"vftoi4", &MipsAssembler::vftoi4, &FTOI4},
			{"vftoi12", &MipsAssembler::vftoi12, &FTOI12}, {"vftoi15", &MipsAssembler::vftoi15, &FTOI15},
			{"vabs", &MipsAssembler::vabs, &ABS}, {"vadda", &MipsAssembler::vadda, &ADDA}, {"vsuba", &MipsAssembler::vsuba, &SUBA},
			{"vmula", &MipsAssembler::vmula, &MULA}, {"vmadda", &MipsAssembler::vmadda, &MADDA}, {"vmsuba", &MipsAssembler::vmsuba, &MSUBA},
		};
		// The two registers are passed by position, whatever the form calls them: vaddq gets fd =
		// 5 and fs = 18, while vadda, which writes ACC, gets fs = 5 and ft = 18.
		for (const auto& form : scalarForms)
			add(form.name, [&](MipsAssembler& a) { (a.*form.macro)(DEST, fd, fs); }, form.micro(DEST, fd, fs));

		const Form<void (MipsAssembler::*)(Dest, Vf), VuUpper (*)(Dest, Vf)> accScalarForms[] = {
			{"vaddaq", &MipsAssembler::vaddaq, &ADDAq}, {"vsubaq", &MipsAssembler::vsubaq, &SUBAq}, {"vmulaq", &MipsAssembler::vmulaq, &MULAq},
			{"vmaddaq", &MipsAssembler::vmaddaq, &MADDAq}, {"vmsubaq", &MipsAssembler::vmsubaq, &MSUBAq},
			{"vaddai", &MipsAssembler::vaddai, &ADDAi}, {"vsubai", &MipsAssembler::vsubai, &SUBAi}, {"vmulai", &MipsAssembler::vmulai, &MULAi},
			{"vmaddai", &MipsAssembler::vmaddai, &MADDAi}, {"vmsubai", &MipsAssembler::vmsubai, &MSUBAi},
		};
		for (const auto& form : accScalarForms)
			add(form.name, [&](MipsAssembler& a) { (a.*form.macro)(DEST, fs); }, form.micro(DEST, fs));

		const Form<void (MipsAssembler::*)(Dest, Vf, Vf, Vf), VuUpper (*)(Dest, Vf, Vf, Vf)> vectorForms[] = {
			{"vadd", &MipsAssembler::vadd, &ADD}, {"vsub", &MipsAssembler::vsub, &SUB}, {"vmul", &MipsAssembler::vmul, &MUL},
			{"vmadd", &MipsAssembler::vmadd, &MADD}, {"vmsub", &MipsAssembler::vmsub, &MSUB}, {"vmax", &MipsAssembler::vmax, &MAX},
			{"vmini", &MipsAssembler::vmini, &MINI},
		};
		for (const auto& form : vectorForms)
			add(form.name, [&](MipsAssembler& a) { (a.*form.macro)(DEST, fd, fs, ft); }, form.micro(DEST, fd, fs, ft));

		// These four take no destination mask, so they fit none of the tables.
		add("vopmsub", [&](MipsAssembler& a) { a.vopmsub(fd, fs, ft); }, OPMSUB(fd, fs, ft));
		add("vopmula", [&](MipsAssembler& a) { a.vopmula(fs, ft); }, OPMULA(fs, ft));
		add("vclipw", [&](MipsAssembler& a) { a.vclipw(fs, ft); }, CLIP(fs, ft));
		add("vnop", [](MipsAssembler& a) { a.vnop(); }, NOP());

		for (const Twin& t : twins)
		{
			SCOPED_TRACE(t.name);
			// Checked in three parts so that a failure tells where the difference is: stray flag
			// bits in the micro word, a wrong prefix, or differing fields. The macro word
			// 0x4be20abc, for example, splits into 0x4a000000 and 0x01e20abc.
			EXPECT_EQ(t.micro & ~SHARED_FIELDS, 0u) << fmt::format("micro 0x{:08x}", t.micro);
			EXPECT_EQ(t.macro & ~SHARED_FIELDS, COP2_CO) << fmt::format("macro 0x{:08x}", t.macro);
			EXPECT_EQ(t.macro & SHARED_FIELDS, t.micro) << fmt::format("macro 0x{:08x}, micro 0x{:08x}", t.macro, t.micro);
		}
	}

	TEST(MipsAssembler, LabelsPlacementAndDataResolveWhenFinished)
	{
		// Covers a forward branch, a backward jump, a jump to its own address and a data address
		// in another segment. The words that use forward and data are emitted before those labels
		// are bound, so their fields can be filled in only later, by Finish() at the latest.
		MipsAssembler a(0x80010000);
		const Label forward = a.NewLabel();
		const Label data = a.NewLabel();
		const Label back = a.NewLabel();
		a.Bind(back);
		a.beq(t0, t1, forward);
		a.nop();
		a.la(a0, data);
		a.j(back);
		a.nop();
		a.Bind(forward);
		a.jal(forward);
		// Starts a second segment; the gap between the two addresses is not filled.
		a.org(0x80020000);
		a.Bind(data);
		a.word(0x11223344);
		a.asciz("ok");
		a.align(8);
		a.dword(0x5566778899aabbccULL);
		const MipsProgram program = a.Finish();

		ASSERT_EQ(program.segments.size(), 2u);
		EXPECT_EQ(program.entry, 0x80010000u);
		const std::vector<std::uint8_t>& code = program.segments[0].bytes;
		auto word_at = [&code](std::size_t i) {
			std::uint32_t w;
			std::memcpy(&w, code.data() + 4 * i, 4);
			return w;
		};
		// la takes two words, so the code is beq, nop, lui, ori, j, nop, jal. forward is therefore
		// word 6, at 0x80010018, and the beq in word 0 counts from word 1: 5 words.
		ASSERT_EQ(code.size(), 7u * 4);
		EXPECT_EQ(word_at(0), 0x11090005u);  // beq $8, $9, +5 words
		EXPECT_EQ(word_at(2), 0x3c048002u);  // lui $4, 0x8002
		EXPECT_EQ(word_at(3), 0x34840000u);  // ori $4, $4, 0
		EXPECT_EQ(word_at(4), 0x08004000u);  // j 0x80010000
		// A jump holds the address divided by 4 without its top four bits: 0x10018 / 4 = 0x4006.
		EXPECT_EQ(word_at(6), 0x0c004006u);  // jal 0x80010018
		EXPECT_EQ(program.segments[1].address, 0x80020000u);
		// 4 bytes for the word, 3 for "ok" and its zero, 1 of padding up to 8, and 8 for the
		// dword.
		EXPECT_EQ(program.segments[1].bytes.size(), 16u);
	}
} // namespace
