// The GIF packet parser on the four paths.

#include "AssertionCapture.h"
#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
	constexpr GIFDataFormat Packed = GIFDataFormat::Packed;
	constexpr GIFDataFormat Reglist = GIFDataFormat::Reglist;

	// NLOOP groups of STQ, RGBA, XYZF2 with distinct values.
	void AddVertexLoops(GifStreamBuilder& s, uint32_t loops, bool fog, uint32_t seed = 0)
	{
		for (uint32_t i = 0; i < loops; i++)
		{
			// Each group gets its own number, so a lost, repeated or swapped group shows up in the
			// vertex values. A second call with another seed continues with different numbers.
			const uint32_t n = seed + i;
			// Q is n + 1 and so never zero; the loop form and the register form treat a zero Q
			// differently.
			s.PackedSTQ(static_cast<float>(n), static_cast<float>(n) + 0.5f, 1.0f + static_cast<float>(n));
			s.PackedRGBA(static_cast<uint8_t>(n), static_cast<uint8_t>(n + 1), static_cast<uint8_t>(n + 2), 0x80);
			if (fog)
				s.PackedXYZF(GifReg::Fixed(n), GifReg::Fixed(n + 1), n * 3, n & 0xFF);
			else
				s.PackedXYZ(GifReg::Fixed(n), GifReg::Fixed(n + 1), n * 7);
		}
	}

	// Index of the quadword that p points at, counted from the start of the stream. The tag is
	// quadword 0, so the first data quadword of a stream with one tag is 1.
	ptrdiff_t QwordOffset(const GifStreamBuilder& s, const uint64_t* p)
	{
		return (reinterpret_cast<const uint8_t*>(p) - s.data()) / 16;
	}

	TEST(GSGifPacked, AWholeTagOfVertexLoopsIsOneLoopCall)
	{
		RecordingRenderer gs;
		gs.RecordLoopCalls();
		GifStreamBuilder s;
		s.Tag(100, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
		AddVertexLoops(s, 100, true);
		SendGif(gs, GifPath::Path2, s.data(), s.size());

		ASSERT_EQ(gs.loopCalls().size(), 1u);
		EXPECT_EQ(gs.loopCalls()[0].kind, 0u);
		// 100 loops of three registers make 300 quadwords; the tag is not counted.
		EXPECT_EQ(gs.loopCalls()[0].qwords, 300u);
		// The handler is given a pointer into the sent data itself, directly behind the tag.
		EXPECT_EQ(QwordOffset(s, gs.loopCalls()[0].data), 1);
		// Path() counts from zero, so Path(1) is the state of GifPath::Path2, Path(2) of Path3 and
		// Path(3) of Queued.
		EXPECT_EQ(gs.Path(1).nloop, 0u);
		// The last group's attributes and position are the current vertex's; its Q is the pending one.
		EXPECT_EQ(gs.CurrentVertex().S, 99.0f);
		// The last group has n = 99, so X is 99 and Y is 100. Y sits in the upper 16 bits of XY.
		EXPECT_EQ(gs.CurrentVertex().XY, GifReg::Fixed(99) | (GifReg::Fixed(100) << 16));
		EXPECT_EQ(gs.PendingQ(), 100.0f);
	}

	// A list that names the three vertex registers three or four times in a row is folded: the
	// register count becomes 3 and the loops are multiplied, so the loop handler can take it in
	// one call.
	TEST(GSGifPacked, RepeatedVertexListsCountAsMoreLoops)
	{
		struct Case
		{
			uint32_t repeats;
			uint32_t nloop;
		};
		for (const Case& c : {Case{3, 7}, Case{4, 10}})
		{
			RecordingRenderer gs;
			gs.RecordLoopCalls();
			GifStreamBuilder s;
			if (c.repeats == 3)
				s.Tag(c.nloop, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2});
			else
				s.Tag(c.nloop, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2,
										   Reg::STQ, Reg::RGBA, Reg::XYZF2});
			AddVertexLoops(s, c.nloop * c.repeats, true);
			SendGif(gs, GifPath::Path3, s.data(), s.size());
			ASSERT_EQ(gs.loopCalls().size(), 1u) << c.repeats;
			// Three repeats and 7 loops are 21 vertex groups or 63 quadwords; four repeats and 10
			// loops are 40 groups or 120 quadwords.
			EXPECT_EQ(gs.loopCalls()[0].qwords, 3 * c.repeats * c.nloop);
			EXPECT_EQ(gs.Path(2).nreg, 3u);
			EXPECT_EQ(gs.Path(2).kind, static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZF2));
			// The numbers of STQ, RGBA and XYZF2. The other 13 entries are zero, so the comparison
			// also checks that the folded repeats are gone from the path's list.
			const std::array<uint8_t, 16> regs = {2, 1, 4};
			EXPECT_TRUE(std::equal(regs.begin(), regs.end(), gs.Path(2).regs));
		}
	}

	TEST(GSGifPacked, OtherRegisterListsGoRegisterByRegister)
	{
		struct Case
		{
			std::initializer_list<Reg> regs;
			GIFLoopKind kind;
		};
		// The near misses matter here: two repeats are not folded, nor are three repeats that end
		// in XYZ2, and the same three registers in another order do not count as a vertex loop.
		const Case cases[] = {
			{{Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2}, GIFLoopKind::Generic},
			{{Reg::STQ, Reg::RGBA, Reg::XYZ2, Reg::STQ, Reg::RGBA, Reg::XYZ2, Reg::STQ, Reg::RGBA, Reg::XYZ2}, GIFLoopKind::Generic},
			{{Reg::RGBA, Reg::STQ, Reg::XYZF2}, GIFLoopKind::Generic},
			{{Reg::STQ, Reg::RGBA, Reg::XYZ2}, GIFLoopKind::STQRGBAXYZ2},
			{{Reg::AD, Reg::AD, Reg::AD}, GIFLoopKind::ADOnly},
			{{Reg::AD, Reg::NOP}, GIFLoopKind::Generic},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			gs.RecordLoopCalls();
			GifStreamBuilder s;
			s.Tag(2, Packed, c.regs);
			for (size_t i = 0; i < 2 * c.regs.size(); i++)
				s.Qword(0);
			// Sending the tag alone leaves the path open before its first register, so the chosen
			// kind can be read before any data is used.
			SendGif(gs, GifPath::Path2, s.data(), 1);
			EXPECT_EQ(gs.Path(1).kind, static_cast<uint32_t>(c.kind)) << c.regs.size();
			SendGif(gs, GifPath::Path2, s.data() + 16, s.size() - 1);
			// Of these lists just the single STQ, RGBA, XYZ2 group reaches the recorded loop
			// handlers. A list of A+D registers has a kind of its own but makes no loop call.
			EXPECT_EQ(gs.loopCalls().size(), c.kind == GIFLoopKind::STQRGBAXYZ2 ? 1u : 0u) << c.regs.size();
			EXPECT_EQ(gs.Path(1).nloop, 0u);
		}
	}

	TEST(GSGifPacked, ALoopCutAfterItsFirstRegisterResumesThenSendsTheRestAtOnce)
	{
		RecordingRenderer gs;
		gs.RecordLoopCalls();
		GifStreamBuilder s;
		s.Tag(5, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZ2});
		AddVertexLoops(s, 5, false, 10);
		// Two quadwords are the tag and the STQ of the first group. The next register is then
		// number 1, and all 5 loops still count as open because the first is not finished.
		SendGif(gs, GifPath::Path2, s.data(), 2);
		EXPECT_EQ(gs.Path(1).reg, 1u);
		EXPECT_EQ(gs.Path(1).nloop, 5u);
		EXPECT_EQ(gs.CurrentVertex().S, 10.0f);

		// Of the 14 quadwords left, two finish the cut group (quadwords 2 and 3 of the stream).
		// The other 12 are four whole groups, which go to the handler in one call that starts at
		// quadword 4.
		SendGif(gs, GifPath::Path2, s.data() + 32, s.size() - 2);
		ASSERT_EQ(gs.loopCalls().size(), 1u);
		EXPECT_EQ(gs.loopCalls()[0].kind, 1u);
		EXPECT_EQ(gs.loopCalls()[0].qwords, 12u);
		EXPECT_EQ(QwordOffset(s, gs.loopCalls()[0].data), 4);
		EXPECT_EQ(gs.Path(1).nloop, 0u);
		EXPECT_EQ(gs.Path(1).reg, 0u);
	}

	TEST(GSGifPacked, ACutInTheLastLoopEndsTheTagWithTheResume)
	{
		RecordingRenderer gs;
		gs.RecordLoopCalls();
		GifStreamBuilder s;
		s.Tag(2, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
		AddVertexLoops(s, 2, true);
		s.WriteRegisters({{Addr::FOGCOL, 0x123456}});
		// Five quadwords are the tag, the whole first group and the STQ of the second, which
		// leaves one loop open at register 1.
		SendGif(gs, GifPath::Path3, s.data(), 5);
		EXPECT_EQ(gs.Path(2).nloop, 1u);
		EXPECT_EQ(gs.Path(2).reg, 1u);
		SendGif(gs, GifPath::Path3, s.data() + 5 * 16, s.size() - 5);
		// The first group arrived complete, yet no loop call is expected for it either, as the
		// send broke off before the end of the tag.
		EXPECT_TRUE(gs.loopCalls().empty());
		// The register write behind the tag lands only if the resumed loop ended the tag at the
		// right quadword.
		EXPECT_EQ(gs.Env().FOGCOL.U64, 0x123456u);
	}

	TEST(GSGifPacked, SixteenRegistersWhenNregIsZero)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(1, Packed,
			{Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP, Reg::NOP,
				Reg::NOP, Reg::NOP, Reg::INVALID, Reg::FOG});
		// NREG is the top four bits of the tag's low half. A count of 16 does not fit there and is
		// stored as 0.
		ASSERT_EQ(s.qwords()[0].lo >> 60, 0u);
		// All bits are set, so a register that should do nothing but stores its data would leave a
		// visible trace.
		for (int i = 0; i < 15; i++)
			s.Qword(~0ull, ~0ull);
		s.PackedFOG(0x42);
		// The tag and nine registers. The path must stop at register 9 of 16, which also shows
		// that the zero count was not taken as an empty list.
		SendGif(gs, GifPath::Path2, s.data(), 10);
		EXPECT_EQ(gs.Path(1).nreg, 16u);
		EXPECT_EQ(gs.Path(1).reg, 9u);
		SendGif(gs, GifPath::Path2, s.data() + 160, s.size() - 10);
		EXPECT_EQ(gs.CurrentVertex().FOG, 0x42u);
		EXPECT_EQ(gs.Path(1).nloop, 0u);
	}

	TEST(GSGifTags, ATagWithoutLoopsKeepsTheRegisterListOfTheOneBefore)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(1, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZ2});
		AddVertexLoops(s, 1, false);
		// Format, count and register numbers all differ from the tag before, so taking over one of
		// them would fail a check below.
		GIFPacketTag empty{};
		empty.NLOOP = 0;
		empty.FLG = static_cast<uint64_t>(Reglist);
		empty.NREG = 5;
		empty.REGS = 0x12345;
		s.RawTag(empty);
		SendGif(gs, GifPath::Path2, s.data(), s.size());

		const GSGifPathState& p = gs.Path(1);
		// The path does remember the new tag itself; what stays is the decoded form, meaning the
		// count, the kind and the register numbers.
		EXPECT_EQ(p.tag.U64[0], empty.U64[0]);
		EXPECT_EQ(p.nloop, 0u);
		EXPECT_EQ(p.nreg, 3u);
		EXPECT_EQ(p.kind, static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZ2));
		const std::array<uint8_t, 16> regs = {2, 1, 5};
		EXPECT_TRUE(std::equal(regs.begin(), regs.end(), p.regs));
	}

	TEST(GSGifTags, RegisterNumbersPastTheCountAreCleared)
	{
		RecordingRenderer gs;
		GIFPacketTag tag{};
		tag.NLOOP = 1;
		tag.FLG = static_cast<uint64_t>(Reglist);
		tag.NREG = 3;
		// Digit i of the list, counted from the low end, holds the number i. With a count of 3 the
		// path must keep 0, 1, 2 and have zeros in the 13 places after them.
		tag.REGS = 0xFEDCBA9876543210ull;
		GifStreamBuilder s;
		s.RawTag(tag).Word(0).Word(0).Word(0).End();
		// Only the tag is sent, because the decoded list is all this test looks at.
		SendGif(gs, GifPath::Path2, s.data(), 1);
		const std::array<uint8_t, 16> regs = {0, 1, 2};
		EXPECT_TRUE(std::equal(regs.begin(), regs.end(), gs.Path(1).regs));
		EXPECT_EQ(gs.Path(1).kind, static_cast<uint32_t>(GIFLoopKind::Generic));
	}

	TEST(GSGifReglist, AnOddRegisterTotalSkipsTheRestOfTheLastQuadword)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(1, Reglist, {Reg::RGBA, Reg::FOG, Reg::UV});
		// A register list packs two 64-bit values into a quadword, so three registers fill one and
		// a half. The fog value sits in the top byte of its word.
		s.Word(GifReg::Rgbaq(9, 8, 7, 6, 2.0f)).Word(0x55ull << 56).Word(GifReg::Uv(3, 4));
		// Would be read as a tag if the odd word's quadword were not finished.
		s.Word(~0ull);
		s.WriteRegisters({{Addr::TEXA, 0x80}});
		SendGif(gs, GifPath::Path2, s.data(), s.size());

		const GSGuestVertex& v = gs.CurrentVertex();
		EXPECT_EQ(v.R, 9);
		EXPECT_EQ(v.Q, 2.0f);
		EXPECT_EQ(v.FOG, 0x55u);
		EXPECT_EQ(v.UV, GifReg::Uv(3, 4));
		// TEXA is written by the next tag, so this holds only if the parser skipped the filler
		// word and went on at the following quadword.
		EXPECT_EQ(gs.Env().TEXA.U64, 0x80u);
		EXPECT_EQ(gs.Path(1).nloop, 0u);
	}

	TEST(GSGifReglist, PackedOnlyRegistersDoNothingInRegisterLists)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		// A+D (14) has no register at address 0x0E; NOP and INVALID none at all.
		s.Tag(1, Reglist, {Reg::AD, Reg::NOP, Reg::INVALID, Reg::FOG});
		s.Word(~0ull).Word(~0ull).Word(~0ull).Word(0x21ull << 56);
		// The whole state is compared instead of single registers, so a stray write anywhere in it
		// is noticed.
		const GSStateSnapshot before = gs.Snapshot();
		SendGif(gs, GifPath::Path2, s.data(), s.size());
		GSStateSnapshot after = gs.Snapshot();
		EXPECT_EQ(after.vertex.FOG, 0x21u);
		// FOG, the path states and the pending Q may differ after the packet. They are set back to
		// their old values, and everything else has to be equal.
		after.vertex.FOG = before.vertex.FOG;
		after.paths = before.paths;
		after.pendingQBits = before.pendingQBits;
		EXPECT_EQ(after, before);
	}

	// An upload of 64 x 64 pixels of 32 bits: 16,384 bytes, far more than the tests send.
	void StartLargeUpload(GSState& gs)
	{
		GIFRegTRXREG size{};
		size.RRW = 64;
		size.RRH = 64;
		GifStreamBuilder s;
		// TRXDIR comes last because writing it starts the transfer, with the size that TRXREG
		// holds at that moment. Direction 0 is host to local memory.
		s.WriteRegisters({{Addr::TRXREG, size.U64}, {Addr::TRXDIR, 0}});
		SendGif(gs, GifPath::Path3, s.data(), s.size());
	}

	TEST(GSGifImage, ImageDataGoesToTheRunningUpload)
	{
		for (GIFDataFormat flg : {GIFDataFormat::Image, GIFDataFormat::Image2})
		{
			RecordingRenderer gs;
			StartLargeUpload(gs);
			// Eleven quadwords, three more than the tag announces, so the stream has data left
			// over behind the packet.
			std::vector<uint8_t> bytes(11 * 16);
			for (size_t i = 0; i < bytes.size(); i++)
				bytes[i] = static_cast<uint8_t>(i * 7);
			GifStreamBuilder s;
			s.Tag(8, flg, {}).Bytes(bytes);

			// The tag and five data quadwords. For image data NLOOP counts quadwords, so 80 bytes
			// are in the buffer and 3 of the 8 are still to come.
			SendGif(gs, GifPath::Path2, s.data(), 6);
			EXPECT_EQ(gs.Transfer().end, 80);
			EXPECT_EQ(gs.Path(1).nloop, 3u);
			// The last three quadwords of the packet bring the total to 128 bytes, in order behind
			// the first 80.
			SendGif(gs, GifPath::Path2, s.data() + 6 * 16, 3);
			EXPECT_EQ(gs.Transfer().end, 128);
			EXPECT_EQ(gs.Path(1).nloop, 0u);
			EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 128, gs.Transfer().buffer));
		}
	}

	TEST(GSGifImage, ImageDataWithoutAnUploadIsDropped)
	{
		// Direction 1 is local memory to host and 3 is switched off; neither takes image data.
		for (uint64_t xdir : {1u, 3u})
		{
			RecordingRenderer gs;
			// An upload is started first so that the new direction has something to end.
			StartLargeUpload(gs);
			GifStreamBuilder s;
			s.WriteRegisters({{Addr::TRXDIR, xdir}});
			s.Tag(2, GIFDataFormat::Image, {}).Qword(1, 1).Qword(2, 2);
			s.WriteRegisters({{Addr::TEXA, 7}});
			SendGif(gs, GifPath::Path2, s.data(), s.size());
			EXPECT_EQ(gs.Transfer().end, 0) << xdir;
			// The dropped quadwords still count as read: the tag behind them is found and its
			// register write lands.
			EXPECT_EQ(gs.Env().TEXA.U64, 7u) << xdir;
		}
	}

	TEST(GSGifPaths, Path1StopsAtTheEndOfItsPacket)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		// The first packet carries the end mark and the second does not. PATH1 must stop between
		// them, so FOGCOL stays 1 and never becomes 2.
		s.WriteRegisters({{Addr::FOGCOL, 1}}, true);
		s.WriteRegisters({{Addr::FOGCOL, 2}});
		SendGif(gs, GifPath::Path1, s.data(), s.size());
		EXPECT_EQ(gs.Env().FOGCOL.U64, 1u);

		// A tag without loops but with the end mark ends it as well.
		GifStreamBuilder t;
		t.Tag(0, Packed, {}, true);
		t.WriteRegisters({{Addr::FOGCOL, 3}});
		SendGif(gs, GifPath::Path1, t.data(), t.size());
		EXPECT_EQ(gs.Env().FOGCOL.U64, 1u);

		// The other paths read on.
		SendGif(gs, GifPath::Path2, t.data(), t.size());
		// The same bytes give another result here: PATH2 passes over the marked empty tag and
		// reaches the write of 3. The queued path likewise runs through both packets of s and ends
		// with 2.
		EXPECT_EQ(gs.Env().FOGCOL.U64, 3u);
		SendGif(gs, GifPath::Queued, s.data(), s.size());
		EXPECT_EQ(gs.Env().FOGCOL.U64, 2u);
	}

	TEST(GSGifPaths, Path1DropsAPacketThatRunsPastItsData)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		// The tag announces four registers but only one follows.
		s.Tag(4, Packed, {Reg::AD}, true);
		s.PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 5);
		SendGif(gs, GifPath::Path1, s.data(), s.size());
		EXPECT_EQ(gs.Env().FOGCOL.U64, 5u);
		// PATH1 does not wait for the missing three, so no open packet is left behind. PATH2,
		// given the same bytes below, keeps 3 loops open for the next send.
		EXPECT_EQ(gs.Path(0).nloop, 0u);

		SendGif(gs, GifPath::Path2, s.data(), s.size());
		EXPECT_EQ(gs.Path(1).nloop, 3u);
	}

	TEST(GSGifPaths, Path1FromAVu1BlockNeverReadsPastTheBlock)
	{
		struct Case
		{
			uint32_t address;
			uint64_t fogcol;
		};
		// The packet at 0x3FE0 is cut after its tag and one register by the end of the block.
		for (const Case& c : {Case{0x3FE0, 0x11}, Case{0x4000, 0}, Case{0x4010, 0}, Case{0xFFFFFFF0u, 0}})
		{
			RecordingRenderer gs;
			// The block is 0x4000 bytes, and four more quadwords follow it in the buffer. A read
			// past the block therefore hits known data and shows up in FOGCOL instead of touching
			// foreign memory.
			std::vector<GifQword> block(0x4000 / 16 + 4);
			GifStreamBuilder s;
			s.Tag(2, Packed, {Reg::AD}, true).PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 0x11).PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 0x22);
			// The tag lies at 0x3FE0, the first register at 0x3FF0 and the second already at
			// 0x4000, outside the block.
			std::copy(s.qwords().begin(), s.qwords().end(), block.begin() + 0x3FE0 / 16);
			// A complete packet directly behind the block, also over the third quadword of the
			// first copy. An address of 0x4000 that was not refused would run it and set FOGCOL.
			std::copy(s.qwords().begin(), s.qwords().end(), block.begin() + 0x4000 / 16);
			gs.TransferPath1Block(reinterpret_cast<const uint8_t*>(block.data()), c.address);
			EXPECT_EQ(gs.Env().FOGCOL.U64, c.fogcol) << std::hex << c.address;
			// Whether the packet was cut short or never begun, PATH1 must not be left with open
			// loops. The last address also covers a 32-bit sum that would wrap to 0 when 16 is
			// added.
			EXPECT_EQ(gs.Path(0).nloop, 0u);
		}
	}

	// The parser reads quadwords: an address that is not on one is a caller's fault, reported, and
	// nothing of the block is read.
	TEST(GSGifPaths, Path1FromAVu1BlockStartsOnAQuadword)
	{
		RecordingRenderer gs;
		std::vector<GifQword> block(0x4000 / 16);
		GifStreamBuilder s;
		s.Tag(1, Packed, {Reg::AD}, true).PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 0x11);
		// The packet starts at byte 16, so the call with address 8 points half a quadword before
		// it.
		std::copy(s.qwords().begin(), s.qwords().end(), block.begin() + 1);
		AssertionCapture capture;
		gs.TransferPath1Block(reinterpret_cast<const uint8_t*>(block.data()), 8);
		// Exactly one report is expected, and it is compared before the second call could add
		// another.
		EXPECT_EQ(capture.messages(), std::vector<std::string>{"PATH1 data does not start on a 16-byte boundary"});
		EXPECT_EQ(gs.Env().FOGCOL.U64, 0u);
		// The aligned call runs the same packet, which shows that the address alone was the reason
		// for the refusal.
		gs.TransferPath1Block(reinterpret_cast<const uint8_t*>(block.data()), 16);
		EXPECT_EQ(gs.Env().FOGCOL.U64, 0x11u);
	}

	TEST(GSGifPaths, EachPathKeepsItsOwnPacket)
	{
		RecordingRenderer gs;
		GifStreamBuilder a;
		a.Tag(2, Packed, {Reg::AD}).PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 1).PackedAD(static_cast<uint32_t>(Addr::TEXA), 2);
		GifStreamBuilder b;
		b.Tag(1, Reglist, {Reg::FOG, Reg::UV}).Word(0x33ull << 56).Word(GifReg::Uv(1, 1));

		// The tag and the first of two registers, so PATH2 and PATH3 each wait for one more. The
		// queued path gets only a tag, of another format.
		SendGif(gs, GifPath::Path2, a.data(), 2);
		SendGif(gs, GifPath::Path3, a.data(), 2);
		SendGif(gs, GifPath::Queued, b.data(), 1);
		SendGif(gs, GifPath::Path2, a.data() + 32, 1);
		EXPECT_EQ(gs.Env().TEXA.U64, 2u);
		EXPECT_EQ(gs.Path(1).nloop, 0u);
		// Finishing the packet on PATH2 must leave the other two as they were, although PATH3 is
		// waiting at the same place in the same data.
		EXPECT_EQ(gs.Path(2).nloop, 1u);
		EXPECT_EQ(gs.Path(3).nloop, 1u);
		SendGif(gs, GifPath::Queued, b.data() + 16, 1);
		EXPECT_EQ(gs.CurrentVertex().FOG, 0x33u);
		EXPECT_EQ(gs.Path(3).nloop, 0u);
		EXPECT_EQ(gs.Path(0).nloop, 0u);
	}

	TEST(GSGifPaths, ASoftResetDropsThePacketsOfTheMaskedPaths)
	{
		struct Case
		{
			uint32_t mask;
			bool open[4];
		};
		// Bit 0 of the mask drops PATH1 and the queued path together, bit 1 PATH2 and bit 2 PATH3.
		// The four flags are in the order of Path(), and the first is always false because no
		// PATH1 packet is left open here.
		for (const Case& c : {Case{1, {false, true, true, false}}, Case{2, {false, false, true, true}}, Case{4, {false, true, false, true}},
				 Case{7, {false, false, false, false}}})
		{
			RecordingRenderer gs;
			GifStreamBuilder s;
			// Two loops are announced and one is sent, which keeps the packet open and leaves 5.0
			// as the pending Q.
			s.Tag(2, Packed, {Reg::STQ}).PackedSTQ(0, 0, 5.0f);
			for (GifPath p : {GifPath::Path2, GifPath::Path3, GifPath::Queued})
				SendGif(gs, p, s.data(), s.size());
			GifStreamBuilder upload;
			upload.WriteRegisters({{Addr::TRXREG, 0x800000008ull}, {Addr::TRXDIR, 0}});
			SendGif(gs, GifPath::Path1, upload.data(), upload.size());

			gs.SoftResetPaths(c.mask);
			for (int p = 0; p < 4; p++)
				EXPECT_EQ(gs.Path(p).nloop != 0, c.open[p]) << c.mask << ' ' << p;
			// The running upload ends and the pending Q returns to 1.0 whichever paths the mask
			// names.
			EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
			EXPECT_EQ(gs.PendingQ(), 1.0f);
		}
	}

	TEST(GSGifPaths, NothingHappensWithoutData)
	{
		RecordingRenderer gs;
		const GSStateSnapshot before = gs.Snapshot();
		for (GifPath p : {GifPath::Path1, GifPath::Path2, GifPath::Path3, GifPath::Queued})
			SendGif(gs, p, nullptr, 0);
		EXPECT_EQ(gs.Snapshot(), before);
	}

	// A stream that exercises every kind of data, with Q values the loop and register forms
	// treat alike (the loops keep a zero or NaN Q that the STQ register replaces).
	GifStreamBuilder MixedStream()
	{
		GifStreamBuilder s;
		// An upload of 8 x 4 pixels: 128 bytes, 8 of the 9 quadwords of the image packet below.
		GIFRegTRXREG size{};
		size.RRW = 8;
		size.RRH = 4;
		GIFRegBITBLTBUF buf{};
		buf.DBP = 0x40;
		buf.DBW = 1;
		s.WriteRegisters({{Addr::PRMODECONT, 1}, {Addr::FRAME_1, 0x00000A0000000005ull}, {Addr::SCISSOR_1, 0x01DF0000027F0000ull},
			{Addr::TEXA, 0x8000008080ull}, {Addr::BITBLTBUF, buf.U64}, {Addr::TRXREG, size.U64}, {Addr::TRXDIR, 0}});
		// Five registers in an order that is no vertex loop, so the data goes register by
		// register. The three groups make up one triangle.
		s.TagWithPrim(3, Packed, {Reg::RGBA, Reg::STQ, Reg::UV, Reg::FOG, Reg::XYZF2}, 3);
		for (uint32_t i = 0; i < 3; i++)
			s.PackedRGBA(1, 2, 3, static_cast<uint8_t>(i)).PackedSTQ(0.5f, 0.25f, 3.0f + static_cast<float>(i)).PackedUV(i, i + 1).PackedFOG(i).PackedXYZF(i, i, i, i);
		s.Tag(4, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
		AddVertexLoops(s, 4, true, 20);
		// Two loops of a list with three repeats are six vertex groups, which matches the six
		// added below.
		s.Tag(2, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2});
		AddVertexLoops(s, 6, true, 40);
		s.Tag(3, Packed, {Reg::STQ, Reg::RGBA, Reg::XYZ2});
		AddVertexLoops(s, 3, false, 60);
		s.Tag(3, Reglist, {Reg::RGBA, Reg::XYZ2, Reg::FOG});
		for (uint32_t i = 0; i < 3; i++)
			s.Word(GifReg::Rgbaq(4, 5, 6, static_cast<uint8_t>(i), 0.0f)).Word(GifReg::Xyz(i, i, i)).Word(uint64_t{i} << 56);
		s.End();
		// A tag without loops between two others, so that cuts also fall directly before and after
		// one.
		s.Tag(0, Packed, {Reg::NOP});
		s.Tag(9, GIFDataFormat::Image, {});
		for (uint32_t i = 0; i < 9; i++)
			s.Qword(0x0101010101010101ull * i, ~0ull * i);
		s.WriteRegisters({{Addr::TEST_1, 0x30001}, {Addr::PRIM, GifReg::Prim(6, 1)}, {Addr::ALPHA_2, 0x44}, {Addr::XYOFFSET_2, 0x800000080ull}});
		// A+D mixed with another register is neither an A+D list nor a vertex loop, and each STQ
		// changes the pending Q between the writes.
		s.Tag(2, Packed, {Reg::AD, Reg::STQ});
		s.PackedAD(static_cast<uint32_t>(Addr::TEX0_2), 0x123456789ull).PackedSTQ(1, 2, 3);
		s.PackedAD(static_cast<uint32_t>(Addr::CLAMP_2), 0x5555).PackedSTQ(4, 5, 6);
		return s;
	}

	// What two runs of one stream are compared by: the final state, the draws made on the way and
	// the uploaded pixels.
	struct SplitResult
	{
		GSStateSnapshot state;
		std::vector<RecordedDraw> draws;
		std::vector<uint8_t> memory; // the pages the stream uploads to
	};

	SplitResult RunSplit(GifPath path, const GifStreamBuilder& s, const std::vector<uint32_t>& cuts)
	{
		// Each run has a renderer of its own, so nothing carries over from the run it is compared
		// with.
		RecordingRenderer gs;
		SendGifSplit(gs, path, s, cuts);
		const uint8_t* mem = gs.LocalMemory().vm8();
		// The upload goes to block 0x40, which is byte 0x4000 of local memory; the first 0x8000
		// bytes therefore contain it.
		return {gs.Snapshot(), gs.draws(), std::vector<uint8_t>(mem, mem + 0x8000)};
	}

	void ExpectSameDraws(const std::vector<RecordedDraw>& a, const std::vector<RecordedDraw>& b, const std::string& where)
	{
		// The loop indexes both lists by the size of the first, so a difference in length has to
		// end the function here.
		ASSERT_EQ(a.size(), b.size()) << where;
		for (size_t i = 0; i < a.size(); i++)
		{
			EXPECT_EQ(a[i].PRIM.U64, b[i].PRIM.U64) << where;
			EXPECT_EQ(a[i].flushReason, b[i].flushReason) << where;
			EXPECT_EQ(a[i].indices, b[i].indices) << where;
			// The byte comparison below reads as many vertices from b as a has, so the counts must
			// agree first.
			ASSERT_EQ(a[i].vertices.size(), b[i].vertices.size()) << where;
			EXPECT_EQ(std::memcmp(a[i].vertices.data(), b[i].vertices.data(), a[i].vertices.size() * sizeof(GSGuestVertex)), 0) << where;
		}
	}

	TEST(GSGifSplit, CuttingAStreamAtAnyQuadwordChangesNothing)
	{
		const GifStreamBuilder s = MixedStream();
		// PATH1 is left out because it drops a packet that runs past its data, so cutting a stream
		// does change its result.
		for (GifPath path : {GifPath::Path2, GifPath::Path3, GifPath::Queued})
		{
			const SplitResult whole = RunSplit(path, s, {});
			// Both ends are included: a cut at 0 or at the full size sends one empty piece.
			for (uint32_t cut = 0; cut <= s.size(); cut++)
			{
				const SplitResult split = RunSplit(path, s, {cut});
				EXPECT_EQ(split.state, whole.state) << "cut at " << cut;
				EXPECT_TRUE(split.memory == whole.memory) << "cut at " << cut;
				ExpectSameDraws(split.draws, whole.draws, "cut at " + std::to_string(cut));
			}
		}
	}

	TEST(GSGifSplit, CuttingAStreamIntoManyPiecesChangesNothing)
	{
		const GifStreamBuilder s = MixedStream();
		const SplitResult whole = RunSplit(GifPath::Path3, s, {});
		// The seed is new on each run and is printed with a failure, so the same cuts can be made
		// again.
		const uint32_t seed = std::random_device{}();
		std::mt19937 rng(seed);
		for (int round = 0; round < 20; round++)
		{
			// Between 1 and 12 cuts. The same position may come up twice, which gives an empty
			// piece in the middle of the stream.
			std::vector<uint32_t> cuts(1 + rng() % 12);
			for (uint32_t& c : cuts)
				c = rng() % (s.size() + 1);
			std::sort(cuts.begin(), cuts.end());
			const SplitResult split = RunSplit(GifPath::Path3, s, cuts);
			EXPECT_EQ(split.state, whole.state) << "seed " << seed << " round " << round;
			EXPECT_TRUE(split.memory == whole.memory) << "seed " << seed << " round " << round;
			ExpectSameDraws(split.draws, whole.draws, "seed " + std::to_string(seed));
		}
	}

	TEST(GSGifSplit, EveryQuadwordOnItsOwnChangesNothing)
	{
		const GifStreamBuilder s = MixedStream();
		std::vector<uint32_t> cuts(s.size());
		for (uint32_t i = 0; i < s.size(); i++)
			cuts[i] = i;
		const SplitResult whole = RunSplit(GifPath::Path2, s, {});
		const SplitResult split = RunSplit(GifPath::Path2, s, cuts);
		EXPECT_EQ(split.state, whole.state);
		EXPECT_TRUE(split.memory == whole.memory);
		// The upload did land, four pixels per quadword, row by row.
		auto pixel = [&whole](int x, int y) {
			uint32_t value;
			// PixelAddress32 counts in 32-bit pixels, hence the factor 4. The last two arguments
			// are the DBP and DBW of the upload.
			std::memcpy(&value, &whole.memory[4 * static_cast<size_t>(GSLocalMemory::PixelAddress32(x, y, 0x40, 1))], 4);
			return value;
		};
		// A row of 8 pixels takes two quadwords, so x = 4 in row 0 begins quadword 1, and row 1
		// begins with quadword 2.
		EXPECT_EQ(pixel(4, 0), 0x01010101u);
		EXPECT_EQ(pixel(0, 1), 0x02020202u);
		// Row 3 is quadwords 6 and 7. Pixel 6 is the third of quadword 7 and so comes from its
		// upper half, ~0 * 7, whose low 32 bits are 0xFFFFFFF9.
		EXPECT_EQ(pixel(6, 3), 0xFFFFFFF9u);
		// The upload switched itself off once its 128 bytes were in, before the ninth quadword of
		// the packet.
		EXPECT_EQ(whole.state.registers[12], 3u) << "TRXDIR";
	}
} // namespace
