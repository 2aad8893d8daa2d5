/*
 * Writes one draw, and the transfers that came before it, to text and image files. HandOffDraw
 * calls the dump methods after it has counted, traced and rounded the draw and before it empties
 * the index buffer, so they read the live buffers through m_prim, m_context and m_vertexTrace. The
 * vertex and transfer texts are built completely in memory and written in one go. Failures end in
 * NoteDumpFailure, and drawing carries on without the file.
 */
#include "core/GS/State/GSState.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "core/GS/State/GSFieldNames.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <iterator>

// Text and image dumps of single draws, for debugging. The texts are formatted with fmt, which
// ignores the process locale, so the numbers read the same wherever the dump was taken.

namespace
{
	using Out = fmt::memory_buffer;

	// Empty lines between primitives: every 2 vertices for lines and sprites, every 3 for
	// triangles; points and the reserved class are not grouped.
	uint32_t VerticesPerGroup(uint32_t primClass)
	{
		switch (primClass)
		{
			case GSPrimClass::Line:
			case GSPrimClass::Sprite:
				return 2;
			case GSPrimClass::Triangle:
				return 3;
			default:
				return 0;
		}
	}

	// Four decimals are enough for a position in sixteenths of a pixel, since 1/16 is exactly
	// 0.0625. Z is an integer and is printed without a fraction.
	void DumpFieldXYZ(Out& out, float x, float y, long long z)
	{
		fmt::format_to(std::back_inserter(out), "X: {:10.4f}, Y: {:10.4f}, Z: {:10}", x, y, z);
	}

	void DumpFieldUV(Out& out, float u, float v)
	{
		fmt::format_to(std::back_inserter(out), "U: {:10.4f}, V: {:10.4f}", u, v);
	}

	// The g format keeps six significant digits, which can hide small differences between floats.
	// The vertex_stq section therefore prints the raw bits as well.
	void DumpFieldSTQ(Out& out, const char* s, const char* t, float sv, float tv)
	{
		fmt::format_to(std::back_inserter(out), "{}: {:15g}, {}: {:15g}", s, sv, t, tv);
	}

	void DumpFieldRGBA(Out& out, int r, int g, int b, int a)
	{
		fmt::format_to(std::back_inserter(out), "R: {:3}, G: {:3}, B: {:3}, A: {:3}", r, g, b, a);
	}

	// Holds only a pointer to the name, so the name must outlive the list; the callers here pass
	// string literals.
	struct Flag
	{
		const char* name;
		bool set;
	};

	// Writes a whole line, closing brace included. With X and Z set, the eq_xyz list reads {X: 1,
	// Y: 0, Z: 1}. The separator starts empty so that no comma comes before the first flag.
	void DumpFlagList(Out& out, const char* label, std::initializer_list<Flag> flags)
	{
		fmt::format_to(std::back_inserter(out), "  {:<10}{{", label);
		const char* separator = "";
		for (const Flag& f : flags)
		{
			fmt::format_to(std::back_inserter(out), "{}{}: {}", separator, f.name, f.set ? 1 : 0);
			separator = ", ";
		}
		fmt::format_to(std::back_inserter(out), "}}\n");
	}

	// Leaves the brace open: the caller has to write the fields, the closing brace and the line
	// end.
	void Label(Out& out, const char* label)
	{
		fmt::format_to(std::back_inserter(out), "  {:<10}{{", label);
	}

	const char* TransferTypeName(uint32_t kind)
	{
		switch (kind)
		{
			case GSTransferRecord::HostToLocal:
				return "EE_to_GS";
			case GSTransferRecord::RendererClear:
				return "clear";
			// LocalToLocal ends up here. The result also becomes part of image file names, so it
			// must stay free of characters a path cannot hold.
			default:
				return "GS_to_GS";
		}
	}

	// The fields of BITBLTBUF the dumps print.
	struct BlitFields
	{
		uint32_t SBP, SBW, SPSM, DBP, DBW, DPSM;

		// Decodes by shifting the raw 64 bits, the source in the low half and the destination in
		// the high half. For 0x000A1A4000000000, DBP is 0x1A40, DBW is 10 and DPSM is 0.
		explicit BlitFields(const GIFRegBITBLTBUF& r)
			: SBP(static_cast<uint32_t>(r.U64 & 0x3FFF))
			, SBW(static_cast<uint32_t>((r.U64 >> 16) & 0x3F))
			, SPSM(static_cast<uint32_t>((r.U64 >> 24) & 0x3F))
			, DBP(static_cast<uint32_t>((r.U64 >> 32) & 0x3FFF))
			, DBW(static_cast<uint32_t>((r.U64 >> 48) & 0x3F))
			, DPSM(static_cast<uint32_t>((r.U64 >> 56) & 0x3F))
		{
		}
	};
} // namespace

