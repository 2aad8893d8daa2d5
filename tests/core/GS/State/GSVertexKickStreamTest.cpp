// The vertex kick seen from whole GIF streams: every register form gives the same draws, the
// auto-flush members draw as the plain ones while no flush fires, cutting a stream anywhere changes
// nothing, and seeded random streams stay within their data and their 16-bit indices.

#include "GSKickTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{

	// Vertices inside and outside the scissor, with repeated positions, so that primitives pass,
	// are rejected and are dropped.
	std::vector<TestVertex> MixedVertices(uint32_t count, uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::vector<TestVertex> v;
		for (uint32_t i = 0; i < count; i++)
		{
			TestVertex t{px(rng() % 700), static_cast<uint32_t>(px(rng() % 500) + rng() % 16), static_cast<uint32_t>(rng() & 0xFFFFFF)};
			if (i > 0 && rng() % 8 == 0)
				t = v.back();
			t.r = static_cast<uint8_t>(i);
			t.s = static_cast<float>(i) * 0.25f;
			v.push_back(t);
		}
		return v;
	}

	struct Outcome
	{
		std::vector<RecordedDraw> draws;
		SlotCounters counters;
	};

	void ExpectSameIndexedDraws(const std::vector<RecordedDraw>& a, const std::vector<RecordedDraw>& b, const std::string& where)
	{
		ASSERT_EQ(a.size(), b.size()) << where;
		for (size_t i = 0; i < a.size(); i++)
		{
			EXPECT_EQ(a[i].PRIM.U64, b[i].PRIM.U64) << where << " draw " << i;
			EXPECT_EQ(a[i].flushReason, b[i].flushReason) << where << " draw " << i;
			EXPECT_EQ(a[i].indices, b[i].indices) << where << " draw " << i;
			ASSERT_EQ(a[i].vertices.size(), b[i].vertices.size()) << where << " draw " << i;
			// Only what the indices use is part of the draw.
			for (uint16_t k : a[i].indices)
			{
				ASSERT_EQ(std::memcmp(&a[i].vertices[k], &b[i].vertices[k], sizeof(GSGuestVertex)), 0) << where << " draw " << i << " vertex " << k;
			}
		}
	}

	Outcome RunForm(const GSStateOptions& options, uint64_t prim, KickForm form, const std::vector<TestVertex>& vertices)
	{
		RecordingRenderer gs(options);
		PrepareToDraw(gs, prim);
		SendStream(gs, KickStream(form, vertices));
		const SlotCounters counters = Counters(gs);
		gs.FlushWithReason(GSFlushReset);
		return {gs.draws(), counters};
	}

	TEST(GSKickForms, TheSixKickingFormsGiveTheSameDrawsForTheSameVertices)
	{
		for (uint32_t prim = 0; prim < 7; prim++)
		{
			// Enough vertices that point, line and sprite draws also reach their vertex limits.
			const std::vector<TestVertex> vertices = MixedVertices(prim == 0 || prim == 1 || prim == 2 ? 40000 : 3000, 17 + prim);
			const Outcome reference = RunForm({}, GifReg::Prim(prim), KickForm::PackedXYZF2, vertices);
			EXPECT_FALSE(reference.draws.empty()) << prim;
			for (const KickForm form : kAllKickForms)
			{
				const Outcome o = RunForm({}, GifReg::Prim(prim), form, vertices);
				const std::string where = "type " + std::to_string(prim) + ", " + KickFormName(form);
				EXPECT_EQ(o.counters, reference.counters) << where;
				ExpectSameIndexedDraws(o.draws, reference.draws, where);
			}
		}
	}

	TEST(GSKickForms, AutoFlushAndPlainMembersDrawAlikeWhenNoFlushFires)
	{
		struct Choice
		{
			const char* name;
			bool software;
			bool autoflushSw;
			uint8_t level;
		};
		const Choice choices[] = {
			{"hardware, level 0", false, true, 0},
			{"hardware, level 1", false, true, 1},
			{"hardware, level 2", false, true, 2},
			{"software, auto-flush off", true, false, 2},
			{"software, auto-flush on", true, true, 0},
		};
		for (uint32_t prim = 0; prim < 7; prim++)
		{
			// Textured, so that every member with the test compiled in reaches it.
			GIFRegPRIM p{};
			p.PRIM = prim;
			p.TME = 1;
			const std::vector<TestVertex> vertices = MixedVertices(2000, 91 + prim);
			std::vector<RecordedDraw> reference;
			for (const Choice& c : choices)
			{
				GSStateOptions o;
				o.softwareRenderer = c.software;
				o.autoflush_sw = c.autoflushSw;
				o.UserHacks_AutoFlushLevel = c.level;
				// Both use the same snapping, so that only the members differ.
				o.upscale_multiplier = 1.0f;
				const Outcome outcome = RunForm(o, p.U64, KickForm::LoopXYZF2, vertices);
				if (&c == &choices[0])
					reference = outcome.draws;
				else
					ExpectSameIndexedDraws(outcome.draws, reference, std::string(c.name) + ", type " + std::to_string(prim));
			}
		}
	}

	// A stream of every primitive type and form, with XYZ3 writes, ADC, register changes that
	// flush, scissor changes and type 7.
	GifStreamBuilder KickHeavyStream()
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {Addr::XYOFFSET_1, OffsetValue(px(8), px(8))}, {Addr::PRIM, GifReg::Prim(3)}});
		uint32_t seed = 5;
		for (uint32_t prim : {3u, 4u, 5u, 0u, 1u, 2u, 6u, 7u, 4u})
		{
			s.TagWithPrim(6, GIFDataFormat::Packed, {Reg::RGBA, Reg::XYZ2}, prim);
			for (uint32_t i = 0; i < 6; i++)
				s.PackedRGBA(1, 2, 3, 4).PackedXYZ(px(20 + 30 * i), px(20 + 40 * (i & 1)), i, i == 4);
			const std::vector<TestVertex> v = MixedVertices(7, seed++);
			for (const KickForm form : {KickForm::LoopXYZF2, KickForm::AdXYZ2, KickForm::PackedXYZF2})
			{
				const GifStreamBuilder part = KickStream(form, v);
				for (const GifQword& q : part.qwords())
					s.Qword(q.lo, q.hi);
			}
			s.Tag(3, GIFDataFormat::Packed, {Reg::XYZF3});
			for (uint32_t i = 0; i < 3; i++)
				s.PackedXYZF(px(300 + 7 * i), px(200 + 11 * i), 9, 1);
			s.WriteRegisters({{Addr::FRAME_1, 0x10 + prim}, {Addr::SCISSOR_1, ScissorValue(prim * 10, 500, 0, 300 + prim)}});
		}
		return s;
	}

	struct StreamResult
	{
		GSStateSnapshot state;
		std::vector<RecordedDraw> draws;
		SlotCounters counters;
		std::vector<uint16_t> indices;
	};

	StreamResult RunCut(const GifStreamBuilder& s, const std::vector<uint32_t>& cuts)
	{
		RecordingRenderer gs;
		SendGifSplit(gs, GifPath::Path3, s, cuts);
		return {gs.Snapshot(), gs.draws(), Counters(gs), IndicesOf(gs)};
	}

	TEST(GSKickStreams, CuttingAStreamAtAnyQuadwordChangesNothing)
	{
		const GifStreamBuilder s = KickHeavyStream();
		const StreamResult whole = RunCut(s, {});
		ASSERT_GT(whole.draws.size(), 5u);
		ASSERT_LT(s.size(), 800u) << "every cut builds a GS state; keep the stream short";
		for (uint32_t cut = 1; cut < s.size(); cut++)
		{
			const StreamResult split = RunCut(s, {cut});
			const std::string where = "cut at " + std::to_string(cut);
			EXPECT_EQ(split.state, whole.state) << where;
			EXPECT_EQ(split.counters, whole.counters) << where;
			EXPECT_EQ(split.indices, whole.indices) << where;
			ExpectSameIndexedDraws(split.draws, whole.draws, where);
		}
		std::vector<uint32_t> every(s.size());
		for (uint32_t i = 0; i < s.size(); i++)
			every[i] = i;
		const StreamResult single = RunCut(s, every);
		EXPECT_EQ(single.state, whole.state);
		ExpectSameIndexedDraws(single.draws, whole.draws, "every quadword on its own");
	}

	// Random tags, registers and vertices; the data is exactly the stream, so a read past it is
	// seen by the sanitizers.
	GifStreamBuilder RandomStream(std::mt19937& rng, uint32_t tags)
	{
		GifStreamBuilder s;
		static constexpr Reg kRegs[] = {Reg::PRIM, Reg::RGBA, Reg::STQ, Reg::UV, Reg::XYZF2, Reg::XYZ2, Reg::FOG, Reg::XYZF3, Reg::XYZ3, Reg::AD, Reg::NOP};
		static constexpr Addr kAddrs[] = {Addr::PRIM, Addr::RGBAQ, Addr::XYZ2, Addr::XYZF2, Addr::XYZ3, Addr::XYZF3, Addr::SCISSOR_1, Addr::SCISSOR_2,
			Addr::XYOFFSET_1, Addr::XYOFFSET_2, Addr::FRAME_1, Addr::ZBUF_1, Addr::TEST_1, Addr::ALPHA_1, Addr::TEX0_1, Addr::TEXFLUSH, Addr::PRMODECONT,
			Addr::PRMODE};
		auto position = [&rng]() { return static_cast<uint32_t>(rng() % 3 == 0 ? rng() : rng() % px(800)); };
		auto value = [&rng](Addr a) -> uint64_t {
			switch (a)
			{
				case Addr::PRIM: return rng() & 0x7FF;
				case Addr::SCISSOR_1:
				case Addr::SCISSOR_2: return rng() % 4 == 0 ? ScissorValue(rng() % 2048, rng() % 2048, 0, 447) : ScissorValue(0, 639, 0, 447);
				case Addr::XYOFFSET_1:
				case Addr::XYOFFSET_2: return OffsetValue(rng() & 0xFFFF, rng() & 0xFFFF);
				case Addr::TEX0_1: return (static_cast<uint64_t>(rng()) << 32 | rng()) & ~(7ull << 61) & ~(0x3Full << 20);
				default: return static_cast<uint64_t>(rng()) << 32 | rng();
			}
		};
		// A game sets its scissors before it draws; random writes change them later.
		s.WriteRegisters({{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {Addr::SCISSOR_2, ScissorValue(0, 639, 0, 447)}});
		for (uint32_t t = 0; t < tags; t++)
		{
			switch (rng() % 4)
			{
				case 0:
				{
					// Vertex loops, sometimes long enough to reach the vertex limits.
					const uint32_t nloop = rng() % 5 == 0 ? 2000 + rng() % 30000 : 1 + rng() % 40;
					const bool f2 = rng() & 1;
					if (rng() & 1)
						s.TagWithPrim(nloop, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, f2 ? Reg::XYZF2 : Reg::XYZ2}, rng() & 0x7FF);
					else
						s.Tag(nloop, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, f2 ? Reg::XYZF2 : Reg::XYZ2});
					// Long runs stay in one spot now and then (degenerate primitives), or inside the
					// scissor throughout (a draw that fills up).
					const uint32_t mode = nloop > 100 ? rng() % 4 : 3;
					for (uint32_t i = 0; i < nloop; i++)
					{
						s.PackedSTQBits(rng(), rng(), rng() % 4 == 0 ? 0 : rng());
						s.PackedRGBA(static_cast<uint8_t>(rng()), 0, 0, static_cast<uint8_t>(rng()));
						if (mode == 0)
							s.PackedXYZ(px(5), position(), rng(), rng() % 16 == 0);
						else if (mode == 1)
							s.PackedXYZ(px(rng() % 600), px(rng() % 400), rng());
						else
							s.PackedXYZ(position(), position(), rng(), rng() % 16 == 0);
					}
					break;
				}
				case 1:
				{
					const uint32_t nreg = 1 + rng() % 6;
					GIFPacketTag tag{};
					tag.NLOOP = 1 + rng() % 20;
					tag.FLG = 0;
					tag.NREG = nreg;
					uint64_t regs = 0;
					std::vector<Reg> list;
					for (uint32_t r = 0; r < nreg; r++)
					{
						list.push_back(kRegs[rng() % std::size(kRegs)]);
						regs |= static_cast<uint64_t>(list.back()) << (4 * r);
					}
					tag.REGS = regs;
					s.RawTag(tag);
					for (uint32_t l = 0; l < tag.NLOOP; l++)
					{
						for (Reg r : list)
						{
							if (r == Reg::AD)
							{
								const Addr a = kAddrs[rng() % std::size(kAddrs)];
								s.PackedAD(static_cast<uint32_t>(a), value(a));
							}
							else if (r == Reg::PRIM)
								s.PackedPRIM(rng() & 0x7FF);
							else
								s.Qword(static_cast<uint64_t>(position()) | static_cast<uint64_t>(position()) << 32, static_cast<uint64_t>(rng()) << 32 | rng());
						}
					}
					break;
				}
				case 2:
				{
					const uint32_t nloop = 1 + rng() % 30;
					s.Tag(nloop, GIFDataFormat::Reglist, {Reg::XYZF2, Reg::RGBA, Reg::XYZ2});
					for (uint32_t i = 0; i < nloop * 3; i++)
						s.Word(static_cast<uint64_t>(rng()) << 32 | position() | (position() << 16));
					s.End();
					break;
				}
				default:
				{
					std::vector<std::pair<Addr, uint64_t>> writes;
					for (uint32_t i = 0; i < 1 + rng() % 4; i++)
					{
						const Addr a = kAddrs[rng() % std::size(kAddrs)];
						writes.push_back({a, value(a)});
					}
					s.Tag(static_cast<uint32_t>(writes.size()), GIFDataFormat::Packed, {Reg::AD});
					for (const auto& [a, v] : writes)
						s.PackedAD(static_cast<uint32_t>(a), v);
					break;
				}
			}
		}
		return s;
	}

	// Every index names a vertex of its draw, and no primitive's indices wrapped around 16 bits:
	// the last two of a triangle and the two of a line or sprite are always consecutive.
	void ExpectSoundDraws(const RecordingRenderer& gs, const std::string& where)
	{
		for (const RecordedDraw& d : gs.draws())
		{
			for (uint16_t i : d.indices)
				ASSERT_LT(i, d.vertices.size()) << where;
			const uint32_t cls = GSPrimitiveClassOf[d.PRIM.PRIM];
			const size_t n = cls == 2 ? 3 : cls == 0 ? 1 : 2;
			ASSERT_EQ(d.indices.size() % n, 0u) << where;
			for (size_t p = 0; n > 1 && p < d.indices.size(); p += n)
				ASSERT_EQ(d.indices[p + n - 1], d.indices[p + n - 2] + 1) << where << " primitive at " << p;
		}
		const GSIndexBuffer& ib = gs.CurrentIndexBuffer();
		const GSVertexBuffer& vb = gs.CurrentVertexBuffer();
		ASSERT_LE(vb.tail, gs.VertexCapacity() + 3) << where;
		ASSERT_LE(vb.head, vb.tail) << where;
		for (uint32_t i = 0; i < ib.count; i++)
			ASSERT_LT(ib.indices[i], vb.tail) << where;
	}

	TEST(GSKickStreams, SeededRandomStreamsStayWithinTheirDataAndTheirIndices)
	{
		size_t draws = 0, limitDraws = 0;
		for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
		{
			std::mt19937 rng(seed);
			for (const bool buffering : {false, true})
			{
				GSStateOptions o;
				o.UserHacks_DrawBuffering = buffering;
				o.UserHacks_AutoFlushLevel = static_cast<uint8_t>(seed % 3);
				o.UserHacks_Limit24BitDepth = static_cast<uint8_t>(seed % 3);
				o.upscale_multiplier = seed & 1 ? 1.0f : 3.0f;
				RecordingRenderer gs(o);
				const GifStreamBuilder s = RandomStream(rng, 60);
				// The stream in a few pieces, each handed over in a buffer of exactly its size.
				uint32_t from = 0;
				while (from < s.size())
				{
					const uint32_t n = std::min<uint32_t>(s.size() - from, 1 + rng() % 5000);
					std::vector<GifQword> piece(s.qwords().begin() + from, s.qwords().begin() + from + n);
					gs.TransferPath2(reinterpret_cast<const uint8_t*>(piece.data()), n);
					from += n;
					ExpectSoundDraws(gs, "seed " + std::to_string(seed));
				}
				gs.FlushWithReason(GSFlushReset);
				ExpectSoundDraws(gs, "seed " + std::to_string(seed));
				draws += gs.draws().size();
				for (const RecordedDraw& d : gs.draws())
					limitDraws += d.flushReason == GSFlushVertexCount;
			}
		}
		// The streams did reach the kick's limits, not only its rejections.
		EXPECT_GT(draws, 100u);
		EXPECT_GT(limitDraws, 0u);
	}
} // namespace
