/*
 * Decodes GS register writes into the live environment, the current vertex and the transfer state.
 * InstallRegisterHandlers fills two dispatch tables, one for packed GIF descriptors and one for
 * register addresses; a packed address-and-data write passes through the first into the second.
 * The slots for vertex positions depend on the primitive type, so they are copied in from per-type
 * tables at installation and again on each PRIM write. Context registers have one template per
 * register, instantiated for both contexts. Transfer registers are only collected until a TRXDIR
 * write copies them into m_transfer, after which image data can flow through WriteHWREG.
 */
#include "core/GS/GSState.h"

#include "core/GS/GSPsmTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The register handlers. Each stores what its register says into the live environment (or the
// current vertex), keeps the members derived from it current, and sets or clears the register's
// dirty bit by whether it now differs from the queued draw's copy in the fields a draw depends
// on. Apart from TEX0 loads and the transfer registers no handler flushes: whether a change
// matters is decided at the next vertex kick.

namespace
{
	// Bit patterns of 2^-126 and of the largest finite float, about 3.4e38. They stay integers
	// because Q is tested and replaced as raw bits before it becomes a float.
	constexpr uint32_t kSmallestNormalBits = 0x00800000;
	constexpr uint32_t kLargestFiniteBits = 0x7F7FFFFF;

	// The sign bit is masked off. Infinity is exactly 0x7F800000 and so does not count as NaN;
	// only a nonzero mantissa below a full exponent does.
	bool IsNaNBits(uint32_t bits) { return (bits & 0x7FFFFFFF) > 0x7F800000; }

	// The 64-bit register value behind a handler's data pointer, as a register type.
	template <typename R>
	R As(const uint64_t* data)
	{
		R r;
		r.U64 = *data;
		return r;
	}

	// Both bits 4 and 5 must be set: 0x30 to 0x3A pass, while 0x1B (8H) has only bit 4 and 0x24
	// (4HL) only bit 5.
	bool IsDepthFormat(uint64_t psm) { return (psm & 0x30) == 0x30; }
} // namespace