// Warns for the first failure only and stays silent afterwards, so a full disk or a missing folder
// does not fill the log with a line per draw.
void GSState::NoteDumpFailure(const std::string& path)
{
	if (m_dumpFailureLogged)
		return;
	m_dumpFailureLogged = true;
	Logging::InfoWarningPrintf("GS: could not write the dump file %s; later dump failures are not reported.", path.c_str());
}

// HandOffDraw asks for context and vertices only when the depth test can pass, but for transfers
// either way. The file number is the counter after this draw was counted, padded to five digits:
// draw 42 gives 00042_context.txt.
void GSState::DumpDrawInfo(bool context, bool vertices, bool transfers)
{
	const long long draw = static_cast<long long>(s_drawCounter);
	if (context)
	{
		const std::string path = DumpDrawText("%05lld_context.txt", draw);
		// The register dumps skip a file they cannot open without saying so: find out first.
		if (FileSystem::OpenOwnedStdioFile(path, "w"))
		{
			// The handle opened by the test above is a temporary and is closed by now, so the file
			// is not held open twice.
			m_drawEnv->DumpText(path);
			m_context->DumpText(path);
		}
		else
		{
			NoteDumpFailure(path);
		}
	}
	if (vertices)
		DumpVertices(DumpDrawText("%05lld_vertex.txt", draw));
	if (transfers)
		DumpTransferText(DumpDrawText("%05lld_transfers.txt", draw));
}

