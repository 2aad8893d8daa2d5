#include "core/GS/GSState.h"

#include <bit>
#include <cstring>

// The vertex handler family and its tables. Each member is specialised at compile time on the
// primitive type, the form in which the position arrives and whether the auto-flush test is
// compiled in, so the per-vertex path never branches on any of them; a PRIM write re-points the
// active slots at the members of the new type.
//
// For now every member keeps the register state a GS receiving the write would have: the
// position (and fog) become the current vertex's, and the loop members also take each group's
// STQ and RGBA. No vertex is stored and no primitive is closed.

namespace
{
	using Kind = GSVertexHandlerKind;

	constexpr bool IsPackedKind(Kind k)
	{
		return k == Kind::PackedXYZF2 || k == Kind::PackedXYZF3 || k == Kind::PackedXYZ2 || k == Kind::PackedXYZ3;
	}

	constexpr bool HasFog(Kind k)
	{
		return k == Kind::PackedXYZF2 || k == Kind::PackedXYZF3 || k == Kind::AdXYZF2 || k == Kind::AdXYZF3 || k == Kind::LoopSTQRGBAXYZF2;
	}

	// X and Y of a packed position: X in bits 0-15, Y in bits 32-47.
	uint32_t PackedXY(const uint64_t* q)
	{
		return static_cast<uint32_t>((q[0] & 0xFFFF) | ((q[0] >> 16) & 0xFFFF0000));
	}
} // namespace

template <uint32_t Prim, GSVertexHandlerKind K, bool AutoFlush>
void GSState::VertexHandler(const uint64_t* data)
{
	static_assert(Prim < 8);
	if constexpr (IsPackedKind(K))
	{
		m_vertex.XY = PackedXY(data);
		if constexpr (HasFog(K))
		{
			m_vertex.Z = static_cast<uint32_t>(data[1] >> 4) & 0xFFFFFF;
			m_vertex.FOG = static_cast<uint32_t>(data[1] >> 36) & 0xFF;
		}
		else
		{
			m_vertex.Z = static_cast<uint32_t>(data[1]);
		}
	}
	else
	{
		const uint64_t v = *data;
		m_vertex.XY = static_cast<uint32_t>(v);
		if constexpr (HasFog(K))
		{
			m_vertex.Z = static_cast<uint32_t>(v >> 32) & 0xFFFFFF;
			m_vertex.FOG = static_cast<uint32_t>(v >> 56);
		}
		else
		{
			m_vertex.Z = static_cast<uint32_t>(v >> 32);
		}
	}
}

template <uint32_t Prim, GSVertexHandlerKind K, bool AutoFlush>
void GSState::VertexHandler(const uint64_t* data, uint32_t qwords)
{
	static_assert(Prim < 8);
	static_assert(K == Kind::LoopSTQRGBAXYZF2 || K == Kind::LoopSTQRGBAXYZ2);
	constexpr Kind xyzKind = K == Kind::LoopSTQRGBAXYZF2 ? Kind::PackedXYZF2 : Kind::PackedXYZ2;

	uint32_t lastQ = std::bit_cast<uint32_t>(m_pendingQ);
	for (const uint64_t* end = data + 2 * static_cast<size_t>(qwords); end - data >= 6; data += 6)
	{
		uint32_t words[8];
		std::memcpy(words, data, sizeof(words));
		m_vertex.S = std::bit_cast<float>(words[0]);
		m_vertex.T = std::bit_cast<float>(words[1]);
		lastQ = words[2];
		// Only a zero Q is replaced here; a NaN passes through, unlike the STQ register's handler.
		m_vertex.Q = std::bit_cast<float>(lastQ ? lastQ : 0x00800000u);
		m_vertex.R = static_cast<uint8_t>(words[4]);
		m_vertex.G = static_cast<uint8_t>(words[5]);
		m_vertex.B = static_cast<uint8_t>(words[6]);
		m_vertex.A = static_cast<uint8_t>(words[7]);
		VertexHandler<Prim, xyzKind, AutoFlush>(data + 4);
	}
	m_pendingQ = std::bit_cast<float>(lastQ);
}

template <uint32_t Prim>
void GSState::InstallVertexHandlersOf(bool autoFlush)
{
	// POINT's members always carry the auto-flush test, type 7's never; the other types pick by
	// the flag for the kinds that close primitives. SPRITE has no members of its own for the
	// kinds that do not close one: it uses LINE's, two vertices per primitive like itself.
	constexpr bool fixed = Prim == 0 || Prim == 7;
	constexpr bool fixedFlush = Prim == 0;
	constexpr uint32_t noKickPrim = Prim == 6 ? 1 : Prim;
	const bool af = fixed ? fixedFlush : autoFlush;

	auto kicking = [af]<Kind k>() -> RegisterHandler {
		if (af)
			return &GSState::VertexHandler<Prim, k, true>;
		return &GSState::VertexHandler<Prim, k, false>;
	};
	constexpr bool noKickFlush = fixed && fixedFlush;

	m_packedVertexHandlers[Prim][0] = kicking.template operator()<Kind::PackedXYZF2>();
	m_packedVertexHandlers[Prim][1] = &GSState::VertexHandler<noKickPrim, Kind::PackedXYZF3, noKickFlush>;
	m_packedVertexHandlers[Prim][2] = kicking.template operator()<Kind::PackedXYZ2>();
	m_packedVertexHandlers[Prim][3] = &GSState::VertexHandler<noKickPrim, Kind::PackedXYZ3, noKickFlush>;
	m_adVertexHandlers[Prim][0] = kicking.template operator()<Kind::AdXYZF2>();
	m_adVertexHandlers[Prim][1] = &GSState::VertexHandler<noKickPrim, Kind::AdXYZF3, noKickFlush>;
	m_adVertexHandlers[Prim][2] = kicking.template operator()<Kind::AdXYZ2>();
	m_adVertexHandlers[Prim][3] = &GSState::VertexHandler<noKickPrim, Kind::AdXYZ3, noKickFlush>;

	if (af)
	{
		m_loopVertexHandlers[Prim][0] = &GSState::VertexHandler<Prim, Kind::LoopSTQRGBAXYZF2, true>;
		m_loopVertexHandlers[Prim][1] = &GSState::VertexHandler<Prim, Kind::LoopSTQRGBAXYZ2, true>;
	}
	else
	{
		m_loopVertexHandlers[Prim][0] = &GSState::VertexHandler<Prim, Kind::LoopSTQRGBAXYZF2, false>;
		m_loopVertexHandlers[Prim][1] = &GSState::VertexHandler<Prim, Kind::LoopSTQRGBAXYZ2, false>;
	}
}

void GSState::InstallVertexHandlerFamily(bool autoFlush)
{
	InstallVertexHandlersOf<0>(autoFlush);
	InstallVertexHandlersOf<1>(autoFlush);
	InstallVertexHandlersOf<2>(autoFlush);
	InstallVertexHandlersOf<3>(autoFlush);
	InstallVertexHandlersOf<4>(autoFlush);
	InstallVertexHandlersOf<5>(autoFlush);
	InstallVertexHandlersOf<6>(autoFlush);
	InstallVertexHandlersOf<7>(autoFlush);
}