void GSState::InstallRegisterHandlers()
{
	// Every address gets a handler first, so an address not assigned below is ignored instead of
	// calling through an empty slot.
	for (RegisterHandler& h : m_adHandlers)
		h = &GSState::WriteNop;

	// The option is bound into the tables here rather than tested per write, so changing it has no
	// effect on UV writes until the tables are installed again.
	const bool evenSprites = m_options.UserHacks_ForceEvenSpritePosition;

	m_packedHandlers[0x0] = &GSState::WritePRIM;
	m_packedHandlers[0x1] = &GSState::WritePackedRGBAQ;
	m_packedHandlers[0x2] = &GSState::WritePackedST;
	m_packedHandlers[0x3] = evenSprites ? &GSState::WritePackedUVAlt : &GSState::WritePackedUV;
	// TEX0 and CLAMP have the same layout in packed form as in an addressed write, with the value
	// in the low 64 bits, so both tables share these handlers.
	m_packedHandlers[0x6] = &GSState::WriteTEX0Context1;
	m_packedHandlers[0x7] = &GSState::WriteTEX0Context2;
	m_packedHandlers[0x8] = &GSState::WriteCLAMPContext1;
	m_packedHandlers[0x9] = &GSState::WriteCLAMPContext2;
	m_packedHandlers[0xA] = &GSState::WritePackedFOG;
	m_packedHandlers[0xB] = &GSState::WriteNop;
	m_packedHandlers[0xE] = &GSState::WritePackedAD;
	m_packedHandlers[0xF] = &GSState::WriteNop;

	m_adHandlers[0x00] = &GSState::WritePRIM;
	m_adHandlers[0x01] = &GSState::WriteRGBAQ;
	m_adHandlers[0x02] = &GSState::WriteST;
	m_adHandlers[0x03] = evenSprites ? &GSState::WriteUVAlt : &GSState::WriteUV;
	m_adHandlers[0x06] = &GSState::WriteTEX0Context1;
	m_adHandlers[0x07] = &GSState::WriteTEX0Context2;
	m_adHandlers[0x08] = &GSState::WriteCLAMPContext1;
	m_adHandlers[0x09] = &GSState::WriteCLAMPContext2;
	m_adHandlers[0x0A] = &GSState::WriteFOG;
	m_adHandlers[0x11] = &GSState::WriteRGBAQ;
	// From here the context registers come in address pairs. Template argument 0 is the GS's
	// context 1 and argument 1 its context 2, matching the index into env.CTXT.
	m_adHandlers[0x14] = &GSState::WriteTEX1<0>;
	m_adHandlers[0x15] = &GSState::WriteTEX1<1>;
	m_adHandlers[0x16] = &GSState::WriteTEX2<0>;
	m_adHandlers[0x17] = &GSState::WriteTEX2<1>;
	m_adHandlers[0x18] = &GSState::WriteXYOFFSET<0>;
	m_adHandlers[0x19] = &GSState::WriteXYOFFSET<1>;
	m_adHandlers[0x1A] = &GSState::WritePRMODECONT;
	m_adHandlers[0x1B] = &GSState::WritePRMODE;
	m_adHandlers[0x1C] = &GSState::WriteTEXCLUT;
	m_adHandlers[0x22] = &GSState::WriteSCANMSK;
	m_adHandlers[0x34] = &GSState::WriteMIPTBP1<0>;
	m_adHandlers[0x35] = &GSState::WriteMIPTBP1<1>;
	m_adHandlers[0x36] = &GSState::WriteMIPTBP2<0>;
	m_adHandlers[0x37] = &GSState::WriteMIPTBP2<1>;
	m_adHandlers[0x3B] = &GSState::WriteTEXA;
	m_adHandlers[0x3D] = &GSState::WriteFOGCOL;
	m_adHandlers[0x3F] = &GSState::WriteTEXFLUSH;
	m_adHandlers[0x40] = &GSState::WriteSCISSOR<0>;
	m_adHandlers[0x41] = &GSState::WriteSCISSOR<1>;
	m_adHandlers[0x42] = &GSState::WriteALPHA<0>;
	m_adHandlers[0x43] = &GSState::WriteALPHA<1>;
	m_adHandlers[0x44] = &GSState::WriteDIMX;
	m_adHandlers[0x45] = &GSState::WriteDTHE;
	m_adHandlers[0x46] = &GSState::WriteCOLCLAMP;
	m_adHandlers[0x47] = &GSState::WriteTEST<0>;
	m_adHandlers[0x48] = &GSState::WriteTEST<1>;
	m_adHandlers[0x49] = &GSState::WritePABE;
	m_adHandlers[0x4A] = &GSState::WriteFBA<0>;
	m_adHandlers[0x4B] = &GSState::WriteFBA<1>;
	m_adHandlers[0x4C] = &GSState::WriteFRAME<0>;
	m_adHandlers[0x4D] = &GSState::WriteFRAME<1>;
	m_adHandlers[0x4E] = &GSState::WriteZBUF<0>;
	m_adHandlers[0x4F] = &GSState::WriteZBUF<1>;
	m_adHandlers[0x50] = &GSState::WriteBITBLTBUF;
	m_adHandlers[0x51] = &GSState::WriteTRXPOS;
	m_adHandlers[0x52] = &GSState::WriteTRXREG;
	m_adHandlers[0x53] = &GSState::WriteTRXDIR;
	m_adHandlers[0x54] = &GSState::WriteHWREG;
	// SIGNAL, FINISH and LABEL (0x60-0x62) are accepted and ignored like every other address.

	// With a hardware renderer the auto-flush level decides; the software renderer has its own switch.
	const bool autoFlush = m_options.softwareRenderer ? m_options.autoflush_sw : m_options.UserHacks_AutoFlushLevel != 0;
	// This must precede UseVertexHandlersOf, which copies its pointers out of the per-type tables
	// filled here.
	InstallVertexHandlerFamily(autoFlush);
	// The active slots follow the current primitive type at once, so no vertex write between an
	// installation and the next PRIM write is lost or meets an empty slot.
	UseVertexHandlersOf(static_cast<uint32_t>(m_prim->PRIM));
}