// Prints the vertices in index order, then the traced ranges and equality flags. S, T and Q are
// the values after RoundTextureCoordinates where that ran, not necessarily the ones the guest
// sent.
void GSState::DumpVertices(const std::string& path)
{
	const GIFRegPRIM& PRIM = *m_prim;
	const GSContextRegisters& ctx = *m_context;
	const GSGuestVertex* vertices = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	const uint32_t count = m_indexBuffer->count;
	const uint32_t primClass = GSPrimitiveClassOf[PRIM.PRIM];
	const char* className = GSPrimitiveClassName(primClass);
	const uint32_t group = VerticesPerGroup(primClass);
	const bool tme = PRIM.TME != 0;
	const bool fst = PRIM.FST != 0;
	const bool fge = PRIM.FGE != 0;
	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	// TW and TH are base-two logarithms: a TW of 8 gives a width of 256 texels.
	const float tw = std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW));
	const float th = std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH));

	Out out;
	auto put = [&out](fmt::string_view text) { out.append(text); };
	// Testing group before the remainder also prevents a division by zero for classes that are not
	// grouped.
	auto groupBreak = [&](uint32_t k) {
		if (k > 0 && group && k % group == 0)
			put("\n");
	};

	// The reason has a name only when it is a single cause.
	const uint32_t causes = m_flushReason & 0xFFFE;
	// Bit 0 is masked off above, so a reason of 1 leaves no bit and reads UNKNOWN, as does a
	// combination such as 6. A reason of 4 has one bit and gets its name.
	const char* reason = std::has_single_bit(causes) ? GSFlushReasonName(causes) : "UNKNOWN";
	// Registers that were dirty at the flush may have contributed to it even when another reason
	// was given.
	const bool maybeContext = m_flushReason != GSFlushContextChange && m_dirtyRegs != 0;
	fmt::format_to(std::back_inserter(out), "flush_reason: \"{}{}\"\n\n", reason, maybeContext ? " AND POSSIBLE CONTEXT CHANGE" : "");

	fmt::format_to(std::back_inserter(out), "vertex: # {}\n", className);
	for (uint32_t k = 0; k < count; k++)
	{
		groupBreak(k);
		// Going through the indices repeats a vertex shared by several primitives, so each group
		// in the text is a complete primitive. The number at the end of the line is the position
		// in the index buffer, not the vertex number.
		const GSGuestVertex& v = vertices[indices[k]];
		put("  - {");
		// X is the low half of XY and Y the high half, both with four fraction bits. The
		// subtraction is done on signed values so that a vertex left of the offset comes out
		// negative: 0x7FF0 with an offset of 0x8000 is -16, printed as -1.0.
		DumpFieldXYZ(out, static_cast<float>(static_cast<int32_t>(v.XY & 0xFFFF) - ofx) / 16.0f,
			static_cast<float>(static_cast<int32_t>(v.XY >> 16) - ofy) / 16.0f, v.Z);
		// Both forms are printed in texels. A fixed UV of 24 is 1.5, while S = 0.5 with Q = 1 and
		// a 256 texel wide texture is 128.
		if (tme)
		{
			put(", ");
			if (fst)
				DumpFieldUV(out, static_cast<float>(v.UV & 0xFFFF) / 16.0f, static_cast<float>(v.UV >> 16) / 16.0f);
			else
				DumpFieldSTQ(out, "U", "V", v.S / v.Q * tw, v.T / v.Q * th);
		}
		put(", ");
		DumpFieldRGBA(out, v.R, v.G, v.B, v.A);
		if (fge)
			fmt::format_to(std::back_inserter(out), ", F: {:3}", v.FOG);
		fmt::format_to(std::back_inserter(out), "}} # {}\n", k);
	}
	put("\n");

	if (tme && !fst)
	{
		fmt::format_to(std::back_inserter(out), "vertex_stq: # {}\n", className);
		for (uint32_t k = 0; k < count; k++)
		{
			groupBreak(k);
			const GSGuestVertex& v = vertices[indices[k]];
			put("  - {");
			DumpFieldSTQ(out, "S", "T", v.S, v.T);
			// The bit patterns allow an exact comparison where the rounded decimals look alike.
			// The width of 10 includes the 0x prefix, so 1.0 is 0x3f800000.
			fmt::format_to(std::back_inserter(out), ", Q: {:15g}, Si: {:#010x}, Ti: {:#010x}, Qi: {:#010x}}} # {}\n", v.Q,
				std::bit_cast<uint32_t>(v.S), std::bit_cast<uint32_t>(v.T), std::bit_cast<uint32_t>(v.Q), k);
		}
		put("\n");
	}

	// These ranges come from the vertex trace and are not recomputed from the lines above, so a
	// mismatch between the two shows up in the dump.
	const GSVertexTraceState& trace = m_vertexTrace;
	put("vertex_trace:\n");
	auto xyz = [&](const char* label, const float p[4]) {
		Label(out, label);
		DumpFieldXYZ(out, p[0], p[1], static_cast<long long>(p[2]));
		put("}\n");
	};
	xyz("min_xyz: ", trace.minPosition);
	xyz("max_xyz: ", trace.maxPosition);
	if (tme)
	{
		auto texture = [&](const char* label, const float t[4]) {
			Label(out, label);
			if (fst)
			{
				DumpFieldUV(out, t[0], t[1]);
			}
			else
			{
				DumpFieldSTQ(out, "S", "T", t[0], t[1]);
				fmt::format_to(std::back_inserter(out), ", Q: {:15g}", t[2]);
			}
			put("}\n");
		};
		texture(fst ? "min_uv: " : "min_uvq: ", trace.minTexture);
		texture(fst ? "max_uv: " : "max_uvq: ", trace.maxTexture);
	}
	auto rgba = [&](const char* label, const int32_t c[4]) {
		Label(out, label);
		DumpFieldRGBA(out, c[0], c[1], c[2], c[3]);
		put("}\n");
	};
	rgba("min_rgba: ", trace.minColour);
	rgba("max_rgba: ", trace.maxColour);
	if (fge)
	{
		Label(out, "min_f: ");
		// The fourth position component carries the fog value.
		fmt::format_to(std::back_inserter(out), "F: {:3}}}\n", static_cast<int>(trace.minPosition[3]));
		Label(out, "max_f: ");
		fmt::format_to(std::back_inserter(out), "F: {:3}}}\n", static_cast<int>(trace.maxPosition[3]));
	}

	put("\n");
	// Bits 0 to 15 hold colour, four per channel, bits 16 to 18 X, Y and Z, bit 19 fog and bits 20
	// to 22 the texture coordinates. A mask of 0x50000 thus reports X and Z as equal and Y as not.
	const uint32_t eq = trace.equalMask;
	auto bit = [eq](int n) { return ((eq >> n) & 1) != 0; };
	DumpFlagList(out, "eq_xyz: ", {{"X", bit(16)}, {"Y", bit(17)}, {"Z", bit(18)}});
	if (tme)
	{
		if (fst)
			DumpFlagList(out, "eq_uv: ", {{"U", bit(20)}, {"V", bit(21)}});
		else
			DumpFlagList(out, "eq_uvq: ", {{"U", bit(20)}, {"V", bit(21)}, {"Q", bit(22)}});
	}
	DumpFlagList(out, "eq_rgba: ", {{"R", (eq & 0xF) != 0}, {"G", (eq & 0xF0) != 0}, {"B", (eq & 0xF00) != 0}, {"A", (eq & 0xF000) != 0}});
	if (fge)
		DumpFlagList(out, "eq_f: ", {{"F", bit(19)}});

	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "w");
	// A short write counts as a failure too, for instance when the disk fills up halfway.
	if (!file || std::fwrite(out.data(), 1, out.size(), file.get()) != out.size())
		NoteDumpFailure(path);
}

