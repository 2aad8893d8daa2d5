/*
 * Turns GIF register writes into GS state through tables of member function pointers, one for
 * packed writes, one for addressed writes and one for runs of vertices. An address-and-data packet
 * goes from the packed table into the addressed one. Writing PRIM also swaps the vertex slots for
 * those of the primitive type. Registers that exist once per context have handlers templated on
 * the context index, and those that move the scissor or the buffers rebuild what is cached from
 * them. A TRXDIR write starts a transfer from the other transfer registers, which must be set
 * before it.
 */
#include "core/GS/State/GSState.h"

#include "core/GS/Memory/GSPsmTable.h"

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
	// Single-precision bit patterns, 2^-126 and the largest finite value, kept as integers so Q
	// can be tested and replaced without float arithmetic.
	constexpr uint32_t kSmallestNormalBits = 0x00800000;
	constexpr uint32_t kLargestFiniteBits = 0x7F7FFFFF;

	// The sign is masked off first: 0xFFC00000 becomes 0x7FC00000 and counts as NaN, while
	// infinity, exactly 0x7F800000, does not.
	bool IsNaNBits(uint32_t bits) { return (bits & 0x7FFFFFFF) > 0x7F800000; }

	// The 64-bit register value behind a handler's data pointer, as a register type.
	template <typename R>
	R As(const uint64_t* data)
	{
		R r;
		r.U64 = *data;
		return r;
	}

	// Both bits must be set: 0x31 and 0x3A are depth formats, 0x2C is not.
	bool IsDepthFormat(uint64_t psm) { return (psm & 0x30) == 0x30; }
} // namespace

