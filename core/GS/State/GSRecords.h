#pragma once

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

// The records in which the GS state keeps what the registers say: the current vertex, the two
// drawing contexts, the drawing environment, the running image transfer, and the codes and bits
// that the draw queue passes around.

struct GSFrameDepthOffsets;

// The register members of a record in their order, as one table: reset, the copies a queued draw
// takes and the freeze data all walk it, so the order is written down once. Every member is a
// register union with a U64. Begin and End pick a run of the table.
template <auto... Members>
struct GSRegisterList
{
	static constexpr size_t Count = sizeof...(Members);
	static constexpr std::tuple<decltype(Members)...> MemberPointers{Members...};

	// visit(register) for each member of record, in order.
	template <size_t Begin = 0, size_t End = Count, typename Record, typename Visit>
	static void ForEach(Record& record, Visit&& visit)
	{
		static_assert(Begin <= End && End <= Count);
		[&]<size_t... I>(std::index_sequence<I...>) {
			(visit(record.*std::get<Begin + I>(MemberPointers)), ...);
		}(std::make_index_sequence<End - Begin>{});
	}

	// visit(register of a, same register of b) for each member, in order.
	template <size_t Begin = 0, size_t End = Count, typename RecordA, typename RecordB, typename Visit>
	static void ForEachPair(RecordA& a, RecordB& b, Visit&& visit)
	{
		static_assert(Begin <= End && End <= Count);
		[&]<size_t... I>(std::index_sequence<I...>) {
			(visit(a.*std::get<Begin + I>(MemberPointers), b.*std::get<Begin + I>(MemberPointers)), ...);
		}(std::make_index_sequence<End - Begin>{});
	}

	template <size_t Begin = 0, size_t End = Count, typename Record>
	static void Copy(Record& to, const Record& from)
	{
		ForEachPair<Begin, End>(to, from, [](auto& dst, const auto& src) { dst = src; });
	}

	template <size_t Begin = 0, size_t End = Count, typename Record>
	static bool Equal(const Record& a, const Record& b)
	{
		bool equal = true;
		ForEachPair<Begin, End>(a, b, [&equal](const auto& x, const auto& y) { equal = equal && x.U64 == y.U64; });
		return equal;
	}

	template <size_t Begin = 0, size_t End = Count, typename Record>
	static void Zero(Record& record)
	{
		ForEach<Begin, End>(record, [](auto& reg) { reg.U64 = 0; });
	}
};

// A vertex as the GS sees it; the element of every vertex array. RGBAQ and ST (and packed STQ and
// RGBA) write the first 16 bytes, the XYZ registers with UV and FOG the last 16.
struct GSGuestVertex
{
	float S;
	float T;
	uint8_t R;
	uint8_t G;
	uint8_t B;
	uint8_t A;
	float Q;
	uint32_t XY; // X in the low 16 bits, Y in the high 16 bits, both 12.4 fixed point
	uint32_t Z;
	uint32_t UV; // U in bits 0-13, V in bits 16-29
	uint32_t FOG; // value in the low 8 bits
};
static_assert(sizeof(GSGuestVertex) == 32);
static_assert(offsetof(GSGuestVertex, XY) == 16);

// One of the two drawing contexts.
struct GSContextRegisters
{
	GIFRegXYOFFSET XYOFFSET;
	GIFRegTEX0 TEX0;
	GIFRegTEX1 TEX1;
	GIFRegCLAMP CLAMP;
	GIFRegMIPTBP1 MIPTBP1;
	GIFRegMIPTBP2 MIPTBP2;
	GIFRegSCISSOR SCISSOR;
	GIFRegALPHA ALPHA;
	GIFRegTEST TEST;
	GIFRegFBA FBA;
	GIFRegFRAME FRAME;
	GIFRegZBUF ZBUF;

	// Derived from SCISSOR and XYOFFSET whenever either changes.
	int32_t scissor[4]; // SCAX0, SCAY0, SCAX1 + 1, SCAY1 + 1
	int32_t subpixelScissor[4]; // in 1/16 pixel: SCAX0 x 16 - 8, SCAY0 x 16 - 8, SCAX1 x 16 + 8, SCAY1 x 16 + 8
	uint64_t xyOffset[2]; // the XYOFFSET value twice