// HandOffDraw raises the counter before it dumps, so with the counter at 42 the matching records
// carry 41. Records of other draws are skipped and stay in the list.
void GSState::DumpTransferText(const std::string& path)
{
	// The records of this draw are those made or widened since the previous draw was counted.
	const int64_t draw = s_drawCounter - 1;
	Out out;
	bool first = true;
	for (const GSTransferRecord& r : m_transferRecords)
	{
		if (r.drawNumber != draw)
			continue;
		if (!first)
			out.append(std::string_view("\n"));
		first = false;

		const BlitFields b(r.BITBLTBUF);
		const bool move = r.kind == GSTransferRecord::LocalToLocal;
		fmt::format_to(std::back_inserter(out), "- type: {}\n", TransferTypeName(r.kind));
		// Source fields are printed for local moves only, as the other kinds read nothing from
		// local memory.
		out.append(std::string_view("  BITBLTBUF: {"));
		if (move)
			fmt::format_to(std::back_inserter(out), "SBP: {:#x}, SBW: {}, SPSM: {:#x}, ", b.SBP, b.SBW, b.SPSM);
		fmt::format_to(std::back_inserter(out), "DBP: {:#x}, DBW: {}, DPSM: {:#x}}} # ", b.DBP, b.DBW, b.DPSM);
		if (move)
			fmt::format_to(std::back_inserter(out), "{} -> ", GSPsmName(b.SPSM));
		fmt::format_to(std::back_inserter(out), "{}\n", GSPsmName(b.DPSM));
		fmt::format_to(std::back_inserter(out), "  rect: [{}, {}, {}, {}]\n", r.rect.left, r.rect.top, r.rect.right, r.rect.bottom);
	}
	// The flag is still set when no record matched, and then no file is created at all.
	if (first)
		return;

	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "w");
	if (!file || std::fwrite(out.data(), 1, out.size(), file.get()) != out.size())
		NoteDumpFailure(path);
}

// Saves the destination area of each matching transfer as it stands in local memory at the time of
// the dump. Transfers that hit the same area therefore show the same final contents, not a step
// each.
void GSState::DumpTransferImages()
{
	const int64_t draw = s_drawCounter - 1;
	const long long number = static_cast<long long>(s_drawCounter);
	int n = 0;
	for (const GSTransferRecord& r : m_transferRecords)
	{
		if (r.drawNumber != draw)
			continue;

		const BlitFields b(r.BITBLTBUF);
		const GSRect& rect = r.rect;
		// The image writer swaps the last four characters for its own suffix.
		const std::string path = (r.kind == GSTransferRecord::HostToLocal || r.kind == GSTransferRecord::RendererClear) ?
			DumpDrawText("%05lld_transfer%02d_%s_%04x_%d_%s_%d_%d_%d_%d.png", number, n, TransferTypeName(r.kind), b.DBP,
				static_cast<int>(b.DBW), GSPsmName(b.DPSM), rect.left, rect.top, rect.right, rect.bottom) :
			DumpDrawText("%05lld_transfer%02d_GS_to_GS_%04x_%d_%s_%04x_%d_%s_%d_%d_%d_%d.bmp", number, n, b.SBP,
				static_cast<int>(b.SBW), GSPsmName(b.SPSM), b.DBP, static_cast<int>(b.DBW), GSPsmName(b.DPSM), rect.left, rect.top,
				rect.right, rect.bottom);
		// Counted before the skips below, so the number in the name matches the entry's place in
		// the transfer text even when an earlier transfer got no image.
		n++;

		// A move done on the GPU has not reached local memory, so there is nothing to show yet.
		const int width = rect.right - rect.left;
		const int height = rect.bottom - rect.top;
		if (r.movedOnGpu || width <= 0 || height <= 0)
			continue;
		if (!m_mem.SaveRegionImage(path, b.DBP, b.DBW, b.DPSM, width, height, rect.left, rect.top, m_options.SaveAlpha,
				m_options.png_compression_level))
			NoteDumpFailure(path);
	}
}