void GSState::InstallRegisterHandlers()
{
	// Filled before the assignments below, so an address that gets no handler of its own still
	// dispatches to a valid function.
	for (RegisterHandler& h : m_adHandlers)
		h = &GSState::WriteNop;

	// Read once here, so a change of this option reaches the UV slots only when the handlers are
	// installed again.
	const bool evenSprites = m_options.UserHacks_ForceEvenSpritePosition;

	// PRIM, TEX0 and CLAMP use the same handler in both tables because their packed form keeps the
	// fields in the same bits.
	PackedHandler(GIFPackedRegister::PRIM) = &GSState::WritePRIM;
	PackedHandler(GIFPackedRegister::RGBA) = &GSState::WritePackedRGBAQ;
	PackedHandler(GIFPackedRegister::STQ) = &GSState::WritePackedST;
	PackedHandler(GIFPackedRegister::UV) = evenSprites ? &GSState::WritePackedUVAlt : &GSState::WritePackedUV;
	PackedHandler(GIFPackedRegister::TEX0_1) = &GSState::WriteTEX0Context1;
	PackedHandler(GIFPackedRegister::TEX0_2) = &GSState::WriteTEX0Context2;
	PackedHandler(GIFPackedRegister::CLAMP_1) = &GSState::WriteCLAMPContext1;
	PackedHandler(GIFPackedRegister::CLAMP_2) = &GSState::WriteCLAMPContext2;
	PackedHandler(GIFPackedRegister::FOG) = &GSState::WritePackedFOG;
	PackedHandler(GIFPackedRegister::INVALID) = &GSState::WriteNop;
	PackedHandler(GIFPackedRegister::AD) = &GSState::WritePackedAD;
	PackedHandler(GIFPackedRegister::NOP) = &GSState::WriteNop;

	AdHandler(GIFRegAddress::PRIM) = &GSState::WritePRIM;
	AdHandler(GIFRegAddress::RGBAQ) = &GSState::WriteRGBAQ;
	AdHandler(GIFRegAddress::ST) = &GSState::WriteST;
	AdHandler(GIFRegAddress::UV) = evenSprites ? &GSState::WriteUVAlt : &GSState::WriteUV;
	AdHandler(GIFRegAddress::TEX0_1) = &GSState::WriteTEX0Context1;
	AdHandler(GIFRegAddress::TEX0_2) = &GSState::WriteTEX0Context2;
	AdHandler(GIFRegAddress::CLAMP_1) = &GSState::WriteCLAMPContext1;
	AdHandler(GIFRegAddress::CLAMP_2) = &GSState::WriteCLAMPContext2;
	AdHandler(GIFRegAddress::FOG) = &GSState::WriteFOG;
	AdHandler(GIFRegAddress::RGBAQ_2) = &GSState::WriteRGBAQ;
	AdHandler(GIFRegAddress::TEX1_1) = &GSState::WriteTEX1<0>;
	AdHandler(GIFRegAddress::TEX1_2) = &GSState::WriteTEX1<1>;
	AdHandler(GIFRegAddress::TEX2_1) = &GSState::WriteTEX2<0>;
	AdHandler(GIFRegAddress::TEX2_2) = &GSState::WriteTEX2<1>;
	AdHandler(GIFRegAddress::XYOFFSET_1) = &GSState::WriteXYOFFSET<0>;
	AdHandler(GIFRegAddress::XYOFFSET_2) = &GSState::WriteXYOFFSET<1>;
	AdHandler(GIFRegAddress::PRMODECONT) = &GSState::WritePRMODECONT;
	AdHandler(GIFRegAddress::PRMODE) = &GSState::WritePRMODE;
	AdHandler(GIFRegAddress::TEXCLUT) = &GSState::WriteTEXCLUT;
	AdHandler(GIFRegAddress::SCANMSK) = &GSState::WriteSCANMSK;
	AdHandler(GIFRegAddress::MIPTBP1_1) = &GSState::WriteMIPTBP1<0>;
	AdHandler(GIFRegAddress::MIPTBP1_2) = &GSState::WriteMIPTBP1<1>;
	AdHandler(GIFRegAddress::MIPTBP2_1) = &GSState::WriteMIPTBP2<0>;
	AdHandler(GIFRegAddress::MIPTBP2_2) = &GSState::WriteMIPTBP2<1>;
	AdHandler(GIFRegAddress::TEXA) = &GSState::WriteTEXA;
	AdHandler(GIFRegAddress::FOGCOL) = &GSState::WriteFOGCOL;
	AdHandler(GIFRegAddress::TEXFLUSH) = &GSState::WriteTEXFLUSH;
	AdHandler(GIFRegAddress::SCISSOR_1) = &GSState::WriteSCISSOR<0>;
	AdHandler(GIFRegAddress::SCISSOR_2) = &GSState::WriteSCISSOR<1>;
	AdHandler(GIFRegAddress::ALPHA_1) = &GSState::WriteALPHA<0>;
	AdHandler(GIFRegAddress::ALPHA_2) = &GSState::WriteALPHA<1>;
	AdHandler(GIFRegAddress::DIMX) = &GSState::WriteDIMX;
	AdHandler(GIFRegAddress::DTHE) = &GSState::WriteDTHE;
	AdHandler(GIFRegAddress::COLCLAMP) = &GSState::WriteCOLCLAMP;
	AdHandler(GIFRegAddress::TEST_1) = &GSState::WriteTEST<0>;
	AdHandler(GIFRegAddress::TEST_2) = &GSState::WriteTEST<1>;
	AdHandler(GIFRegAddress::PABE) = &GSState::WritePABE;
	AdHandler(GIFRegAddress::FBA_1) = &GSState::WriteFBA<0>;
	AdHandler(GIFRegAddress::FBA_2) = &GSState::WriteFBA<1>;
	AdHandler(GIFRegAddress::FRAME_1) = &GSState::WriteFRAME<0>;
	AdHandler(GIFRegAddress::FRAME_2) = &GSState::WriteFRAME<1>;
	AdHandler(GIFRegAddress::ZBUF_1) = &GSState::WriteZBUF<0>;
	AdHandler(GIFRegAddress::ZBUF_2) = &GSState::WriteZBUF<1>;
	AdHandler(GIFRegAddress::BITBLTBUF) = &GSState::WriteBITBLTBUF;
	AdHandler(GIFRegAddress::TRXPOS) = &GSState::WriteTRXPOS;
	AdHandler(GIFRegAddress::TRXREG) = &GSState::WriteTRXREG;
	AdHandler(GIFRegAddress::TRXDIR) = &GSState::WriteTRXDIR;
	AdHandler(GIFRegAddress::HWREG) = &GSState::WriteHWREG;
	// SIGNAL, FINISH and LABEL (0x60-0x62) are accepted and ignored like every other address.

	// With a hardware renderer the auto-flush level decides; the software renderer has its own switch.
	const bool autoFlush = m_options.softwareRenderer ? m_options.autoflush_sw : m_options.UserHacks_AutoFlushLevel != 0;
	// The family goes in before the active slots are chosen: UseVertexHandlersOf copies pointers,
	// so slots copied earlier would not follow.
	InstallVertexHandlerFamily(autoFlush);
	// The active slots follow the current primitive type at once, so no vertex write between an
	// installation and the next PRIM write is lost or meets an empty slot.
	UseVertexHandlersOf(static_cast<uint32_t>(m_prim->PRIM));
}