// Copies one primitive type's row into the active slots. The columns follow the order used by
// InstallVertexHandlersOf: XYZF2, XYZF3, XYZ2, XYZ3. That is why slot 0xC, XYZF3, takes column 1
// and slot 0x5, XYZ2, takes column 2.
void GSState::UseVertexHandlersOf(uint32_t primType)
{
	// The tables have eight rows, so the mask keeps any argument within them.
	const uint32_t p = primType & 7;
	m_packedHandlers[0x4] = m_packedVertexHandlers[p][0];
	m_packedHandlers[0xC] = m_packedVertexHandlers[p][1];
	m_packedHandlers[0x5] = m_packedVertexHandlers[p][2];
	m_packedHandlers[0xD] = m_packedVertexHandlers[p][3];
	m_adHandlers[0x04] = m_adVertexHandlers[p][0];
	m_adHandlers[0x0C] = m_adVertexHandlers[p][1];
	m_adHandlers[0x05] = m_adVertexHandlers[p][2];
	m_adHandlers[0x0D] = m_adVertexHandlers[p][3];
	m_loopHandlers[0] = m_loopVertexHandlers[p][0];
	m_loopHandlers[1] = m_loopVertexHandlers[p][1];
}

void GSState::WriteNop(const uint64_t*)
{
}

void GSState::WritePRIM(const uint64_t* data)
{
	const uint64_t value = *data;
	// AC chooses where the attributes come from. When it is set, PRIM supplies type and attributes
	// together; when it is clear, PRIM supplies the type alone and WritePRMODE the rest.
	if (env.PRMODECONT.AC)
	{
		// The context bit may have changed with this write, so the drawing context has to be
		// selected again afterwards.
		env.PRIM.U64 = (env.PRIM.U64 & 0xFFFFFFFF00000000ull) | (value & 0xFFFFFFFFull);
		SelectDrawingContext();
	}
	else
	{
		env.PRIM.PRIM = value & 7;
	}
	// The eleven bits of 0x7FF are the 3-bit type and the eight attribute flags above it.
	MarkDirty(GSDirtyPRIM, (env.PRIM.U64 ^ queuedEnv.PRIM.U64) & 0x7FF);

	// The type is read back from the register, so this has to come after the update above. Later
	// vertex writes then reach the members of the new type.
	UseVertexHandlersOf(static_cast<uint32_t>(m_prim->PRIM));

	// Vertices of a primitive left unfinished are dropped.
	GSVertexBuffer& vb = *m_vertexBuffer;
	// With no indices queued, nothing refers to the stored vertices and the buffer can restart at
	// 0. Otherwise next stays: with next at 6 and tail at 8, head and tail both become 6 and the
	// vertices below 6 are kept for the queued indices.
	if (m_indexBuffer->count == 0)
		vb.next = 0;
	vb.head = vb.next;
	vb.tail = vb.next;
}

void GSState::WritePRMODE(const uint64_t* data)
{
	// While AC is set the attributes belong to PRIM, and the write is lost rather than remembered
	// for later.
	if (env.PRMODECONT.AC)
		return;
	// The type bits survive, so unlike WritePRIM there is no need to change vertex handlers or
	// drop vertices.
	env.PRIM.U64 = (*data & ~7ull) | (env.PRIM.U64 & 7);
	MarkDirty(GSDirtyPRIM, (env.PRIM.U64 ^ queuedEnv.PRIM.U64) & 0x7FF);
	SelectDrawingContext();
}

void GSState::WritePRMODECONT(const uint64_t* data)
{
	// Only AC is kept. The change acts on later PRIM and PRMODE writes; the attributes already in
	// env.PRIM stay as they are, so no dirty bit is needed.
	env.PRMODECONT.U64 = *data & 1;
}

void GSState::WriteTEXCLUT(const uint64_t* data)
{
	env.TEXCLUT.U64 = *data;
}

void GSState::WritePackedRGBAQ(const uint64_t* data)
{
	uint32_t words[4];
	std::memcpy(words, data, sizeof(words));
	// Each channel sits in the low byte of its own 32-bit word, and the other 24 bits are ignored.
	m_vertex.R = static_cast<uint8_t>(words[0]);
	m_vertex.G = static_cast<uint8_t>(words[1]);
	m_vertex.B = static_cast<uint8_t>(words[2]);
	m_vertex.A = static_cast<uint8_t>(words[3]);
	// Packed RGBAQ carries no Q of its own. It takes the one left by the last packed ST, so ST has
	// to come before RGBAQ for a vertex to get its own Q.
	m_vertex.Q = m_pendingQ;
}