	// Derived from FRAME and ZBUF whenever their base, width or format change.
	GSOffset frameOffset;
	GSOffset zbufOffset;
	// Shared with GSLocalMemory's cache, which may let go of it first.
	std::shared_ptr<const GSFrameDepthOffsets> pixelOffsets;

	// Zeroes the twelve registers; the derived members stay as they are.
	void Reset();
	// Takes the twelve registers of another context; the derived members stay as they are.
	void CopyRegisters(const GSContextRegisters& from);
	// Recomputes both scissor rectangles and the XY-offset pair from SCISSOR and XYOFFSET.
	void RecomputeScissor();
	// TEX0 with TW and TH cut down to what a draw reading texel coordinates range (min U, min V,
	// max U, max V) can reach under CLAMP, so that the software renderer samples no more of the
	// texture than it needs. Unchanged with mipmapping.
	GIFRegTEX0 FixedTextureSize(const float range[4], bool linear, bool mipmap) const;
	// Appends every register as text to the file; nothing happens when it cannot be opened.
	void DumpText(const std::string& path) const;
};

// The register state a draw depends on. PRMODE stays zero: PRMODE writes go into PRIM. The
// first eleven registers (PRIM to PABE) are the environment registers.
struct GSDrawingEnvironment
{
	GIFRegPRIM PRIM;
	GIFRegPRMODE PRMODE;
	GIFRegPRMODECONT PRMODECONT;
	GIFRegTEXCLUT TEXCLUT;
	GIFRegSCANMSK SCANMSK;
	GIFRegTEXA TEXA;
	GIFRegFOGCOL FOGCOL;
	GIFRegDIMX DIMX;
	GIFRegDTHE DTHE;
	GIFRegCOLCLAMP COLCLAMP;
	GIFRegPABE PABE;
	GIFRegBITBLTBUF BITBLTBUF;
	GIFRegTRXDIR TRXDIR;
	GIFRegTRXPOS TRXPOS;
	GIFRegTRXREG TRXREG;
	GSContextRegisters CTXT[2];

	// Zeroes the fifteen environment registers and resets both contexts.
	void Reset();
	// Takes the environment registers, PRIM to PABE, of another environment: what a queued draw
	// keeps of the live state besides its context.
	void CopyEnvironmentRegisters(const GSDrawingEnvironment& from);
	bool EnvironmentRegistersEqual(const GSDrawingEnvironment& other) const;
	// Writes the environment registers as text, replacing the file; nothing happens when it
	// cannot be opened.
	void DumpText(const std::string& path) const;
};

// The twelve registers of a context, in the order the freeze data stores them.
using GSContextRegisterTable = GSRegisterList<&GSContextRegisters::XYOFFSET, &GSContextRegisters::TEX0, &GSContextRegisters::TEX1,
	&GSContextRegisters::CLAMP, &GSContextRegisters::MIPTBP1, &GSContextRegisters::MIPTBP2, &GSContextRegisters::SCISSOR,
	&GSContextRegisters::ALPHA, &GSContextRegisters::TEST, &GSContextRegisters::FBA, &GSContextRegisters::FRAME,
	&GSContextRegisters::ZBUF>;

// The fifteen registers of the environment, in storage order; the first eleven (PRIM to PABE) are
// the environment registers.
using GSEnvironmentRegisterTable = GSRegisterList<&GSDrawingEnvironment::PRIM, &GSDrawingEnvironment::PRMODE,
	&GSDrawingEnvironment::PRMODECONT, &GSDrawingEnvironment::TEXCLUT, &GSDrawingEnvironment::SCANMSK, &GSDrawingEnvironment::TEXA,
	&GSDrawingEnvironment::FOGCOL, &GSDrawingEnvironment::DIMX, &GSDrawingEnvironment::DTHE, &GSDrawingEnvironment::COLCLAMP,
	&GSDrawingEnvironment::PABE, &GSDrawingEnvironment::BITBLTBUF, &GSDrawingEnvironment::TRXDIR, &GSDrawingEnvironment::TRXPOS,
	&GSDrawingEnvironment::TRXREG>;