// Copies one primitive type's row into the active slots. The columns are XYZF2, XYZF3, XYZ2 and
// XYZ3 in that order; the loop table has only XYZF2 and XYZ2.
void GSState::UseVertexHandlersOf(uint32_t primType)
{
	const uint32_t p = primType & 7;
	PackedHandler(GIFPackedRegister::XYZF2) = m_packedVertexHandlers[p][0];
	PackedHandler(GIFPackedRegister::XYZF3) = m_packedVertexHandlers[p][1];
	PackedHandler(GIFPackedRegister::XYZ2) = m_packedVertexHandlers[p][2];
	PackedHandler(GIFPackedRegister::XYZ3) = m_packedVertexHandlers[p][3];
	AdHandler(GIFRegAddress::XYZF2) = m_adVertexHandlers[p][0];
	AdHandler(GIFRegAddress::XYZF3) = m_adVertexHandlers[p][1];
	AdHandler(GIFRegAddress::XYZ2) = m_adVertexHandlers[p][2];
	AdHandler(GIFRegAddress::XYZ3) = m_adVertexHandlers[p][3];
	m_loopHandlers[GIFLoopHandlerSlot(GIFLoopKind::STQRGBAXYZF2)] = m_loopVertexHandlers[p][0];
	m_loopHandlers[GIFLoopHandlerSlot(GIFLoopKind::STQRGBAXYZ2)] = m_loopVertexHandlers[p][1];
}

void GSState::WriteNop(const uint64_t*)
{
}

void GSState::WritePRIM(const uint64_t* data)
{
	const uint64_t value = *data;
	// With AC set, PRIM brings the attributes along and may switch the context. With AC clear only
	// the type is taken: writing 0x15B sets type 3 and leaves the attributes as PRMODE left them.
	if (env.PRMODECONT.AC)
	{
		env.PRIM.U64 = (env.PRIM.U64 & 0xFFFFFFFF00000000ull) | (value & 0xFFFFFFFFull);
		SelectDrawingContext();
	}
	else
	{
		env.PRIM.PRIM = value & 7;
	}
	// The eleven bits compared are the type and the eight attribute bits.
	MarkDirty(GSDirtyPRIM, (env.PRIM.U64 ^ queuedEnv.PRIM.U64) & 0x7FF);

	UseVertexHandlersOf(static_cast<uint32_t>(m_prim->PRIM));

	// Vertices of a primitive left unfinished are dropped.
	GSVertexBuffer& vb = *m_vertexBuffer;
	// Without queued indices nothing refers to the stored vertices, so the buffer restarts at
	// zero. Otherwise the queued ones stay: with next at 6 and tail at 8, the two loose vertices
	// go and the next one lands in slot 6.
	if (m_indexBuffer->count == 0)
		vb.next = 0;
	vb.head = vb.next;
	vb.tail = vb.next;
}