void GSState::WritePackedST(const uint64_t* data)
{
	uint32_t words[3];
	std::memcpy(words, data, sizeof(words));
	m_vertex.S = std::bit_cast<float>(words[0]);
	m_vertex.T = std::bit_cast<float>(words[1]);
	// A zero Q would make S/Q and T/Q infinite, and a NaN poisons every texel that uses it.
	uint32_t q = words[2];
	if (q == 0)
		q = kSmallestNormalBits;
	else if (IsNaNBits(q))
		q = kLargestFiniteBits;
	// Q is parked here and not put in the vertex; the next packed RGBAQ write picks it up.
	m_pendingQ = std::bit_cast<float>(q);
}

void GSState::WritePackedUV(const uint64_t* data)
{
	const uint64_t v = *data;
	// U is in bits 0-13 and V in bits 32-45. Shifting by 16 brings V to bits 16-29, so U 0x10 and
	// V 0x20 give 0x00200010, the same layout WriteUV stores.
	m_vertex.UV = static_cast<uint32_t>((v & 0x3FFF) | ((v >> 16) & 0x3FFF0000));
}

void GSState::WritePackedUVAlt(const uint64_t* data)
{
	// Stores the same UV as the plain handler and also records that it came in packed form;
	// WriteUVAlt clears that flag again.
	WritePackedUV(data);
	m_uvFromPacked = true;
}

void GSState::WritePackedFOG(const uint64_t* data)
{
	// The fog value occupies bits 100-107 of the quadword, which are bits 36-43 of its upper half.
	m_vertex.FOG = static_cast<uint32_t>(data[1] >> 36) & 0xFF;
}

// The value is in data[0] and the address in data[1]. The handler receives the same pointer and
// reads only the value; address 0x47, for example, reaches WriteTEST<0>.
void GSState::WritePackedAD(const uint64_t* data)
{
	// Only the low 7 bits of the address select a register.
	Dispatch(m_adHandlers[data[1] & 0x7F], data);
}

void GSState::WriteRGBAQ(const uint64_t* data)
{
	const uint64_t v = *data;
	m_vertex.R = static_cast<uint8_t>(v);
	m_vertex.G = static_cast<uint8_t>(v >> 8);
	m_vertex.B = static_cast<uint8_t>(v >> 16);
	m_vertex.A = static_cast<uint8_t>(v >> 24);
	uint32_t q = static_cast<uint32_t>(v >> 32);
	// A zero Q becomes 1.0 here, not the tiny value WritePackedST uses. This form writes Q
	// straight into the vertex and leaves m_pendingQ alone.
	if (q == 0)
		q = std::bit_cast<uint32_t>(1.0f);
	else if (IsNaNBits(q))
		q = kLargestFiniteBits;
	m_vertex.Q = std::bit_cast<float>(q);
}

void GSState::WriteST(const uint64_t* data)
{
	const uint64_t v = *data;
	m_vertex.S = std::bit_cast<float>(static_cast<uint32_t>(v));
	m_vertex.T = std::bit_cast<float>(static_cast<uint32_t>(v >> 32));
}

void GSState::WriteUV(const uint64_t* data)
{
	m_vertex.UV = static_cast<uint32_t>(*data) & 0x3FFF3FFF;
}

void GSState::WriteUVAlt(const uint64_t* data)
{
	WriteUV(data);
	m_uvFromPacked = false;
}

void GSState::WriteFOG(const uint64_t* data)
{
	m_vertex.FOG = static_cast<uint32_t>(*data >> 56);
}

void GSState::WriteTEX0Context1(const uint64_t* data)
{
	WriteTEX0<0>(data);
}

void GSState::WriteTEX0Context2(const uint64_t* data)
{
	WriteTEX0<1>(data);
}

void GSState::WriteCLAMPContext1(const uint64_t* data)
{
	WriteCLAMP<0>(data);
}

void GSState::WriteCLAMPContext2(const uint64_t* data)
{
	WriteCLAMP<1>(data);
}

