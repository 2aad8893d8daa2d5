#include "core/GS/State/GSState.h"

#include "common/Assertions.h"
#include "core/GS/Dump/GSDump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

// The GIF packet parser: one routine for all four paths, instantiated per path. A tag is read and
// classified once; when all loops of a tag are in the data they go out in one dispatch, and the
// STQ, RGBA, XYZ loops in a single call of the loop handler. Nothing here allocates or waits.

namespace
{
	struct RegisterMasks
	{
		// Entry n keeps the first n unpacked register numbers and clears the rest.
		alignas(16) uint8_t entries[17][16];

		constexpr RegisterMasks()
			: entries{}
		{
			for (int n = 0; n <= 16; n++)
				for (int i = 0; i < 16; i++)
					entries[n][i] = i < n ? 0x0F : 0x00;
		}
	};
	constexpr RegisterMasks kRegisterMasks;

	constexpr uint8_t kSTQ = static_cast<uint8_t>(GIFPackedRegister::STQ);
	constexpr uint8_t kRGBA = static_cast<uint8_t>(GIFPackedRegister::RGBA);
	constexpr uint8_t kXYZF2 = static_cast<uint8_t>(GIFPackedRegister::XYZF2);
	constexpr uint8_t kXYZ2 = static_cast<uint8_t>(GIFPackedRegister::XYZ2);

	// STQ, RGBA, XYZF2 repeated, and STQ, RGBA, XYZ2 once; the masks cut them to a register count.
	alignas(16) constexpr uint8_t kSTQRGBAXYZF2[16] = {kSTQ, kRGBA, kXYZF2, kSTQ, kRGBA, kXYZF2, kSTQ, kRGBA, kXYZF2, kSTQ, kRGBA,
		kXYZF2, 0, 0, 0, 0};
	alignas(16) constexpr uint8_t kSTQRGBAXYZ2[16] = {kSTQ, kRGBA, kXYZ2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

	bool AllEqual(__m128i a, __m128i b)
	{
		return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF;
	}
} // namespace

void GSState::ReadGifTag(GSGifPathState& path, const uint8_t* mem)
{
	GIFPacketTag tag;
	std::memcpy(&tag, mem, sizeof(tag));
	path.tag.U64[0] = tag.U64[0];
	path.nloop = static_cast<uint32_t>(tag.NLOOP);
	// A tag without loops leaves the register list and the loop kind of the one before.
	if (path.nloop == 0)
		return;

	const uint32_t nreg = tag.RegisterCount();
	path.nreg = nreg;
	path.reg = 0;
	path.kind = static_cast<uint32_t>(GIFLoopKind::Generic);

	// Sixteen 4-bit register numbers into sixteen bytes, those past the count cleared.
	const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mem + 8));
	const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kRegisterMasks.entries[nreg]));
	const __m128i regs = _mm_and_si128(_mm_unpacklo_epi8(packed, _mm_srli_epi16(packed, 4)), mask);
	_mm_store_si128(reinterpret_cast<__m128i*>(path.regs), regs);

	if (tag.FLG == static_cast<uint64_t>(GIFDataFormat::Packed))
	{
		if (AllEqual(regs, _mm_and_si128(_mm_set1_epi8(static_cast<char>(GIFPackedRegister::AD)), mask)))
		{
			path.kind = static_cast<uint32_t>(GIFLoopKind::ADOnly);
		}
		else if (nreg == 3 || nreg == 9 || nreg == 12)
		{
			const __m128i f2 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(kSTQRGBAXYZF2)), mask);
			if (AllEqual(regs, f2))
			{
				// Three or four vertices per loop count as that many loops of one vertex.
				path.kind = static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZF2);
				path.nloop *= nreg / 3;
				path.nreg = 3;
				const __m128i three = _mm_load_si128(reinterpret_cast<const __m128i*>(kRegisterMasks.entries[3]));
				_mm_store_si128(reinterpret_cast<__m128i*>(path.regs), _mm_and_si128(regs, three));
			}
			else if (nreg == 3 && AllEqual(regs, _mm_load_si128(reinterpret_cast<const __m128i*>(kSTQRGBAXYZ2))))
			{
				path.kind = static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZ2);
			}
		}
	}

	m_pendingQ = 1.0f;

	if (tag.PRE && tag.FLG == static_cast<uint64_t>(GIFDataFormat::Packed))
	{
		const uint64_t prim = tag.PRIM;
		WritePRIM(&prim);
	}
}