void GSState::WritePRMODE(const uint64_t* data)
{
	// While AC is set the attributes belong to PRIM, so this write has no effect at all.
	if (env.PRMODECONT.AC)
		return;
	// The low three bits, the primitive type, stay with PRIM. The context bit may have changed,
	// hence the reselection below.
	env.PRIM.U64 = (*data & ~7ull) | (env.PRIM.U64 & 7);
	MarkDirty(GSDirtyPRIM, (env.PRIM.U64 ^ queuedEnv.PRIM.U64) & 0x7FF);
	SelectDrawingContext();
}

void GSState::WritePRMODECONT(const uint64_t* data)
{
	// Leaves env.PRIM as it is; AC only decides how the next PRIM and PRMODE writes are taken.
	env.PRMODECONT.U64 = *data & 1;
}

void GSState::WriteTEXCLUT(const uint64_t* data)
{
	// No dirty bit is set: the value is read when a TEX0 or TEX2 write tests for a palette load,
	// so it has to be written before that.
	env.TEXCLUT.U64 = *data;
}

void GSState::WritePackedRGBAQ(const uint64_t* data)
{
	// Each channel sits in the low byte of its own 32-bit word. The register has no Q; it comes
	// from the last packed ST write, which must therefore precede this one.
	uint32_t words[4];
	std::memcpy(words, data, sizeof(words));
	m_vertex.R = static_cast<uint8_t>(words[0]);
	m_vertex.G = static_cast<uint8_t>(words[1]);
	m_vertex.B = static_cast<uint8_t>(words[2]);
	m_vertex.A = static_cast<uint8_t>(words[3]);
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
	// Held back from m_vertex until the next packed RGBAQ write picks it up.
	m_pendingQ = std::bit_cast<float>(q);
}

void GSState::WritePackedUV(const uint64_t* data)
{
	const uint64_t v = *data;
	// U is in bits 0 to 13 and V in bits 32 to 45; the shift brings V down to bit 16. U 0x10 with
	// V 0x20 gives 0x00200010.
	m_vertex.UV = static_cast<uint32_t>((v & 0x3FFF) | ((v >> 16) & 0x3FFF0000));
}

void GSState::WritePackedUVAlt(const uint64_t* data)
{
	WritePackedUV(data);
	// Remembers which form delivered the current UV; WriteUVAlt clears it. Both variants are
	// installed only with the even sprite option on.
	m_uvFromPacked = true;
}

void GSState::WritePackedFOG(const uint64_t* data)
{
	// The fog value is bits 100 to 107 of the 128-bit packet, which is bit 36 of its upper half.
	m_vertex.FOG = static_cast<uint32_t>(data[1] >> 36) & 0xFF;
}