template <int N>
void GSState::WriteTEX0(const uint64_t* data)
{
	const GIFRegTEX0 TEX0 = As<GIFRegTEX0>(data);
	// MTBA is read as it stands now, so TEX1 has to be written before TEX0 for the mip addresses
	// to be derived; WriteTEX1 does not derive them afterwards.
	GSContextRegisters& ctx = env.CTXT[N];

	// With MTBA the GS places the first three mip levels right after the base level itself.
	if (ctx.TEX1.MTBA && !IsDepthFormat(TEX0.PSM))
	{
		const uint32_t bpp = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).storageBits;
		const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
		// Widths from 32 to 1024 qualify, or up to 512 when a pixel takes 32 bits. Outside that
		// range MIPTBP1 keeps its value.
		if (tw >= 5 && tw <= (bpp < 32 ? 10u : 9u))
		{
			const uint32_t w = 1u << tw;
			// The texture is taken as square, so TH plays no part. Example: 256x256 at 32 bits
			// gives 8 << 16 = 524288 units. With TBP0 0, level 1 starts at block 524288 / 512 =
			// 1024 with width 2, level 2 at 1024 + 256 = 1280, and level 3 at 1280 + 64 = 1344,
			// both with width 1.
			const uint32_t size = (bpp / 4) << (2 * tw); // in 4-bit units
			const uint32_t tbw1 = std::max(1u, w / 128);
			const uint32_t tbp1 = static_cast<uint32_t>(TEX0.TBP0) + size / 512;
			// Each level has a quarter of the pixels of the one before, hence 2048 instead of 512.
			// A small level still takes one whole block: 32x32 at 4 bits has size 1024, and 1024 /
			// 2048 would be 0.
			const uint32_t l = std::max(1u, size / 2048);
			const uint32_t tbp2 = tbp1 + l;
			const uint32_t tbw2 = std::max(1u, tbw1 / 2);
			const uint32_t tbp3 = tbp2 + std::max(1u, l / 4);
			const uint32_t tbw3 = std::max(1u, tbw2 / 2);

			GIFRegMIPTBP1 mip = ctx.MIPTBP1;
			// Block addresses have 14 bits, so a chain that runs past the end of the 4 MB memory
			// wraps to its start.
			mip.TBP1 = tbp1 & 0x3FFF;
			mip.TBW1 = tbw1;
			mip.TBP2 = tbp2 & 0x3FFF;
			mip.TBW2 = tbw2;
			mip.TBP3 = tbp3 & 0x3FFF;
			mip.TBW3 = tbw3;
			ctx.MIPTBP1 = mip;
			// Only the context the queued draw uses can make it dirty. The shift by 4 drops the
			// unused bits 60-63 from the comparison.
			if (IsQueuedContext<N>())
				MarkDirty(GSDirtyMIPTBP1, (mip.U64 ^ queuedEnv.CTXT[N].MIPTBP1.U64) << 4);
		}
	}

	if constexpr (N == 0)
		LoadTEX0Context1(TEX0);
	else
		LoadTEX0Context2(TEX0);
}

template <int N>
void GSState::WriteTEX2(const uint64_t* data)
{
	// TEX2 replaces only the palette fields and the format; TBP0, TBW, TW, TH, TCC and TFX stay.
	constexpr uint64_t kept = 0x1FFC0FFFFFull;
	GIFRegTEX0 TEX0;
	// Bits 20-25, the format, and everything from bit 37 up come from the write. The result is
	// loaded like a full TEX0, but no mip addresses are derived on this path.
	TEX0.U64 = (env.CTXT[N].TEX0.U64 & kept) | (*data & ~kept);
	if constexpr (N == 0)
		LoadTEX0Context1(TEX0);
	else
		LoadTEX0Context2(TEX0);
}

template <int N>
void GSState::WriteTEX1(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.TEX1.U64 = *data;
	// The mask covers LCM, MXL, MMAG, MMIN, MTBA, L and K; a difference in the unused bits between
	// them does not count.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyTEX1, (ctx.TEX1.U64 ^ queuedEnv.CTXT[N].TEX1.U64) & 0xFFF001803FDull);
}

template <int N>
void GSState::WriteCLAMP(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.CLAMP.U64 = *data;
	// CLAMP uses bits 0-43, and the shift by 20 discards the rest.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyCLAMP, (ctx.CLAMP.U64 ^ queuedEnv.CTXT[N].CLAMP.U64) << 20);
}

