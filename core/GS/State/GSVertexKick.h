#pragma once

#include "core/GS/State/GSState.h"

#include <cstdint>

// The shape of the vertex handler family: which member of GSState::VertexHandler each cell of the
// per-primitive tables holds, and what the kick of each primitive type needs to know about it.
// Everything here is decided at compile time; the kick code and the table installation read it.
namespace GSVertexFamily
{
	using Kind = GSVertexHandlerKind;

	inline constexpr uint32_t PrimitiveTypeCount = GSPrimType::Count;
	inline constexpr uint32_t KindCount = 10;

	constexpr bool IsPacked(Kind k)
	{
		return k == Kind::PackedXYZF2 || k == Kind::PackedXYZF3 || k == Kind::PackedXYZ2 || k == Kind::PackedXYZ3;
	}

	constexpr bool IsLoop(Kind k)
	{
		return k == Kind::LoopSTQRGBAXYZF2 || k == Kind::LoopSTQRGBAXYZ2;
	}

	// XYZF2 and XYZ2 close primitives, XYZF3 and XYZ3 only store the vertex.
	constexpr bool Kicks(Kind k)
	{
		return k == Kind::PackedXYZF2 || k == Kind::PackedXYZ2 || k == Kind::AdXYZF2 || k == Kind::AdXYZ2 || IsLoop(k);
	}

	// The XYZF forms carry a 24-bit Z and a fog value; the XYZ forms a 32-bit Z.
	constexpr bool HasFog(Kind k)
	{
		return k == Kind::PackedXYZF2 || k == Kind::PackedXYZF3 || k == Kind::AdXYZF2 || k == Kind::AdXYZF3 || k == Kind::LoopSTQRGBAXYZF2;
	}

	// The position qword of each group of a loop is unpacked as this packed kind.
	constexpr Kind LoopPositionKind(Kind k)
	{
		return k == Kind::LoopSTQRGBAXYZF2 ? Kind::PackedXYZF2 : Kind::PackedXYZ2;
	}

	// How stored vertices become primitives. A list uses each vertex once; a strip shares all but
	// the first vertex of a primitive with the next one; a fan shares its first vertex with every
	// primitive and the last one with the next.
	enum class Assembly
	{
		List,
		Strip,
		Fan,
		Nothing,
	};

	constexpr Assembly AssemblyOf(uint32_t prim)
	{
		switch (prim)
		{
			case GSPrimType::LineStrip:
			case GSPrimType::TriStrip:
				return Assembly::Strip;
			case GSPrimType::TriFan:
				return Assembly::Fan;
			case GSPrimType::Invalid:
				return Assembly::Nothing;
			default:
				return Assembly::List;
		}
	}

	// Vertices that close a primitive, by PRIM type.
	constexpr uint32_t VerticesPerPrimitive(uint32_t prim)
	{
		constexpr uint32_t n[PrimitiveTypeCount] = {1, 2, 2, 3, 3, 3, 2, 0};
		return n[prim];
	}

	// Stored vertices at which a draw is issued after an emitted primitive. Indices are 16 bits;
	// each limit keeps the vertices a primitive may still add below 65536.
	constexpr uint32_t VertexLimit(uint32_t prim)
	{
		constexpr uint32_t n[PrimitiveTypeCount] = {0x3FFB, 0x3FFB, 0x3FFB, 0xFFFC, 0xFFFC, 0xFFFC, 0x7FFD, 0};
		return n[prim];
	}

	constexpr bool IsTriangle(uint32_t prim)
	{
		return prim < PrimitiveTypeCount && GSPrimitiveClassOf[prim] == GSPrimClass::Triangle;
	}

	// One member of the family.
	struct Member
	{
		uint32_t prim;
		Kind kind;
		bool autoFlush;

		friend constexpr bool operator==(const Member&, const Member&) = default;
	};

	// The member a table cell holds for a primitive type and kind, given the installation's choice
	// of the auto-flush members. POINT's kicking members always carry the auto-flush test and type
	// 7's never do; SPRITE's cells for the kinds that close nothing hold LINE's members, which also
	// take two vertices per primitive. Members of those kinds never run the test, so they exist
	// once whatever the choice.
	constexpr Member MemberFor(uint32_t prim, Kind kind, bool autoFlushChosen)
	{
		const bool kicks = Kicks(kind);
		const uint32_t owner = (prim == GSPrimType::Sprite && !kicks) ? GSPrimType::Line : prim;
		const bool af = kicks && (prim == GSPrimType::Point || (prim != GSPrimType::Invalid && autoFlushChosen));
		return {owner, kind, af};
	}

	// The number of distinct members over every cell and both choices.
	constexpr uint32_t DistinctMemberCount()
	{
		Member seen[PrimitiveTypeCount * KindCount * 2] = {};
		uint32_t count = 0;
		for (uint32_t p = 0; p < PrimitiveTypeCount; p++)
		{
			for (uint32_t k = 0; k < KindCount; k++)
			{
				for (bool af : {false, true})
				{
					const Member m = MemberFor(p, static_cast<Kind>(k), af);
					bool known = false;
					for (uint32_t i = 0; i < count; i++)
						known = known || seen[i] == m;
					if (!known)
						seen[count++] = m;
				}
			}
		}
		return count;
	}

	// Cells whose two choices differ: the kicking kinds of LINE to SPRITE.
	constexpr uint32_t SelectableCellCount()
	{
		uint32_t count = 0;
		for (uint32_t p = 0; p < PrimitiveTypeCount; p++)
			for (uint32_t k = 0; k < KindCount; k++)
				count += MemberFor(p, static_cast<Kind>(k), false) != MemberFor(p, static_cast<Kind>(k), true);
		return count;
	}

	static_assert(PrimitiveTypeCount * KindCount == 80);
	static_assert(DistinctMemberCount() == 112);
	static_assert(SelectableCellCount() == 6 * 6);
	static_assert(MemberFor(GSPrimType::Sprite, Kind::PackedXYZ3, true) == MemberFor(GSPrimType::Line, Kind::PackedXYZ3, false));
	static_assert(MemberFor(GSPrimType::Point, Kind::AdXYZ2, false).autoFlush &&
				  !MemberFor(GSPrimType::Invalid, Kind::AdXYZ2, true).autoFlush);
} // namespace GSVertexFamily