template <int Path>
void GSState::TransferGif(const uint8_t* mem, uint32_t size)
{
	GSGifPathState& path = m_paths[Path];
	const uint8_t* const first = mem;
	// PATH1 ends with its packet: whatever follows the end of packet is not GIF data.
	auto packetEnded = [&path]() { return Path == 0 && path.tag.EOP && path.nloop == 0; };

	while (size > 0)
	{
		if (path.nloop == 0)
		{
			ReadGifTag(path, mem);
			mem += 16;
			size--;
			if (packetEnded())
				break;
			continue;
		}

		switch (static_cast<GIFDataFormat>(path.tag.FLG))
		{
			case GIFDataFormat::Packed:
			{
				const uint8_t* regs = path.regs;
				// Finish a loop cut by the end of the previous call.
				if (path.reg != 0)
				{
					do
					{
						Dispatch(m_packedHandlers[regs[path.reg]], reinterpret_cast<const uint64_t*>(mem));
						mem += 16;
						size--;
						if (++path.reg == path.nreg)
						{
							path.reg = 0;
							path.nloop--;
							break;
						}
					} while (size > 0);
					if (path.nloop == 0 || size == 0)
						break;
				}

				const uint32_t total = path.nloop * path.nreg;
				if (size >= total)
				{
					switch (static_cast<GIFLoopKind>(path.kind))
					{
						case GIFLoopKind::Generic:
							for (uint32_t loop = path.nloop; loop > 0; loop--)
							{
								for (uint32_t r = 0; r < path.nreg; r++)
								{
									Dispatch(m_packedHandlers[regs[r]], reinterpret_cast<const uint64_t*>(mem));
									mem += 16;
								}
							}
							break;
						case GIFLoopKind::ADOnly:
							for (uint32_t i = 0; i < total; i++)
							{
								Dispatch(m_adHandlers[mem[8] & 0x7F], reinterpret_cast<const uint64_t*>(mem));
								mem += 16;
							}
							break;
						case GIFLoopKind::STQRGBAXYZF2:
						case GIFLoopKind::STQRGBAXYZ2:
							Dispatch(m_loopHandlers[GIFLoopHandlerSlot(static_cast<GIFLoopKind>(path.kind))], reinterpret_cast<const uint64_t*>(mem), total);
							mem += static_cast<size_t>(total) * 16;
							break;
					}
					size -= total;
					path.nloop = 0;
				}
				else
				{
					while (size > 0)
					{
						Dispatch(m_packedHandlers[regs[path.reg]], reinterpret_cast<const uint64_t*>(mem));
						mem += 16;
						size--;
						if (++path.reg == path.nreg)
						{
							path.reg = 0;
							if (--path.nloop == 0)
								break;
						}
					}
				}
				break;
			}

			case GIFDataFormat::Reglist:
			{
				// Two registers per quadword; a packet with an odd register total leaves the upper
				// half of its last quadword unused.
				const uint64_t* words = reinterpret_cast<const uint64_t*>(mem);
				const uint32_t available = size * 2;
				uint32_t used = 0;
				while (used < available)
				{
					Dispatch(m_adHandlers[path.regs[path.reg]], &words[used]);
					used++;
					if (++path.reg == path.nreg)
					{
						path.reg = 0;
						if (--path.nloop == 0)
							break;
					}
				}
				const uint32_t qwords = (used + 1) / 2;
				mem += static_cast<size_t>(qwords) * 16;
				size -= qwords;
				break;
			}

			case GIFDataFormat::Image:
			case GIFDataFormat::Image2:
			{
				const uint32_t n = std::min(path.nloop, size);
				switch (env.TRXDIR.XDIR)
				{
					case GSTransferDirection::HostToLocal:
						WriteImageData(mem, static_cast<int>(n * 16));
						break;
					case GSTransferDirection::LocalToLocal:
						CopyLocalToLocal();
						break;
					default: // nothing is being transferred: the data is dropped
						break;
				}
				mem += static_cast<size_t>(n) * 16;
				size -= n;
				path.nloop -= n;
				break;
			}
		}

		if (packetEnded())
			break;
	}

	// A dump being written records what this call consumed, whole quadwords from the first.
	if (m_dump && mem != first)
		m_dump->AppendTransfer(static_cast<uint8_t>(Path), first, static_cast<uint64_t>(mem - first));

	// A PATH1 packet that runs past its data (the end of VU1 memory, or no end of packet) is
	// dropped; the next PATH1 transfer starts with a tag.
	if (Path == 0 && size == 0 && path.nloop > 0)
		path.nloop = 0;
}

void GSState::TransferPath1(const uint8_t* mem, uint32_t qwords)
{
	TransferGif<0>(mem, qwords);
}

void GSState::TransferPath2(const uint8_t* mem, uint32_t qwords)
{
	TransferGif<1>(mem, qwords);
}

void GSState::TransferPath3(const uint8_t* mem, uint32_t qwords)
{
	TransferGif<2>(mem, qwords);
}

void GSState::TransferQueued(const uint8_t* mem, uint32_t qwords)
{
	TransferGif<3>(mem, qwords);
}

void GSState::TransferPath1Block(const uint8_t* vu1Block, uint32_t address)
{
	constexpr uint32_t blockSize = 0x4000;
	// An address past the block would make the quadword count wrap around to billions.
	if (address >= blockSize)
		return;
	const uint8_t* data = vu1Block + address;
	// The parser reads whole quadwords: VU1 memory is quadword aligned, and so is every packet in it.
	if (reinterpret_cast<uintptr_t>(data) % 16 != 0)
	{
		KVEX_FAIL_MSG("PATH1 data does not start on a 16-byte boundary");
		return;
	}
	TransferPath1(data, (blockSize - address) / 16);
}

void GSState::SoftResetPaths(uint32_t mask)
{
	if (mask & GIFPathMask::Path1)
	{
		m_paths[0] = {};
		m_paths[3] = {};
	}
	if (mask & GIFPathMask::Path2)
		m_paths[1] = {};
	if (mask & GIFPathMask::Path3)
		m_paths[2] = {};
	env.TRXDIR.XDIR = GSTransferDirection::None;
	m_pendingQ = 1.0f;
}