template <int N>
void GSState::WriteMIPTBP1(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.MIPTBP1.U64 = *data;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyMIPTBP1, (ctx.MIPTBP1.U64 ^ queuedEnv.CTXT[N].MIPTBP1.U64) << 4);
}

template <int N>
void GSState::WriteMIPTBP2(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.MIPTBP2.U64 = *data;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyMIPTBP2, (ctx.MIPTBP2.U64 ^ queuedEnv.CTXT[N].MIPTBP2.U64) << 4);
}

template <int N>
void GSState::WriteXYOFFSET(const uint64_t* data)
{
	constexpr uint64_t mask = 0xFFFF0000FFFFull;
	GSContextRegisters& ctx = env.CTXT[N];
	const uint64_t value = *data & mask;
	// The stored value is already masked, so stray bits in the write cannot cause a needless
	// recomputation.
	if (value != ctx.XYOFFSET.U64)
	{
		ctx.XYOFFSET.U64 = value;
		ctx.RecomputeScissor();
		// This reads what RecomputeScissor has just produced, so the order matters. It works on
		// the active context, so a write to the other one merely copies the same values again.
		RefreshContextCache();
	}
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyXYOFFSET, (ctx.XYOFFSET.U64 ^ queuedEnv.CTXT[N].XYOFFSET.U64) & mask);
}

template <int N>
void GSState::WriteSCISSOR(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	if (*data != ctx.SCISSOR.U64)
	{
		ctx.SCISSOR.U64 = *data;
		ctx.RecomputeScissor();
		RefreshContextCache();
	}
	// The mask keeps the four 11-bit edges, which start at bits 0, 16, 32 and 48.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtySCISSOR, (ctx.SCISSOR.U64 ^ queuedEnv.CTXT[N].SCISSOR.U64) & 0x07FF07FF07FF07FFull);
}

template <int N>
void GSState::WriteALPHA(const uint64_t* data)
{
	// Selector value 3 is reserved; the GS treats it as 2.
	GIFRegALPHA alpha = As<GIFRegALPHA>(data);
	if (alpha.A == 3)
		alpha.A = 2;
	if (alpha.B == 3)
		alpha.B = 2;
	if (alpha.C == 3)
		alpha.C = 2;
	if (alpha.D == 3)
		alpha.D = 2;
	GSContextRegisters& ctx = env.CTXT[N];
	// The normalised value is stored, so a write with selector 3 compares equal to a queued 2 and
	// does not break up the draw.
	ctx.ALPHA = alpha;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyALPHA, (ctx.ALPHA.U64 ^ queuedEnv.CTXT[N].ALPHA.U64) & 0xFF000000FFull);
}

template <int N>
void GSState::WriteTEST(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.TEST.U64 = *data;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyTEST, (ctx.TEST.U64 ^ queuedEnv.CTXT[N].TEST.U64) & 0x7FFFF);
}

template <int N>
void GSState::WriteFBA(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.FBA.U64 = *data;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyFBA, (ctx.FBA.U64 ^ queuedEnv.CTXT[N].FBA.U64) & 1);
}

template <int N>
void GSState::WriteFRAME(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	GIFRegFRAME frame = As<GIFRegFRAME>(data);
	// The width counts units of 64 pixels and is capped at 32, or 2048 pixels: a value of 40 has
	// bit 5 set and becomes 32.
	if (frame.FBW & 0x20)
		frame.FBW = 32;

	// A depth-format frame buffer moves the Z buffer into the colour page layout, and back.
	if (IsDepthFormat(frame.PSM))
		ctx.ZBUF.PSM &= 0x0F;
	else
		ctx.ZBUF.PSM |= 0x30;

	// Only base, width and format decide where pixels lie, so a new FBMSK alone rebuilds nothing.
	// ZBUF.PSM has to be settled before this, because the rebuild reads it.
	if ((frame.U64 ^ ctx.FRAME.U64) & 0x3F3F01FF)
		RebuildFrameOffsets(ctx, frame, ctx.ZBUF);

	ctx.FRAME = frame;
	// Frame formats that write part of a pixel become 32-bit writes masked to that part.
	switch (frame.PSM)
	{
		case GSPsm::P_8H:
			ctx.FRAME.PSM = GSPsm::C_32;
			// A set FBMSK bit protects that bit of the pixel, so only bits 24-31 can be written.
			ctx.FRAME.FBMSK = 0x00FFFFFF;
			break;
		case GSPsm::P_4HL:
			ctx.FRAME.PSM = GSPsm::C_32;
			// This leaves bits 24-27 writable.
			ctx.FRAME.FBMSK = 0xF0FFFFFF;
			break;
		case GSPsm::P_4HH:
			ctx.FRAME.PSM = GSPsm::C_32;
			// This leaves bits 28-31 writable.
			ctx.FRAME.FBMSK = 0x0FFFFFFF;
			break;
		default:
			break;
	}

	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyFRAME, (ctx.FRAME.U64 ^ queuedEnv.CTXT[N].FRAME.U64) & 0xFFFFFFFF3F3F01FFull);
}