// The value is in data[0] and the address in data[1], so the same pointer can be handed on as the
// addressed handler's argument.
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
	// A zero Q becomes 1.0 here, not the smallest normal value as in the packed path. m_pendingQ
	// is untouched, so a later packed RGBAQ still uses the Q of the last packed ST.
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
	// U and V are already 16 bits apart in this form, so masking off the spare bits is enough.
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
	GSContextRegisters& ctx = env.CTXT[N];

	// With MTBA the GS places the first three mip levels right after the base level itself.
	if (ctx.TEX1.MTBA && !IsDepthFormat(TEX0.PSM))
	{
		const uint32_t bpp = GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).storageBits;
		const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
		// Widths from 32 up to 1024 pixels qualify, or up to 512 for 32-bit storage; outside that
		// MIPTBP1 keeps its value. TH is not consulted: the levels are sized as squares of the
		// width.
		if (tw >= 5 && tw <= (bpp < 32 ? 10u : 9u))
		{
			const uint32_t w = 1u << tw;
			// For an 8-bit texture 256 wide, size is 2 << 16 = 131072. Level 1 then starts 256
			// blocks after TBP0 with width 2, level 2 another 64 blocks on with width 1, and level
			// 3 another 16 on, also with width 1. The max calls keep small levels at one block and
			// a width of 1.
			const uint32_t size = (bpp / 4) << (2 * tw); // in 4-bit units
			const uint32_t tbw1 = std::max(1u, w / 128);
			const uint32_t tbp1 = static_cast<uint32_t>(TEX0.TBP0) + size / 512;
			const uint32_t l = std::max(1u, size / 2048);
			const uint32_t tbp2 = tbp1 + l;
			const uint32_t tbw2 = std::max(1u, tbw1 / 2);
			const uint32_t tbp3 = tbp2 + std::max(1u, l / 4);
			const uint32_t tbw3 = std::max(1u, tbw2 / 2);

			GIFRegMIPTBP1 mip = ctx.MIPTBP1;
			// Block numbers have 14 bits, so a level that runs past the end of the 4 MB wraps to
			// the start.
			mip.TBP1 = tbp1 & 0x3FFF;
			mip.TBW1 = tbw1;
			mip.TBP2 = tbp2 & 0x3FFF;
			mip.TBW2 = tbw2;
			mip.TBP3 = tbp3 & 0x3FFF;
			mip.TBW3 = tbw3;
			ctx.MIPTBP1 = mip;
			// The three base and width pairs fill 60 bits; the shift drops the four unused ones
			// from the comparison.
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
	// Bits 20 to 25 and everything from bit 37 up come from the write. The merged value takes the
	// same load path as TEX0, so TEX2 can order a palette load too, but it does not derive mip
	// bases.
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
	// Setting MTBA derives nothing yet; the mip bases follow at the next TEX0 write to this
	// context.
	ctx.TEX1.U64 = *data;
	// A write to the context the queued draw does not use leaves the dirty bit alone. The mask
	// picks LCM, MXL, MMAG, MMIN, MTBA, L and K and skips the unused bits between them.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyTEX1, (ctx.TEX1.U64 ^ queuedEnv.CTXT[N].TEX1.U64) & 0xFFF001803FDull);
}

template <int N>
void GSState::WriteCLAMP(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	ctx.CLAMP.U64 = *data;
	// CLAMP uses 44 bits, two 2-bit modes and four 10-bit values; shifting by 20 discards the
	// rest.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyCLAMP, (ctx.CLAMP.U64 ^ queuedEnv.CTXT[N].CLAMP.U64) << 20);
}

