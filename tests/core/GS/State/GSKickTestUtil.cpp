/*
 * Builds GIF streams that carry register writes and vertices and sends them to a GS state, so that
 * a test drives the vertex kick through the real parser. Single values go out as a small packet
 * each, while a list of vertices becomes one stream in the form the test picks: packed registers,
 * a register list or a vertex loop. All of it is sent on PATH2. The remaining helpers read the
 * vertex counters and the queued indices back. A test normally calls PrepareToDraw before its
 * first vertex, since that sets the scissor, the offset and the primitive.
 */
#include "GSKickTestUtil.h"

#include <algorithm>
#include <ostream>

namespace kvex::test
{
	using Reg = GIFPackedRegister;
	using Addr = GIFRegAddress;

	// Mind the order: both x limits come first, then both y limits. The limits are inclusive, so 0
	// to 639 is 640 pixels. Nothing is masked, and a value too large for its field would run into
	// the next one.
	uint64_t ScissorValue(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
	{
		return x0 | (static_cast<uint64_t>(x1) << 16) | (static_cast<uint64_t>(y0) << 32) | (static_cast<uint64_t>(y1) << 48);
	}

	// Offsets are in sixteenths of a pixel, so 16 moves the drawing by one pixel.
	uint64_t OffsetValue(uint32_t ofx, uint32_t ofy)
	{
		return ofx | (static_cast<uint64_t>(ofy) << 32);
	}

	void WriteRegister(GSState& gs, GIFRegAddress address, uint64_t value)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{address, value}});
		SendStream(gs, s);
	}

	// Sets up context 1 only. With a zero offset the vertex positions are window positions as they
	// stand.
	void PrepareToDraw(GSState& gs, uint64_t prim)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {Addr::XYOFFSET_1, 0}, {Addr::PRIM, prim}});
		SendStream(gs, s);
	}

	const char* KickFormName(KickForm form)
	{
		switch (form)
		{
			case KickForm::PackedXYZF2: return "packed XYZF2";
			case KickForm::PackedXYZ2: return "packed XYZ2";
			case KickForm::AdXYZF2: return "A+D XYZF2";
			case KickForm::AdXYZ2: return "A+D XYZ2";
			case KickForm::LoopXYZF2: return "loop XYZF2";
			case KickForm::LoopXYZ2: return "loop XYZ2";
		}
		// Reached only by a value that is none of the enumerators.
		return "?";
	}

	namespace
	{
		void AppendVertices(GifStreamBuilder& s, KickForm form, std::span<const TestVertex> vertices)
		{
			const uint32_t count = static_cast<uint32_t>(vertices.size());
			const bool fog = form == KickForm::PackedXYZF2 || form == KickForm::AdXYZF2 || form == KickForm::LoopXYZF2;
			switch (form)
			{
				case KickForm::PackedXYZF2:
				case KickForm::PackedXYZ2:
				case KickForm::LoopXYZF2:
				case KickForm::LoopXYZ2:
				{
					// A fourth register that does nothing keeps the packed forms out of the loop handlers.
					const bool loop = form == KickForm::LoopXYZF2 || form == KickForm::LoopXYZ2;
					// NLOOP counts vertices in both branches; the packed forms just take four
					// quadwords for each vertex instead of three.
					if (loop)
						s.Tag(count, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, fog ? Reg::XYZF2 : Reg::XYZ2});
					else
						s.Tag(count, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, fog ? Reg::XYZF2 : Reg::XYZ2, Reg::NOP});
					for (const TestVertex& v : vertices)
					{
						s.PackedSTQ(v.s, 0.0f, v.q).PackedRGBA(v.r, 0, 0, 0);
						if (fog)
							s.PackedXYZF(v.x, v.y, v.z, 0);
						else
							s.PackedXYZ(v.x, v.y, v.z);
						if (!loop)
							s.Qword(0);
					}
					break;
				}
				case KickForm::AdXYZF2:
				case KickForm::AdXYZ2:
					// REGLIST data goes through the A+D handlers: ST, RGBAQ, then the position.
					s.Tag(count, GIFDataFormat::Reglist, {Reg::STQ, Reg::RGBA, fog ? Reg::XYZF2 : Reg::XYZ2});
					for (const TestVertex& v : vertices)
					{
						// Here Q travels with the colour in RGBAQ, whereas the packed forms send
						// it with STQ.
						s.Word(GifReg::St(v.s, 0.0f)).Word(GifReg::Rgbaq(v.r, 0, 0, 0, v.q));
						s.Word(fog ? GifReg::Xyzf(v.x, v.y, v.z, 0) : GifReg::Xyz(v.x, v.y, v.z));
					}
					// Three words for each vertex make an odd total when the vertex count is odd,
					// so the last quadword has to be completed.
					s.End();
					break;
			}
		}
	} // namespace

	GifStreamBuilder KickStream(KickForm form, std::span<const TestVertex> vertices)
	{
		// As many tags as NLOOP needs.
		constexpr size_t kMaxLoops = 0x7FFF;
		GifStreamBuilder s;
		// 40,000 vertices become two tags, of 32,767 and 7,233 loops. Without vertices the stream
		// stays empty.
		for (size_t first = 0; first < vertices.size(); first += kMaxLoops)
			AppendVertices(s, form, vertices.subspan(first, std::min(kMaxLoops, vertices.size() - first)));
		return s;
	}

	void SendStream(GSState& gs, const GifStreamBuilder& stream)
	{
		SendGif(gs, GifPath::Path2, stream.data(), stream.size());
	}

	void Kick(GSState& gs, uint32_t x, uint32_t y, uint32_t z)
	{
		WriteRegister(gs, Addr::XYZ2, GifReg::Xyz(x, y, z));
	}

	// XYZ3 stores the vertex without a drawing kick.
	void Store(GSState& gs, uint32_t x, uint32_t y)
	{
		WriteRegister(gs, Addr::XYZ3, GifReg::Xyz(x, y, 0));
	}

	// The last argument of PackedXYZ sets the ADC bit, which suppresses the drawing kick. Only the
	// packed format has that bit, so this cannot go through WriteRegister.
	void KickWithAdc(GSState& gs, uint32_t x, uint32_t y)
	{
		GifStreamBuilder s;
		s.Tag(1, GIFDataFormat::Packed, {Reg::XYZ2}).PackedXYZ(x, y, 0, true);
		SendStream(gs, s);
	}

	SlotCounters Counters(const RecordingRenderer& gs)
	{
		const GSVertexBuffer& vb = gs.CurrentVertexBuffer();
		return {vb.head, vb.tail, vb.next};
	}

	// Returns a copy, so the result stays valid when later kicks change or empty the index buffer.
	std::vector<uint16_t> IndicesOf(const RecordingRenderer& gs)
	{
		const GSIndexBuffer& ib = gs.CurrentIndexBuffer();
		return std::vector<uint16_t>(ib.indices, ib.indices + ib.count);
	}

	// GoogleTest finds this by its name and argument type and uses it to print counters in a
	// failed comparison. It must stay in the namespace of SlotCounters to be found.
	void PrintTo(const SlotCounters& c, std::ostream* os)
	{
		*os << "{head " << c.head << ", tail " << c.tail << ", next " << c.next << "}";
	}
} // namespace kvex::test