template <int N>
void GSState::WriteZBUF(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	GIFRegZBUF zbuf = As<GIFRegZBUF>(data);
	// Applies the same rule as WriteFRAME, so the two registers agree whichever is written last.
	// With a colour frame, format 0xA becomes 0x3A.
	if (IsDepthFormat(ctx.FRAME.PSM))
		zbuf.PSM &= 0x0F;
	else
		zbuf.PSM |= 0x30;

	// ZMSK, bit 32, moves no pixel and is left out here, but it does count in the dirty mask
	// below.
	if ((zbuf.U64 ^ ctx.ZBUF.U64) & 0x3F0001FF)
		RebuildFrameOffsets(ctx, ctx.FRAME, zbuf);

	ctx.ZBUF = zbuf;
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyZBUF, (ctx.ZBUF.U64 ^ queuedEnv.CTXT[N].ZBUF.U64) & 0x10F0001FFull);
}

void GSState::WriteSCANMSK(const uint64_t* data)
{
	env.SCANMSK.U64 = *data;
	MarkDirty(GSDirtySCANMSK, (env.SCANMSK.U64 ^ queuedEnv.SCANMSK.U64) & 3);
	// The renderer counts this down once per displayed frame.
	if (env.SCANMSK.MSK & 2)
		m_scanMaskCounter = 2;
}

void GSState::WriteTEXA(const uint64_t* data)
{
	env.TEXA.U64 = *data;
	// The mask keeps TA0, AEM at bit 15 and TA1.
	MarkDirty(GSDirtyTEXA, (env.TEXA.U64 ^ queuedEnv.TEXA.U64) & 0xFF000080FFull);
}

void GSState::WriteFOGCOL(const uint64_t* data)
{
	env.FOGCOL.U64 = *data;
	MarkDirty(GSDirtyFOGCOL, (env.FOGCOL.U64 ^ queuedEnv.FOGCOL.U64) & 0xFFFFFF);
}

// The data is ignored. LoadTEX0 withdraws the flag when the queued context gets a different TBP0.
void GSState::WriteTEXFLUSH(const uint64_t*)
{
	// A texture change since the queued draw started already forces that draw out.
	if (!(m_dirtyRegs & GSDirtyTEX0))
		m_texFlush = true;
}

void GSState::WriteDIMX(const uint64_t* data)
{
	env.DIMX.U64 = *data;
	// The dither matrix has sixteen 3-bit entries spaced 4 bits apart, so the top bit of each
	// nibble is ignored.
	MarkDirty(GSDirtyDIMX, (env.DIMX.U64 ^ queuedEnv.DIMX.U64) & 0x7777777777777777ull);
}

void GSState::WriteDTHE(const uint64_t* data)
{
	env.DTHE.U64 = *data;
	MarkDirty(GSDirtyDTHE, (env.DTHE.U64 ^ queuedEnv.DTHE.U64) & 1);
}

void GSState::WriteCOLCLAMP(const uint64_t* data)
{
	env.COLCLAMP.U64 = *data;
	MarkDirty(GSDirtyCOLCLAMP, (env.COLCLAMP.U64 ^ queuedEnv.COLCLAMP.U64) & 1);
}

void GSState::WritePABE(const uint64_t* data)
{
	env.PABE.U64 = *data;
	MarkDirty(GSDirtyPABE, (env.PABE.U64 ^ queuedEnv.PABE.U64) & 1);
}

// The transfer registers describe the running transfer: the part of it that has arrived is
// written out before they change.