template <int N>
void GSState::WriteMIPTBP1(const uint64_t* data)
{
	GSContextRegisters& ctx = env.CTXT[N];
	// With MTBA set, a later TEX0 write of a suitable width replaces these values.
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
	// Stored already masked to OFX and OFY, so a change in the spare bits alone does not trigger
	// the recomputation.
	const uint64_t value = *data & mask;
	if (value != ctx.XYOFFSET.U64)
	{
		ctx.XYOFFSET.U64 = value;
		// The context is brought up to date first, because RefreshContextCache copies its offset
		// and scissor into the state's own members.
		ctx.RecomputeScissor();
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
	// Four 11-bit edges are compared. Spare bits can cause a recomputation above but cannot mark
	// the register dirty.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtySCISSOR, (ctx.SCISSOR.U64 ^ queuedEnv.CTXT[N].SCISSOR.U64) & 0x07FF07FF07FF07FFull);
}

template <int N>
void GSState::WriteALPHA(const uint64_t* data)
{
	// The reserved selector value is read as the one below it.
	GIFRegALPHA alpha = As<GIFRegALPHA>(data);
	// Normalised before the store, so replacing a selector by its reserved equivalent does not
	// count as a change.
	if (alpha.A == GSBlendColor::Reserved)
		alpha.A = GSBlendColor::Zero;
	if (alpha.B == GSBlendColor::Reserved)
		alpha.B = GSBlendColor::Zero;
	if (alpha.C == GSBlendAlpha::Reserved)
		alpha.C = GSBlendAlpha::Fixed;
	if (alpha.D == GSBlendColor::Reserved)
		alpha.D = GSBlendColor::Zero;
	GSContextRegisters& ctx = env.CTXT[N];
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
	// Widths count 64 pixels each, so anything above 32 is held at 2,048 pixels: 40 becomes 32.
	if (frame.FBW & 0x20)
		frame.FBW = 32;

	// A depth-format frame buffer moves the Z buffer into the colour page layout, and back.
	if (IsDepthFormat(frame.PSM))
		ctx.ZBUF.PSM &= 0x0F;
	else
		ctx.ZBUF.PSM |= 0x30;

	// Has to run while ctx.FRAME still holds the previous value. The mask covers base, width and
	// format, which decide addresses; FBMSK does not, so a change to it alone needs no rebuild.
	if ((frame.U64 ^ ctx.FRAME.U64) & 0x3F3F01FF)
		RebuildFrameOffsets(ctx, frame, ctx.ZBUF);

	ctx.FRAME = frame;
	// Frame formats that write part of a pixel become 32-bit writes masked to that part.
	switch (frame.PSM)
	{
		// Set bits in FBMSK protect the pixel: 0x00FFFFFF leaves the top byte writable, 0xF0FFFFFF
		// bits 24 to 27 and 0x0FFFFFFF bits 28 to 31.
		case GSPsm::P_8H:
			ctx.FRAME.PSM = GSPsm::C_32;
			ctx.FRAME.FBMSK = 0x00FFFFFF;
			break;
		case GSPsm::P_4HL:
			ctx.FRAME.PSM = GSPsm::C_32;
			ctx.FRAME.FBMSK = 0xF0FFFFFF;
			break;
		case GSPsm::P_4HH:
			ctx.FRAME.PSM = GSPsm::C_32;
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
	// The depth format follows the frame's layout: 1 becomes 0x31 beside a colour frame, and 0x31
	// becomes 1 beside a depth-format one. WriteFRAME makes the same adjustment, so the two agree
	// in either order of writing.
	if (IsDepthFormat(ctx.FRAME.PSM))
		zbuf.PSM &= 0x0F;
	else
		zbuf.PSM |= 0x30;

	if ((zbuf.U64 ^ ctx.ZBUF.U64) & 0x3F0001FF)
		RebuildFrameOffsets(ctx, ctx.FRAME, zbuf);

	ctx.ZBUF = zbuf;
	// Base, ZMSK and the low four format bits are compared. The upper two follow the frame format,
	// whose change the FRAME dirty bit reports.
	if (IsQueuedContext<N>())
		MarkDirty(GSDirtyZBUF, (ctx.ZBUF.U64 ^ queuedEnv.CTXT[N].ZBUF.U64) & 0x10F0001FFull);
}

void GSState::WriteSCANMSK(const uint64_t* data)
{
	env.SCANMSK.U64 = *data;
	// MSK 2 and 3, which mask alternate lines, restart the counter below; 0 and 1 let it run down.
	MarkDirty(GSDirtySCANMSK, (env.SCANMSK.U64 ^ queuedEnv.SCANMSK.U64) & 3);
	// The renderer counts this down once per displayed frame.
	if (env.SCANMSK.MSK & 2)
		m_scanMaskCounter = 2;
}

void GSState::WriteTEXA(const uint64_t* data)
{
	env.TEXA.U64 = *data;
	// The mask picks TA0, AEM and TA1.
	MarkDirty(GSDirtyTEXA, (env.TEXA.U64 ^ queuedEnv.TEXA.U64) & 0xFF000080FFull);
}

void GSState::WriteFOGCOL(const uint64_t* data)
{
	env.FOGCOL.U64 = *data;
	MarkDirty(GSDirtyFOGCOL, (env.FOGCOL.U64 ^ queuedEnv.FOGCOL.U64) & 0xFFFFFF);
}

// The written value is ignored. LoadTEX0 clears the flag again when the new TBP0 differs from the
// queued draw's.
void GSState::WriteTEXFLUSH(const uint64_t*)
{
	// A texture change since the queued draw started already forces that draw out.
	if (!(m_dirtyRegs & GSDirtyTEX0))
		m_texFlush = true;
}

void GSState::WriteDIMX(const uint64_t* data)
{
	env.DIMX.U64 = *data;
	// Each of the sixteen matrix entries uses three bits of its 4-bit cell.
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
	// Writing the same value again must not cut into a running transfer, so only a real change
	// flushes.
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
	// Unconditional, unlike the three registers above: even the same direction written twice
	// starts a new transfer.
	FlushPendingWrite();
	env.TRXDIR.U64 = *data;

	const GIFRegTRXPOS& pos = env.TRXPOS;
	const GIFRegTRXREG& size = env.TRXREG;
	switch (env.TRXDIR.XDIR)
	{
		case GSTransferDirection::HostToLocal:
		case GSTransferDirection::LocalToHost:
		{
			// An upload is placed by the destination corner, a download by the source corner; the
			// size is shared.
			const bool toLocal = env.TRXDIR.XDIR == GSTransferDirection::HostToLocal;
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
			m_transfer.total = 0;
			// Right and bottom are exclusive: x 64 with width 32 gives 64 to 96.
			m_transfer.rect[0] = x;
			m_transfer.rect[1] = y;
			m_transfer.rect[2] = x + w;
			m_transfer.rect[3] = y + h;
			// The transfer keeps its own copies of the registers that describe it, taken at its
			// start.
			m_transfer.BITBLTBUF = env.BITBLTBUF;
			m_transfer.TRXPOS = env.TRXPOS;
			m_transfer.TRXREG = env.TRXREG;
			m_transfer.writeActive = toLocal;
			break;
		}
		case GSTransferDirection::LocalToLocal:
			// The overlap check precedes the copy, which changes memory at once. CopyLocalToLocal
			// finishes by setting XDIR to None, so no transfer stays open afterwards.
			CheckTransferOverlap(true, true);
			CopyLocalToLocal();
			break;
		default: // GSTransferDirection::None
			break;
	}
}

void GSState::WriteHWREG(const uint64_t* data)
{
	// Each write brings eight bytes of image data; in any other direction they are dropped.
	if (env.TRXDIR.XDIR == GSTransferDirection::HostToLocal)
		WriteImageData(reinterpret_cast<const uint8_t*>(data), 8);
}

// Mirrors the active context's offset and scissor state, so it must run after either changes
// there. For a write to the other context it merely copies the same values again.
void GSState::RefreshContextCache()
{
	m_xyOffset[0] = m_context->xyOffset[0];
	m_xyOffset[1] = m_context->xyOffset[1];
	// The far edges are exclusive, so equal edges already mean an empty scissor.
	m_scissorEmpty = !(m_context->scissor[2] > m_context->scissor[0] && m_context->scissor[3] > m_context->scissor[1]);
}

// The registers come as arguments because the callers rebuild before storing the new value in ctx.
void GSState::RebuildFrameOffsets(GSContextRegisters& ctx, const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	ctx.frameOffset = GSOffset(FRAME.Block(), fbw, static_cast<uint32_t>(FRAME.PSM));
	// ZBUF has no width of its own and takes the frame's, which is why a new FBW rebuilds both
	// offsets.
	ctx.zbufOffset = GSOffset(ZBUF.Block(), fbw, static_cast<uint32_t>(ZBUF.PSM));
	ctx.pixelOffsets = m_mem.PixelOffsetCacheFor(FRAME, ZBUF);
}
