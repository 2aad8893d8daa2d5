// Host-to-local uploads and local-to-host read-backs of image data. Compiled once per vector ISA
// level (see kvex_add_isa_sources); everything here lives in that level's namespace.
//
// The pixel-by-pixel paths are the reference: the block paths exist for speed and must leave
// memory exactly as writing the same pixels one by one would.
#include "core/GS/Memory/GSBlockSwizzleIsa.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPixelFormatsIsa.h"
#include "core/GS/Memory/GSPsmFunctions.h"

#include <cstring>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSPixelFormats;

		// Not Min and friends: those are inline templates every other caller shares, and an
		// out-of-line copy compiled here (as -O0 makes one) could be picked by the linker for code
		// that runs on an older processor. These have internal linkage.
		template <typename T>
		T Min(T a, T b)
		{
			return b < a ? b : a;
		}

		template <typename T>
		T Max(T a, T b)
		{
			return a < b ? b : a;
		}

		// lo <= hi.
		template <typename T>
		T Clamp(T v, T lo, T hi)
		{
			return v < lo ? lo : (hi < v ? hi : v);
		}

		// The fields of the transfer registers one upload uses.
		struct UploadTarget
		{
			uint32_t bp;
			uint32_t bw;
			int left; // DSAX
			int top; // DSAY
			int width; // RRW
			int height; // RRH

			UploadTarget(const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
				: bp(static_cast<uint32_t>(BITBLTBUF.DBP))
				, bw(static_cast<uint32_t>(BITBLTBUF.DBW))
				, left(static_cast<int>(TRXPOS.DSAX))
				, top(static_cast<int>(TRXPOS.DSAY))
				, width(static_cast<int>(TRXREG.RRW))
				, height(static_cast<int>(TRXREG.RRH))
			{
			}

			// The transfer ends with its last row. The byte count of a 4-bit transfer of an odd
			// number of pixels is rounded up, and its last nibble must not become a pixel below
			// the rectangle.
			int RowsLeft(int ty) const { return static_cast<int>(Clamp<int64_t>(int64_t{top} + height - ty, 0, height)); }
			int PixelsLeft(int tx, int ty) const
			{
				return Max(0, RowsLeft(ty) * width - static_cast<int>(Clamp<int64_t>(int64_t{tx} - left, 0, width)));
			}
		};

		// n pixels in row order from (tx, ty), rows wrapping at left + width.
		template <typename F>
		void WritePixels(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int n, const UploadTarget& t)
		{
			const int right = t.left + t.width;
			int x = tx, y = ty;
			for (int i = 0; i < n; i++)
			{
				F::Write(mem, x, y, t.bp, t.bw, F::Pack::Fetch(src, i));
				if (++x >= right)
				{
					x = t.left;
					y++;
				}
			}
			tx = x;
			ty = y;
		}

		template <typename F>
		void UploadPixelsAs(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const UploadTarget& t)
		{
			const int n = Min(F::Pack::PixelsIn(len), t.PixelsLeft(tx, ty));
			if (n > 0)
				WritePixels<F>(mem, tx, ty, src, n, t);
		}

		// Source bytes of a block: the rows of the transfer, or for 4-bit data that starts in the
		// middle of a byte, the same rows shifted by a nibble into a buffer of their own.
		struct BlockSource
		{
			alignas(32) uint8_t shifted[16][16];

			const uint8_t* Rows(const uint8_t* row, int nibbleOffset, int rows, ptrdiff_t pitch, ptrdiff_t& outPitch)
			{
				if (!(nibbleOffset & 1))
				{
					outPitch = pitch;
					return row + nibbleOffset / 2;
				}
				// Nibbles 1-32 from row + nibbleOffset / 2: the 32 texels of a 4-bit block row. The
				// last byte read still lies inside the transfer's row.
				for (int r = 0; r < rows; r++)
				{
					const uint8_t* s = row + r * pitch + nibbleOffset / 2;
					for (int i = 0; i < 16; i++)
						shifted[r][i] = static_cast<uint8_t>((s[i] >> 4) | (s[i + 1] << 4));
				}
				outPitch = 16;
				return shifted[0];
			}
		};

		// band(done, first, count) for the h rows from ty, split at the rows of blocks BH high:
		// done rows before the band, which covers rows [first, first + count) of its blocks.
		template <int BH, typename Band>
		void ForEachBand(int ty, int h, Band&& band)
		{
			int done = 0;
			const int firstInBand = ty & (BH - 1);
			if (firstInBand)
			{
				done = Min(h, BH - firstInBand);
				band(0, firstInBand, done);
			}
			for (; h - done >= BH; done += BH)
				band(done, 0, BH);
			if (done < h)
				band(done, 0, h - done);
		}

		// Rows [first, first + count) of the blocks [L, R) of one band. src points at pixel L of
		// the band's first written row; for 4-bit data at the row's start, pixel L lying
		// nibbleOffset nibbles on.
		template <typename F, typename C>
		void UploadBandRows(GSLocalMemory& mem, const UploadTarget& t, int L, int R, int bandTop, int first, int count,
			const uint8_t* src, int nibbleOffset, ptrdiff_t pitch)
		{
			BlockSource source;
			for (int x = L; x < R; x += C::BlockWidth)
			{
				uint8_t* block = mem.vm8() + F::BlockOffset(x, bandTop, t.bp, t.bw);
				const int nibbles = nibbleOffset + (x - L);
				const uint8_t* rows;
				ptrdiff_t rowPitch;
				if constexpr (F::Pack::Nibbles)
					rows = source.Rows(src, nibbles, count, pitch, rowPitch);
				else
				{
					rows = src + F::Pack::BytesFor(x - L);
					rowPitch = pitch;
				}
				if (count == C::BlockHeight)
					GSBlock::WriteBlock<C>(block, rows, rowPitch);
				else
					GSBlock::WriteBlockRows<C>(block, first, count, rows, rowPitch);
			}
		}

		// Edges, bands and blocks: rows begun by an earlier call and the last incomplete row go
		// pixel by pixel (through the format's own pixel case, so PS24 and the undefined formats
		// drop them); of every whole row, the pixels outside the block columns go one by one in
		// F's layout and the block columns a band at a time.
		template <typename F, typename C>
		void UploadBlocked(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
		{
			const UploadTarget t(BITBLTBUF, TRXPOS, TRXREG);
			if (t.width == 0)
				return;
			const int right = t.left + t.width;

			if (tx != t.left && len > 0)
			{
				const int n = Clamp(F::Pack::BytesFor(right - tx), 0, len);
				UploadImagePixels(mem, tx, ty, src, n, BITBLTBUF, TRXPOS, TRXREG);
				src += n;
				len -= n;
			}

			const int L = (t.left + C::BlockWidth - 1) & ~(C::BlockWidth - 1);
			const int R = right & ~(C::BlockWidth - 1);
			const int rowBytes = F::Pack::BytesFor(t.width);
			const int h = (R - L >= C::BlockWidth && len > 0) ? Min(len / rowBytes, t.RowsLeft(ty)) : 0;
			if (h > 0)
			{
				// A band at a time: the left edges of its rows, its blocks, then the right edges.
				// Rows wider than the 2,048 columns the address tables tell apart write some
				// places twice; this order makes the later pixel of a row win, as it does pixel by
				// pixel.
				const int nibbleOffset = F::Pack::Nibbles ? L - t.left : 0;
				const auto band = [&](int done, int first, int count) {
					const uint8_t* rows = src + static_cast<ptrdiff_t>(done) * rowBytes;
					const int y = ty + done;
					for (int i = 0; i < count; i++)
						for (int x = t.left; x < L; x++)
							F::Write(mem, x, y + i, t.bp, t.bw, F::Pack::Fetch(rows + i * rowBytes, x - t.left));
					const uint8_t* middle = F::Pack::Nibbles ? rows : rows + F::Pack::BytesFor(L - t.left);
					UploadBandRows<F, C>(mem, t, L, R, y - first, first, count, middle, nibbleOffset, rowBytes);
					for (int i = 0; i < count; i++)
						for (int x = R; x < right; x++)
							F::Write(mem, x, y + i, t.bp, t.bw, F::Pack::Fetch(rows + i * rowBytes, x - t.left));
				};

				ForEachBand<C::BlockHeight>(ty, h, band);

				ty += h;
				tx = t.left;
				src += static_cast<ptrdiff_t>(h) * rowBytes;
				len -= h * rowBytes;
			}

			if (len > 0)
				UploadImagePixels(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
		}

		// The 8 pixels of a block row of the formats that own some bits of 32-bit words, from
		// the stream's packing to words holding each pixel in its field (other bits zero).
		struct Fields24
		{
			static constexpr uint32_t Mask = 0x00FFFFFF;
			static GS_FORCEINLINE void Row(const uint8_t* src, uint8_t* words)
			{
				const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
				const __m128i a = GSBlock::Load128(src);
				const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 16));
				GSBlock::Store128(words, _mm_shuffle_epi8(a, spread));
				GSBlock::Store128(words + 16, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
			}
		};

		struct Fields8H
		{
			static constexpr uint32_t Mask = 0xFF000000;
			static GS_FORCEINLINE void Row(const uint8_t* src, uint8_t* words)
			{
				const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
				GSBlock::Store128(words, _mm_slli_epi32(_mm_cvtepu8_epi32(bytes), 24));
				GSBlock::Store128(words + 16, _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), 24));
			}
		};

		// 4-bit pixels, two a byte with the earlier in the low nibble, to bits Shift-Shift+3.
		template <int Shift>
		struct Fields4H
		{
			static constexpr uint32_t Mask = 0x0Fu << Shift;
			static GS_FORCEINLINE void Row(const uint8_t* src, uint8_t* words)
			{
				uint32_t packed;
				std::memcpy(&packed, src, 4);
				const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
				const __m128i low = _mm_set1_epi8(0x0F);
				const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(bytes, low), _mm_and_si128(_mm_srli_epi16(bytes, 4), low));
				GSBlock::Store128(words, _mm_slli_epi32(_mm_cvtepu8_epi32(nibbles), Shift));
				GSBlock::Store128(words + 16, _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(nibbles, 4)), Shift));
			}
		};

		// Formats that own only some bits of a 32-bit pixel word: whole aligned 8x8 blocks are
		// merged into memory, anything else goes pixel by pixel.
		template <typename F, typename Fields>
		void UploadMerged(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
		{
			const UploadTarget t(BITBLTBUF, TRXPOS, TRXREG);
			if (t.width == 0)
				return;
			const int rowBytes = F::Pack::BytesFor(t.width);
			const bool aligned = tx == t.left && (t.left & 7) == 0 && (t.width & 7) == 0 && (ty & 7) == 0 && len >= 0 &&
			                     len % rowBytes == 0 && ((len / rowBytes) & 7) == 0 && len / rowBytes <= t.RowsLeft(ty);
			if (!aligned)
			{
				UploadImagePixels(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
				return;
			}

			const int rows = len / rowBytes;
			const __m128i keep = _mm_set1_epi32(static_cast<int>(~Fields::Mask));
			for (int band = 0; band < rows; band += 8)
			{
				for (int x = t.left; x < t.left + t.width; x += 8)
				{
					alignas(32) uint8_t linear[8][32];
					const uint8_t* row = src + static_cast<ptrdiff_t>(band) * rowBytes + F::Pack::BytesFor(x - t.left);
					for (int r = 0; r < 8; r++)
						Fields::Row(row + static_cast<ptrdiff_t>(r) * rowBytes, linear[r]);
					alignas(32) uint8_t swizzled[256];
					GSBlock::WriteBlock<GSBlock::Class32>(swizzled, linear[0], 32);

					uint8_t* block = mem.vm8() + F::BlockOffset(x, ty + band, t.bp, t.bw);
					for (int k = 0; k < 256; k += 16)
					{
						const __m128i old = GSBlock::Load128(block + k);
						const __m128i add = GSBlock::Load128(swizzled + k);
						GSBlock::Store128(block + k, _mm_or_si128(_mm_and_si128(old, keep), add));
					}
				}
			}
			ty += rows;
		}

		// The fields of the transfer registers one read-back uses.
		struct ReadBackSource
		{
			uint32_t bp;
			uint32_t bw;
			int left; // SSAX
			int width; // RRW

			ReadBackSource(const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
				: bp(static_cast<uint32_t>(BITBLTBUF.SBP))
				, bw(static_cast<uint32_t>(BITBLTBUF.SBW))
				, left(static_cast<int>(TRXPOS.SSAX))
				, width(static_cast<int>(TRXREG.RRW))
			{
			}
		};

		template <typename F>
		void ReadPixels(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len, const ReadBackSource& s)
		{
			const int n = F::Pack::PixelsIn(len);
			const int right = s.left + s.width;
			int x = tx, y = ty;
			for (int i = 0; i < n; i++)
			{
				F::Pack::Put(dst, i, F::Read(mem, x, y, s.bp, s.bw));
				if (++x >= right)
				{
					x = s.left;
					y++;
				}
			}
			tx = x;
			ty = y;
		}

		// Rows of one block in the host stream's packing, for formats whose block rows are already
		// that packing (32-, 16-, 8-bit and packed 4-bit): rows [first, first + count) of the
		// block go to dst, one per pitch.
		template <typename C>
		struct StreamRows
		{
			using Class = C;
			static GS_FORCEINLINE void Read(const uint8_t* block, int first, int count, uint8_t* dst, ptrdiff_t pitch)
			{
				if (count == C::BlockHeight)
				{
					GSBlock::ReadBlock<C>(block, dst, pitch);
					return;
				}
				alignas(32) uint8_t rows[C::BlockHeight][C::RowBytes];
				GSBlock::ReadBlock<C>(block, rows[0], C::RowBytes);
				for (int r = 0; r < count; r++)
					std::memcpy(dst + r * pitch, rows[first + r], C::RowBytes);
			}
		};

		// Formats that own some bits of 32-bit words: the block is read as words and each row of
		// 8 converted to the stream's packing by Convert(words, dst).
		template <typename Convert>
		struct WordRows
		{
			using Class = GSBlock::Class32;
			static GS_FORCEINLINE void Read(const uint8_t* block, int first, int count, uint8_t* dst, ptrdiff_t pitch)
			{
				alignas(32) uint8_t words[8][32];
				GSBlock::ReadBlock<GSBlock::Class32>(block, words[0], 32);
				for (int r = 0; r < count; r++)
					Convert::Row(words[first + r], dst + r * pitch);
			}
		};

		// 8 words to their low three bytes: 24 bytes.
		struct Words24
		{
			static GS_FORCEINLINE void Row(const uint8_t* words, uint8_t* dst)
			{
				const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
				const __m128i a = _mm_shuffle_epi8(GSBlock::Load128(words), pick);
				const __m128i b = _mm_shuffle_epi8(GSBlock::Load128(words + 16), pick);
				GSBlock::Store128(dst, _mm_or_si128(a, _mm_slli_si128(b, 12)));
				_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_srli_si128(b, 4));
			}
		};

		// Formats whose pixel is the top byte (Mask 0xFF) or one nibble of it (Mask 0x0F, at bit
		// Shift) of a 32-bit word: a column's two rows come out of one shuffle of its words, and
		// nibbles are then packed two a byte, the earlier in the low nibble.
		template <int Shift, int Mask>
		struct TopRows
		{
			using Class = GSBlock::Class32;
			static GS_FORCEINLINE void Read(const uint8_t* block, int first, int count, uint8_t* dst, ptrdiff_t pitch)
			{
				const int end = first + count;
				for (int c = first / 2; 2 * c < end; c++)
				{
					__m128i rows = GSBlock::ColumnTopIndices<Shift, Mask>(block + 64 * c);
					if constexpr (Mask == 0x0F)
					{
						const __m128i pairs = _mm_maddubs_epi16(rows, _mm_set1_epi16(0x1001));
						rows = _mm_packus_epi16(pairs, pairs);
					}
					constexpr int RowBytes = Mask == 0x0F ? 4 : 8;
					alignas(16) uint8_t bytes[16];
					GSBlock::Store128(bytes, rows);
					for (int r = 2 * c; r < 2 * c + 2; r++)
						if (r >= first && r < end)
							std::memcpy(dst + (r - first) * pitch, bytes + (r - 2 * c) * RowBytes, RowBytes);
				}
			}
		};

		// Edges, bands and blocks, as the blocked upload goes: the rest of a row begun by an earlier
		// call and the last incomplete row go pixel by pixel; of every whole row, the pixels
		// outside the block columns one by one and the block columns a band at a time. Rows of
		// 4-bit data that do not start on a byte go pixel by pixel throughout.
		template <typename F, typename Rows>
		void ReadBlocked(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len, const ReadBackSource& s)
		{
			using C = typename Rows::Class;
			if constexpr (F::Pack::Nibbles)
			{
				if ((s.width | s.left) & 1)
				{
					ReadPixels<F>(mem, tx, ty, dst, len, s);
					return;
				}
			}
			const int right = s.left + s.width;
			if (tx != s.left && len > 0)
			{
				const int n = Clamp(F::Pack::BytesFor(right - tx), 0, len);
				ReadPixels<F>(mem, tx, ty, dst, n, s);
				dst += n;
				len -= n;
			}

			const int L = (s.left + C::BlockWidth - 1) & ~(C::BlockWidth - 1);
			const int R = right & ~(C::BlockWidth - 1);
			const int rowBytes = F::Pack::BytesFor(s.width);
			const int h = (R - L >= C::BlockWidth && len > 0 && tx == s.left) ? len / rowBytes : 0;
			if (h > 0)
			{
				const auto band = [&](int done, int first, int count) {
					uint8_t* rows = dst + static_cast<ptrdiff_t>(done) * rowBytes;
					const int y = ty + done;
					for (int i = 0; i < count; i++)
						for (int x = s.left; x < L; x++)
							F::Pack::Put(rows + i * rowBytes, x - s.left, F::Read(mem, x, y + i, s.bp, s.bw));
					for (int x = L; x < R; x += C::BlockWidth)
					{
						const uint8_t* block = mem.vm8() + F::BlockOffset(x, y - first, s.bp, s.bw);
						Rows::Read(block, first, count, rows + F::Pack::BytesFor(x - s.left), rowBytes);
					}
					for (int i = 0; i < count; i++)
						for (int x = R; x < right; x++)
							F::Pack::Put(rows + i * rowBytes, x - s.left, F::Read(mem, x, y + i, s.bp, s.bw));
				};

				ForEachBand<C::BlockHeight>(ty, h, band);

				ty += h;
				tx = s.left;
				dst += static_cast<ptrdiff_t>(h) * rowBytes;
				len -= h * rowBytes;
			}

			if (len > 0)
				ReadPixels<F>(mem, tx, ty, dst, len, s);
		}
	} // namespace

	void UploadImagePixels(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		const UploadTarget t(BITBLTBUF, TRXPOS, TRXREG);
		if (len < 1 || t.width == 0)
			return;
		switch (BITBLTBUF.DPSM)
		{
			case GSPsm::C_32: UploadPixelsAs<FormatC32>(mem, tx, ty, src, len, t); break;
			case GSPsm::Z_32: UploadPixelsAs<FormatZ32>(mem, tx, ty, src, len, t); break;
			case GSPsm::C_24: UploadPixelsAs<FormatC24>(mem, tx, ty, src, len, t); break;
			case GSPsm::Z_24: UploadPixelsAs<FormatZ24>(mem, tx, ty, src, len, t); break;
			case GSPsm::C_16: UploadPixelsAs<FormatC16>(mem, tx, ty, src, len, t); break;
			case GSPsm::C_16S: UploadPixelsAs<FormatC16S>(mem, tx, ty, src, len, t); break;
			case GSPsm::Z_16: UploadPixelsAs<FormatZ16>(mem, tx, ty, src, len, t); break;
			case GSPsm::Z_16S: UploadPixelsAs<FormatZ16S>(mem, tx, ty, src, len, t); break;
			case GSPsm::P_8: UploadPixelsAs<FormatP8>(mem, tx, ty, src, len, t); break;
			case GSPsm::P_4: UploadPixelsAs<FormatP4>(mem, tx, ty, src, len, t); break;
			case GSPsm::P_8H: UploadPixelsAs<FormatP8H>(mem, tx, ty, src, len, t); break;
			case GSPsm::P_4HL: UploadPixelsAs<FormatP4HL>(mem, tx, ty, src, len, t); break;
			case GSPsm::P_4HH: UploadPixelsAs<FormatP4HH>(mem, tx, ty, src, len, t); break;
			default: break; // PS24 and the undefined formats have no pixel case
		}
	}

	void UploadImage32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatC32, GSBlock::Class32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImageZ32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatZ32, GSBlock::Class32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatC16, GSBlock::Class16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatC16S, GSBlock::Class16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImageZ16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatZ16, GSBlock::Class16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImageZ16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatZ16S, GSBlock::Class16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage8(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadBlocked<FormatP8, GSBlock::Class8>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage4(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		// Rows of odd width end inside a byte, so only even widths have byte-aligned rows for the
		// block path; odd ones continue the nibble stream pixel by pixel.
		if (TRXREG.RRW & 1)
			UploadImagePixels(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
		else
			UploadBlocked<FormatP4, GSBlock::Class4>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadMerged<FormatC24, Fields24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImageZ24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadMerged<FormatZ24, Fields24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage8H(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadMerged<FormatP8H, Fields8H>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage4HL(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadMerged<FormatP4HL, Fields4H<24>>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void UploadImage4HH(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		UploadMerged<FormatP4HH, Fields4H<28>>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
	}

	void ReadBackImage(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		const ReadBackSource s(BITBLTBUF, TRXPOS, TRXREG);
		// A zero width has no pixels; the row walk would otherwise never leave the first column.
		if (len < 1 || s.width == 0)
			return;
		switch (BITBLTBUF.SPSM)
		{
			case GSPsm::C_32: ReadBlocked<FormatC32, StreamRows<GSBlock::Class32>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::Z_32: ReadBlocked<FormatZ32, StreamRows<GSBlock::Class32>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::C_24: ReadBlocked<FormatC24, WordRows<Words24>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::Z_24: ReadBlocked<FormatZ24, WordRows<Words24>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::C_16: ReadBlocked<FormatC16, StreamRows<GSBlock::Class16>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::C_16S: ReadBlocked<FormatC16S, StreamRows<GSBlock::Class16>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::Z_16: ReadBlocked<FormatZ16, StreamRows<GSBlock::Class16>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::Z_16S: ReadBlocked<FormatZ16S, StreamRows<GSBlock::Class16>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::P_8: ReadBlocked<FormatP8, StreamRows<GSBlock::Class8>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::P_4: ReadBlocked<FormatP4, StreamRows<GSBlock::Class4>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::P_8H: ReadBlocked<FormatP8H, TopRows<24, 0xFF>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::P_4HL: ReadBlocked<FormatP4HL, TopRows<24, 0x0F>>(mem, tx, ty, dst, len, s); break;
			case GSPsm::P_4HH: ReadBlocked<FormatP4HH, TopRows<28, 0x0F>>(mem, tx, ty, dst, len, s); break;
			default: break; // PS24 and the undefined formats: nothing is read
		}
	}
} // namespace KVEX_ISA_NAMESPACE