void GSState::WriteBITBLTBUF(const uint64_t* data)
{
	// Repeating the current value leaves buffered data collecting. A new value does not touch the
	// running transfer, which works on the copies in m_transfer; it takes effect with the next
	// TRXDIR write.
	if (*data != env.BITBLTBUF.U64)
	{
		FlushPendingWrite();
		env.BITBLTBUF.U64 = *data;
	}
}

void GSState::WriteTRXPOS(const uint64_t* data)
{
	if (*data != env.TRXPOS.U64)
	{
		FlushPendingWrite();
		env.TRXPOS.U64 = *data;
	}
}

void GSState::WriteTRXREG(const uint64_t* data)
{
	if (*data != env.TRXREG.U64)
	{
		FlushPendingWrite();
		env.TRXREG.U64 = *data;
	}
}

void GSState::WriteTRXDIR(const uint64_t* data)
{
	// There is no test for an unchanged value, because each write starts a transfer. Buffered data
	// must go out first, since the fields it depends on are overwritten below.
	FlushPendingWrite();
	env.TRXDIR.U64 = *data;

	const GIFRegTRXPOS& pos = env.TRXPOS;
	const GIFRegTRXREG& size = env.TRXREG;
	switch (env.TRXDIR.XDIR)
	{
		case 0: // host to local
		case 1: // local to host
		{
			const bool toLocal = env.TRXDIR.XDIR == 0;
			// An upload is placed at the destination corner, a readback at the source corner; both
			// take their size from TRXREG.
			const int32_t x = static_cast<int32_t>(toLocal ? pos.DSAX : pos.SSAX);
			const int32_t y = static_cast<int32_t>(toLocal ? pos.DSAY : pos.SSAY);
			const int32_t w = static_cast<int32_t>(size.RRW);
			const int32_t h = static_cast<int32_t>(size.RRH);
			m_transfer.x = x;
			m_transfer.y = y;
			m_transfer.w = w;
			m_transfer.h = h;
			m_transfer.start = 0;
			m_transfer.end = 0;
			// Zero tells WriteImageData that the byte count is still unknown; it works it out from
			// size and format when the first data arrives.
			m_transfer.total = 0;
			m_transfer.rect[0] = x;
			m_transfer.rect[1] = y;
			// Right and bottom are exclusive: x 64 with width 128 gives 192.
			m_transfer.rect[2] = x + w;
			m_transfer.rect[3] = y + h;
			// These copies keep the transfer independent of later register writes.
			m_transfer.BITBLTBUF = env.BITBLTBUF;
			m_transfer.TRXPOS = env.TRXPOS;
			m_transfer.TRXREG = env.TRXREG;
			// FlushPendingWrite does nothing unless this is set, so a readback never writes to
			// local memory through it.
			m_transfer.writeActive = toLocal;
			break;
		}
		case 2: // local to local
			CheckTransferOverlap(true, true);
			CopyLocalToLocal();
			break;
		default: // none
			break;
	}
}

void GSState::WriteHWREG(const uint64_t* data)
{
	// Each write carries 8 bytes of image data. WriteImageData sets XDIR to 3 when the image is
	// complete, so surplus writes end here.
	if (env.TRXDIR.XDIR == 0)
		WriteImageData(reinterpret_cast<const uint8_t*>(data), 8);
}

void GSState::RefreshContextCache()
{
	m_xyOffset[0] = m_context->xyOffset[0];
	m_xyOffset[1] = m_context->xyOffset[1];
	// The scissor counts as empty unless right exceeds left and bottom exceeds top; equal edges
	// leave no pixel.
	m_scissorEmpty = !(m_context->scissor[2] > m_context->scissor[0] && m_context->scissor[3] > m_context->scissor[1]);
}

void GSState::RebuildFrameOffsets(GSContextRegisters& ctx, const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	// The registers come in as arguments because the callers rebuild before storing the new value.
	// ZBUF has no width field, so the Z buffer shares the frame's.
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	ctx.frameOffset = GSOffset(FRAME.Block(), fbw, static_cast<uint32_t>(FRAME.PSM));
	ctx.zbufOffset = GSOffset(ZBUF.Block(), fbw, static_cast<uint32_t>(ZBUF.PSM));
	ctx.pixelOffsets = m_mem.PixelOffsetCacheFor(FRAME, ZBUF);
}