inline constexpr size_t GSEnvironmentRegisterCount = 11;

// The running image transfer.
struct GSTransferState
{
	int32_t x; // current position
	int32_t y;
	int32_t w; // RRW
	int32_t h; // RRH
	int32_t start; // bytes written to memory
	int32_t end; // bytes received
	int32_t total; // bytes expected
	uint8_t* buffer; // 4 MB, 32-byte aligned
	int32_t rect[4]; // x, y, x + w, y + h at setup
	GIFRegBITBLTBUF BITBLTBUF; // register copies taken at setup
	GIFRegTRXPOS TRXPOS;
	GIFRegTRXREG TRXREG;
	bool writeActive;
};

// One write into GS memory in the frame's transfer list, newest last. Consecutive writes of the
// same kind to the same base block share one record whose rectangle covers them all.
struct GSTransferRecord
{
	enum Kind : uint32_t
	{
		HostToLocal = 0,
		LocalToLocal = 1,
		RendererClear = 3, // written straight into memory by the hardware renderer
	};

	GIFRegBITBLTBUF BITBLTBUF;
	int64_t drawNumber; // the draw counter when the record was made or last widened
	GSRect rect;
	uint32_t kind;
	bool movedOnGpu; // set by a renderer that performed the move itself
};

// Why queued draws were flushed; one bit each.
enum GSFlushReason : uint32_t
{
	GSFlushNone = 0x1, // the value while no flush runs
	GSFlushReset = 0x2,
	GSFlushContextChange = 0x4,
	GSFlushClutChange = 0x8,
	GSFlushTransfer = 0x10,
	GSFlushUploadToTextureOrClut = 0x20,
	GSFlushUploadToFrame = 0x40,
	GSFlushUploadToDepth = 0x80,
	GSFlushLocalToLocalToTextureOrClut = 0x100,
	GSFlushDownloadFifo = 0x200,
	GSFlushSaveState = 0x400,
	GSFlushLoadSaveState = 0x800,
	GSFlushAutoFlush = 0x1000,
	GSFlushVSync = 0x2000,
	GSFlushReopen = 0x4000,
	GSFlushVertexCount = 0x8000,
};

// The text the draw dump prints for a reason; "UNKNOWN" for any other value.
const char* GSFlushReasonName(uint32_t reason);

// Registers that differ between the live and the queued-draw environment, one bit each.
enum GSDirtyRegisterBits : uint32_t
{
	GSDirtyALPHA = 1u << 0,
	GSDirtyCLAMP = 1u << 1,
	GSDirtyCOLCLAMP = 1u << 2,
	GSDirtyDIMX = 1u << 3,
	GSDirtyDTHE = 1u << 4,
	GSDirtyFBA = 1u << 5,
	GSDirtyFOGCOL = 1u << 6,
	GSDirtyFRAME = 1u << 7,
	GSDirtyMIPTBP1 = 1u << 8,
	GSDirtyMIPTBP2 = 1u << 9,
	GSDirtyPABE = 1u << 10,
	GSDirtyPRIM = 1u << 11,
	GSDirtySCANMSK = 1u << 12,
	GSDirtySCISSOR = 1u << 13,
	GSDirtyTEST = 1u << 14,
	GSDirtyTEX0 = 1u << 15,
	GSDirtyTEX1 = 1u << 16,
	GSDirtyTEXA = 1u << 17,
	GSDirtyXYOFFSET = 1u << 18,
	GSDirtyZBUF = 1u << 19,
};

// By PRIM type: the primitive class (GSPrimClass) and the vertices a primitive needs minus one.
inline constexpr uint8_t GSPrimitiveClassOf[GSPrimType::Count] = {GSPrimClass::Point, GSPrimClass::Line, GSPrimClass::Line,
	GSPrimClass::Triangle, GSPrimClass::Triangle, GSPrimClass::Triangle, GSPrimClass::Sprite, GSPrimClass::Invalid};
inline constexpr uint8_t GSPrimitiveExtraVertices[GSPrimType::Count] = {0, 1, 1, 2, 2, 2, 1, 0};
