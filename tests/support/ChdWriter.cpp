/*
 * Builds complete CHD version 5 images in memory, with a choice of codecs, references, map layout
 * and deliberate mismatches. Build turns the plan of each hunk into a record, folds the records
 * into a map, places metadata, hunks and map in the chosen order, and writes the hashes and header
 * once all offsets are known. A first codec tag of 0 selects the plain map instead of the
 * compressed one. Compressor failures are reported as test expectations, so the code is meant to
 * run inside a test.
 */
#include "ChdWriter.h"

#include "CdSectorParity.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>

namespace kvex::test
{
	namespace
	{
		// The last header field is the 20-byte parent SHA-1 at offset 104, which ends at 124.
		constexpr std::uint32_t kHeaderBytes = 124;
		// Stream size 4, first offset 6, CRC 2, three width bytes and a zero byte make 16.
		constexpr std::uint32_t kMapHeadBytes = 16;
		constexpr unsigned kTypeMaxBits = 8;
		constexpr unsigned kCrcBits = 16;

		// Type symbols of the compressed map.
		constexpr std::uint8_t kTypeNone = 4;
		constexpr std::uint8_t kTypeSelf = 5;
		constexpr std::uint8_t kTypeParent = 6;
		constexpr std::uint8_t kTypeRunSmall = 7;
		constexpr std::uint8_t kTypeRunLarge = 8;
		// From here on the symbols are short references: they write no offset into the map,
		// because it follows from the hunk number or from the previous reference.
		constexpr std::uint8_t kTypeSelfSame = 9;
		constexpr std::uint8_t kTypeSelfNext = 10;
		constexpr std::uint8_t kTypeParentSelf = 11;
		constexpr std::uint8_t kTypeParentSame = 12;
		constexpr std::uint8_t kTypeParentNext = 13;

		// Hunks one run symbol covers: 7 covers 3-18, 8 covers 19-274.
		constexpr std::uint32_t kRunMin = 3;
		constexpr std::uint32_t kRunSmallMax = 18;
		constexpr std::uint32_t kRunLargeMax = 274;

		// Appends the low bytes of the value, most significant first: 0x1234 in 3 bytes becomes 00
		// 12 34. Higher bits are dropped.
		void Put(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes)
		{
			for (unsigned i = 0; i < bytes; i++)
				out.push_back(static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i))));
		}

		// Overwrites bytes that must already exist, for fields whose value is known only after
		// their space was reserved.
		void PutAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, unsigned bytes)
		{
			for (unsigned i = 0; i < bytes; i++)
				out[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
		}

		// Gives the smallest width that holds the value: 0 needs 0 bits, 5 needs 3. The top bit of
		// the value must be clear, as the shift has to stay below 64.
		unsigned BitsFor(std::uint64_t value)
		{
			unsigned bits = 0;
			while (value >> bits)
				bits++;
			return bits;
		}

		std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data)
		{
			std::array<std::uint8_t, 20> digest;
			SHA1(data.data(), data.size(), digest.data());
			return digest;
		}

		std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> hunk)
		{
			z_stream stream = {};
			// Negative window bits select a raw deflate stream, without the zlib header and
			// checksum.
			EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
			// Asked for after initialisation, so the bound fits these settings and one Z_FINISH
			// call can complete the stream.
			std::vector<std::uint8_t> out(deflateBound(&stream, hunk.size()));
			stream.next_in = const_cast<Bytef*>(hunk.data());
			stream.avail_in = static_cast<uInt>(hunk.size());
			stream.next_out = out.data();
			stream.avail_out = static_cast<uInt>(out.size());
			EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
			out.resize(stream.total_out);
			deflateEnd(&stream);
			return out;
		}

		std::vector<std::uint8_t> Lzma(std::span<const std::uint8_t> hunk)
		{
			lzma_options_lzma options;
			// The preset fills every option first; the lines after it override single fields, so
			// the order matters.
			lzma_lzma_preset(&options, 1);
			options.lc = 3;
			options.lp = 0;
			options.pb = 2;
			// A dictionary larger than the hunk would gain nothing, but liblzma refuses one below
			// its minimum.
			options.dict_size = std::max<std::uint32_t>(static_cast<std::uint32_t>(hunk.size()), LZMA_DICT_SIZE_MIN);
			// No end marker: the reader knows the hunk's size.
			options.ext_flags = 0;
			const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
			// One encoder, reinitialised per hunk: liblzma then keeps its match finder's memory.
			struct Encoder
			{
				lzma_stream stream = LZMA_STREAM_INIT;
				~Encoder() { lzma_end(&stream); }
			};
			// One encoder per thread, as the stream carries state between calls; its destructor
			// frees the memory when the thread ends.
			thread_local Encoder encoder;
			lzma_stream& stream = encoder.stream;
			EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
			// Leaves room for data that grows when compressed, because the single LZMA_FINISH call
			// below has to reach the end of the stream.
			std::vector<std::uint8_t> out(hunk.size() + hunk.size() / 2 + 1024);
			stream.next_in = hunk.data();
			stream.avail_in = hunk.size();
			stream.next_out = out.data();
			stream.avail_out = out.size();
			EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
			out.resize(static_cast<std::size_t>(stream.next_out - out.data()));
			return out;
		}

		std::vector<std::uint8_t> Zstd(std::span<const std::uint8_t> hunk)
		{
			std::vector<std::uint8_t> out(ZSTD_compressBound(hunk.size()));
			const std::size_t size = ZSTD_compress(out.data(), out.size(), hunk.data(), hunk.size(), 3);
			EXPECT_FALSE(ZSTD_isError(size));
			// An error code is a huge number when read as a size, so it must not reach resize; the
			// result is empty instead.
			out.resize(ZSTD_isError(size) ? 0 : size);
			return out;
		}

		// One CD frame is a 2,352-byte sector followed by 96 bytes of sub-code.
		constexpr std::size_t kFrameBytes = 2448;
		constexpr std::size_t kSectorBytes = 2352;
		constexpr std::size_t kSubcodeBytes = 96;

		// CD hunks compressed: all sectors, then all sub-codes.
		std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> SplitFrames(std::span<const std::uint8_t> hunk)
		{
			// Rounds down, so bytes after the last whole frame are left out.
			const std::size_t frames = hunk.size() / kFrameBytes;
			std::vector<std::uint8_t> sectors, subcodes;
			for (std::size_t frame = 0; frame < frames; frame++)
			{
				const std::uint8_t* at = hunk.data() + frame * kFrameBytes;
				sectors.insert(sectors.end(), at, at + kSectorBytes);
				subcodes.insert(subcodes.end(), at + kSectorBytes, at + kFrameBytes);
			}
			return {sectors, subcodes};
		}

		// Counts stereo 16-bit samples, 4 bytes each, and halves until the limit is met. Eight
		// sectors are 18,816 bytes or 4,704 samples, which gives 2,352 under a limit of 2,352.
		std::uint32_t FlacBlockSize(std::size_t bytes, std::uint32_t limit)
		{
			std::uint32_t size = static_cast<std::uint32_t>(bytes / 4);
			while (size > limit)
				size /= 2;
			return size;
		}

		// Compresses a hunk of CD frames in one of two layouts. For cdfl it is the FLAC frames
		// followed directly by the deflated sub-codes. The others start with a bitmap of one bit
		// per frame and the compressed size of the sectors, then hold the sectors and the
		// sub-codes.
		std::vector<std::uint8_t> CdCompress(std::uint32_t tag, std::span<const std::uint8_t> hunk, const ChdCodecOptions& options)
		{
			const std::size_t frames = hunk.size() / kFrameBytes;
			auto [sectors, subcodes] = SplitFrames(hunk);
			if (tag == ChdTag("cdfl"))
			{
				std::vector<std::uint8_t> out = ChdFlacEncode(sectors, true, FlacBlockSize(sectors.size(), 2352));
				const std::vector<std::uint8_t> tail = Deflate(subcodes);
				out.insert(out.end(), tail.begin(), tail.end());
				return out;
			}

			// Mode-1 sectors whose sync and parity check lose both; the bitmap says which.
			std::vector<std::uint8_t> bitmap((frames + 7) / 8, 0);
			for (std::size_t frame = 0; frame < frames && options.cdDropParity; frame++)
			{
				// A view into sectors, so the bytes cleared below are what gets compressed.
				const std::span<std::uint8_t> sector(&sectors[frame * kSectorBytes], kSectorBytes);
				if (sector[15] != 1 || !CdSectorParity::HasSync(sector) || CdSectorParity::FailingCodewords(sector) != 0)
					continue;
				// Frames fill each byte from the lowest bit: frame 10 sets bit 2 of byte 1.
				bitmap[frame / 8] |= static_cast<std::uint8_t>(1u << (frame % 8));
				std::fill_n(sector.begin(), 12, std::uint8_t{0});
				// Parity starts at word 43 * 24 = 1032, which is byte 12 + 2 * 1032 = 2076, and
				// runs to the end of the sector.
				std::fill(sector.begin() + 2076, sector.end(), std::uint8_t{0});
			}
			const std::vector<std::uint8_t> base = tag == ChdTag("cdlz") ? Lzma(sectors) :
												   tag == ChdTag("cdzs") ? Zstd(sectors) :
																		   Deflate(sectors);
			// Only cdzs uses its own codec for the sub-codes; cdzl and cdlz both deflate them.
			const std::vector<std::uint8_t> tail = tag == ChdTag("cdzs") ? Zstd(subcodes) : Deflate(subcodes);
			std::vector<std::uint8_t> out = bitmap;
			// The width depends on the uncompressed hunk size, not on the value: 8 frames are
			// 19,584 bytes and take 2, while 27 frames are 66,096 and take 3.
			Put(out, base.size(), hunk.size() < 65536 ? 2 : 3);
			out.insert(out.end(), base.begin(), base.end());
			out.insert(out.end(), tail.begin(), tail.end());
			return out;
		}

		// One hunk as the map describes it, before the type stream folds it into symbols.
		struct HunkRecord
		{
			std::uint8_t type = 0; // 0-6: what the hunk is
			std::uint8_t symbol = 0; // 0-13: how the type stream writes it
			std::uint32_t length = 0;
			std::uint64_t offset = 0; // file offset, self hunk or parent unit
			// Taken over the uncompressed hunk; references leave it at 0.
			std::uint16_t crc = 0;
			std::vector<std::uint8_t> payload;
		};
	} // namespace

	// Writes the low count bits, highest first. A zero byte is added whenever the previous one is
	// full, so the unused end of the last byte is already zero. Writing 5 in 3 bits to an empty
	// writer gives 0xA0.
	void ChdBitWriter::Write(std::uint32_t value, unsigned count)
	{
		for (unsigned i = count; i-- > 0;)
		{
			if ((m_bits & 7) == 0)
				m_bytes.push_back(0);
			if ((value >> i) & 1)
				m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits & 7));
			m_bits++;
		}
	}

	// Computes a CRC-16 with polynomial 0x1021, taking each byte from its highest bit. The crc
	// argument is the starting value, so the result of one piece can be passed on to the next.
	std::uint16_t ChdTestCrc16(std::span<const std::uint8_t> data, std::uint16_t crc)
	{
		for (const std::uint8_t byte : data)
		{
			for (int bit = 7; bit >= 0; bit--)
			{
				const bool top = ((crc >> 15) & 1) != ((byte >> bit) & 1);
				crc = static_cast<std::uint16_t>(crc << 1);
				if (top)
					crc ^= 0x1021;
			}
		}
		return crc;
	}

	// Gives each used symbol a Huffman code length of at most maxBits, and 0 to unused ones. If
	// the tree comes out too deep, the counts are halved and the tree is built again. Equal
	// weights give the flattest tree, so maxBits must be large enough for the number of used
	// symbols; 8 bits are plenty for the 16 map symbols.
	std::vector<std::uint8_t> ChdCodeLengths(std::span<const std::uint32_t> counts, unsigned maxBits)
	{
		std::vector<std::uint32_t> scaled(counts.begin(), counts.end());
		std::vector<std::uint8_t> lengths(counts.size(), 0);
		for (;;)
		{
			// Huffman's tree over the used symbols; depth of each leaf is its length.
			struct Node
			{
				// A leaf has left = -1 and keeps its symbol in right; an inner node holds two node
				// indices.
				std::uint64_t weight;
				int left;
				int right;
			};
			std::vector<Node> nodes;
			using Item = std::pair<std::uint64_t, int>;
			// Takes the smallest weight first and breaks ties by node index, so equal input gives
			// the same lengths on each run.
			std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
			for (std::size_t symbol = 0; symbol < scaled.size(); symbol++)
			{
				if (scaled[symbol] == 0)
					continue;
				nodes.push_back({scaled[symbol], -1, static_cast<int>(symbol)});
				queue.push({scaled[symbol], static_cast<int>(nodes.size() - 1)});
			}
			std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
			if (nodes.empty())
				return lengths;
			// A lone symbol would sit at the root with depth 0, which means unused, so it gets one
			// bit.
			if (nodes.size() == 1)
			{
				lengths[static_cast<std::size_t>(nodes[0].right)] = 1;
				return lengths;
			}
			while (queue.size() > 1)
			{
				const Item a = queue.top();
				queue.pop();
				const Item b = queue.top();
				queue.pop();
				nodes.push_back({a.first + b.first, a.second, b.second});
				queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
			}
			unsigned longest = 0;
			// The one item left in the queue is the root; the walk uses its own stack instead of
			// recursion.
			std::vector<std::pair<int, unsigned>> stack = {{queue.top().second, 0}};
			while (!stack.empty())
			{
				const auto [index, depth] = stack.back();
				stack.pop_back();
				const Node& node = nodes[static_cast<std::size_t>(index)];
				if (node.left < 0)
				{
					lengths[static_cast<std::size_t>(node.right)] = static_cast<std::uint8_t>(depth);
					longest = std::max(longest, depth);
					continue;
				}
				stack.push_back({node.left, depth + 1});
				stack.push_back({node.right, depth + 1});
			}
			if (longest <= maxBits)
				return lengths;
			// Halving flattens the tree, and the floor of 1 keeps rare symbols from dropping out
			// of the code: counts 1000 and 1 become 500 and 1.
			for (std::uint32_t& count : scaled)
			{
				if (count != 0)
					count = std::max<std::uint32_t>(1, count >> 1);
			}
		}
	}

	// Assigns codes from the longest length to the shortest, with the longest starting at 0.
	// Lengths 1, 2, 2 give the two long symbols 00 and 01, and then the short one (0 + 2) >> 1 =
	// 1. Lengths may not exceed 32.
	std::vector<std::uint32_t> ChdCanonicalCodes(std::span<const std::uint8_t> lengths)
	{
		std::array<std::uint32_t, 33> perLength = {};
		for (const std::uint8_t length : lengths)
			perLength[length]++;
		std::array<std::uint32_t, 33> first = {};
		std::uint32_t start = 0;
		for (int length = 32; length >= 1; length--)
		{
			first[static_cast<std::size_t>(length)] = start;
			// Dropping one bit moves to the first prefix of the next shorter length that the
			// longer codes have not taken.
			start = (start + perLength[static_cast<std::size_t>(length)]) >> 1;
		}
		std::vector<std::uint32_t> codes(lengths.size(), 0);
		for (std::size_t symbol = 0; symbol < lengths.size(); symbol++)
		{
			// Symbols of equal length take consecutive codes in symbol order, so the lengths alone
			// are enough to rebuild the code.
			if (lengths[symbol] != 0)
				codes[symbol] = first[lengths[symbol]]++;
		}
		return codes;
	}

	// Huffman-codes bytes with a table made for them. The output holds the lengths of a small
	// code, the byte code's lengths written in that small code, and then the data.
	std::vector<std::uint8_t> ChdHuffEncode(std::span<const std::uint8_t> bytes)
	{
		std::array<std::uint32_t, 256> counts = {};
		for (const std::uint8_t byte : bytes)
			counts[byte]++;
		const std::vector<std::uint8_t> lengths = ChdCodeLengths(counts, 16);
		const std::vector<std::uint32_t> codes = ChdCanonicalCodes(lengths);

		// The lengths as small symbols: v > 0 is length v - 1; 0 repeats the last length for
		// 2 + a 3-bit count, or 9 + an 8-bit count when the 3 bits are 7.
		struct Small
		{
			// The value 255 marks an entry that is written as raw bits only and has no code.
			std::uint8_t symbol;
			int extraBits;
			std::uint32_t extra;
		};
		std::vector<Small> smalls;
		// Starts at 0, so a table that opens with unused bytes can begin with a repeat.
		std::uint8_t last = 0;
		for (std::size_t symbol = 0; symbol < lengths.size();)
		{
			std::size_t run = 0;
			while (symbol + run < lengths.size() && lengths[symbol + run] == lengths[symbol])
				run++;
			if (lengths[symbol] == last && run >= 2)
			{
				const std::size_t take = std::min<std::size_t>(run, 9 + 255);
				// A run of 5 becomes symbol 0 with extra 3. A run of 20 becomes symbol 0 with
				// extra 7, then 11 in 8 bits. Extra 7 is the escape, so the short form stops at 8.
				if (take < 9)
					smalls.push_back({0, 3, static_cast<std::uint32_t>(take - 2)});
				else
				{
					smalls.push_back({0, 3, 7});
					smalls.push_back({255, 8, static_cast<std::uint32_t>(take - 9)});
				}
				symbol += take;
				continue;
			}
			last = lengths[symbol];
			smalls.push_back({static_cast<std::uint8_t>(last + 1), 0, 0});
			symbol++;
		}
		std::array<std::uint32_t, 24> smallCounts = {};
		for (const Small& small : smalls)
		{
			// Raw entries must stay out of the counts; 255 would also index past the array.
			if (small.symbol != 255)
				smallCounts[small.symbol]++;
		}
		// Limited to 6 bits because these lengths are stored in 3 bits and 7 is taken as the end
		// mark.
		const std::vector<std::uint8_t> smallLengths = ChdCodeLengths(smallCounts, 6);
		const std::vector<std::uint32_t> smallCodes = ChdCanonicalCodes(smallLengths);

		ChdBitWriter bits;
		// The small code: symbol 0's length, then start - 1 (symbols below start have none),
		// then 3-bit lengths with 7 ending the list.
		bits.Write(smallLengths[0], 3);
		std::size_t first = 1;
		while (first < 24 && smallLengths[first] == 0)
			first++;
		// Capped at 8 since start - 1 has to fit in 3 bits. Zero lengths from there to the first
		// used symbol are written out one by one.
		const std::size_t start = std::min<std::size_t>(first, 8);
		bits.Write(static_cast<std::uint32_t>(start - 1), 3);
		for (std::size_t symbol = start; symbol < 24; symbol++)
		{
			// The end mark is written only when all remaining lengths are 0; if symbol 23 is used,
			// the list simply runs to its full size.
			bool restZero = true;
			for (std::size_t rest = symbol; rest < 24; rest++)
				restZero = restZero && smallLengths[rest] == 0;
			if (restZero)
			{
				bits.Write(7, 3);
				break;
			}
			bits.Write(smallLengths[symbol], 3);
		}
		for (const Small& small : smalls)
		{
			if (small.symbol == 255)
				bits.Write(small.extra, 8);
			else
			{
				bits.Write(smallCodes[small.symbol], smallLengths[small.symbol]);
				if (small.extraBits != 0)
					bits.Write(small.extra, static_cast<unsigned>(small.extraBits));
			}
		}
		for (const std::uint8_t byte : bytes)
			bits.Write(codes[byte], lengths[byte]);
		return bits.Bytes();
	}

	// Encodes 16-bit stereo samples and returns the bare FLAC frames. The input is read as byte
	// pairs in the given order, with the channels interleaved.
	std::vector<std::uint8_t> ChdFlacEncode(std::span<const std::uint8_t> samples, bool bigEndian, std::uint32_t blockSize)
	{
		struct Sink
		{
			static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
				uint32_t sampleCount, uint32_t, void* context)
			{
				// Metadata comes with no samples: the reader makes up its own header.
				if (sampleCount != 0)
				{
					auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
					out.insert(out.end(), buffer, buffer + bytes);
				}
				return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
			}
		};
		std::vector<std::uint8_t> out;
		FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
		FLAC__stream_encoder_set_channels(encoder, 2);
		FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
		FLAC__stream_encoder_set_sample_rate(encoder, 44100);
		FLAC__stream_encoder_set_compression_level(encoder, 5);
		FLAC__stream_encoder_set_blocksize(encoder, blockSize);
		FLAC__stream_encoder_set_streamable_subset(encoder, false);
		EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, &Sink::Write, nullptr, nullptr, nullptr, &out),
			FLAC__STREAM_ENCODER_INIT_STATUS_OK);
		std::vector<FLAC__int32> interleaved(samples.size() / 2);
		for (std::size_t i = 0; i < interleaved.size(); i++)
		{
			const std::uint8_t a = samples[2 * i], b = samples[2 * i + 1];
			// The cast to 16 bits restores the sign before widening: FF FE read as big-endian is
			// 0xFFFE and becomes -2.
			interleaved[i] = static_cast<std::int16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
		}
		// The count is per channel, so it is half the number of interleaved values.
		EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), static_cast<uint32_t>(interleaved.size() / 2)));
		// Flushes the last block through Sink::Write into out, so it has to run before out is
		// returned.
		EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
		FLAC__stream_encoder_delete(encoder);
		return out;
	}

	std::vector<std::uint8_t> ChdCompressHunk(std::uint32_t tag, std::span<const std::uint8_t> hunk, const ChdCodecOptions& options)
	{
		if (tag == ChdTag("zlib"))
			return Deflate(hunk);
		if (tag == ChdTag("lzma"))
			return Lzma(hunk);
		if (tag == ChdTag("zstd"))
			return Zstd(hunk);
		if (tag == ChdTag("huff"))
			return ChdHuffEncode(hunk);
		if (tag == ChdTag("flac"))
		{
			// The first byte states the sample order: 'B' makes the encoder read big-endian, other
			// values little-endian.
			std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(options.flacByteOrder)};
			const std::vector<std::uint8_t> frames = ChdFlacEncode(hunk, options.flacByteOrder == 'B', FlacBlockSize(hunk.size(), 2048));
			out.insert(out.end(), frames.begin(), frames.end());
			return out;
		}
		if (tag == ChdTag("cdzl") || tag == ChdTag("cdlz") || tag == ChdTag("cdzs") || tag == ChdTag("cdfl"))
			return CdCompress(tag, hunk, options);
		// An unknown tag gives an empty payload without failing the test.
		return {};
	}

	void ChdImage::WriteTo(const std::string& path) const
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		// ASSERT_TRUE returns from this function only; the calling test goes on, with the failure
		// recorded.
		ASSERT_TRUE(out.good()) << "cannot write " << path;
	}

	// Appends a new compressed map to a finished image and points the header at it. The old map
	// stays in the file unreferenced, so earlier offsets remain valid. The widths, CRC and stream
	// are written as given, and only mapOffset and mapStream are updated in the image object.
	void ChdReplaceCompressedMap(ChdImage& image, std::span<const std::uint8_t> stream, std::uint64_t firstOffset,
		std::uint16_t crc, std::uint8_t lengthBits, std::uint8_t selfBits, std::uint8_t parentBits)
	{
		image.mapOffset = image.bytes.size();
		Put(image.bytes, stream.size(), 4);
		Put(image.bytes, firstOffset, 6);
		Put(image.bytes, crc, 2);
		image.bytes.push_back(lengthBits);
		image.bytes.push_back(selfBits);
		image.bytes.push_back(parentBits);
		image.bytes.push_back(0);
		image.bytes.insert(image.bytes.end(), stream.begin(), stream.end());
		PutAt(image.bytes, 40, image.mapOffset, 8);
		image.mapStream.assign(stream.begin(), stream.end());
	}

	ChdWriter::ChdWriter(std::uint32_t hunkBytes, std::uint32_t unitBytes)
		: m_hunkBytes(hunkBytes)
		, m_unitBytes(unitBytes)
		, m_codecs({ChdTag("zlib"), 0, 0, 0})
	{
	}

	ChdWriter& ChdWriter::Codecs(std::array<std::uint32_t, 4> tags)
	{
		m_codecs = tags;
		return *this;
	}

	ChdWriter& ChdWriter::Data(std::vector<std::uint8_t> data)
	{
		m_data = std::move(data);
		return *this;
	}

	ChdWriter& ChdWriter::LogicalBytes(std::uint64_t bytes)
	{
		m_logicalBytes = bytes;
		return *this;
	}

	ChdWriter& ChdWriter::AllHunks(ChdHunkPlan plan)
	{
		m_defaultPlan = plan;
		return *this;
	}

	// Plans are kept in call order and applied in that order by Build, so the last one for a hunk
	// wins.
	ChdWriter& ChdWriter::Hunk(std::uint32_t hunk, ChdHunkPlan plan)
	{
		m_plans.emplace_back(hunk, plan);
		return *this;
	}

	ChdWriter& ChdWriter::ParentSha1(const std::array<std::uint8_t, 20>& sha1)
	{
		m_parentSha1 = sha1;
		return *this;
	}

	ChdWriter& ChdWriter::Metadata(std::uint32_t tag, std::vector<std::uint8_t> data, std::uint8_t flags)
	{
		m_metadata.push_back({tag, flags, std::move(data)});
		return *this;
	}

	ChdWriter& ChdWriter::MetadataText(std::uint32_t tag, std::string_view text, std::uint8_t flags)
	{
		std::vector<std::uint8_t> data(text.begin(), text.end());
		// The terminating zero is part of the entry: it counts in its length and in its hash.
		data.push_back(0);
		return Metadata(tag, std::move(data), flags);
	}

	ChdWriter& ChdWriter::Runs(bool on)
	{
		m_runs = on;
		return *this;
	}

	ChdWriter& ChdWriter::ShortReferences(bool on)
	{
		m_shortReferences = on;
		return *this;
	}

	// Replaces all three choices at once; an empty one goes back to the computed width.
	ChdWriter& ChdWriter::Widths(std::optional<std::uint8_t> lengthBits, std::optional<std::uint8_t> selfBits,
		std::optional<std::uint8_t> parentBits)
	{
		m_lengthBits = lengthBits;
		m_selfBits = selfBits;
		m_parentBits = parentBits;
		return *this;
	}

	ChdWriter& ChdWriter::MapCodeLengths(std::array<std::uint8_t, 16> lengths)
	{
		m_mapCodeLengths = lengths;
		return *this;
	}

	ChdWriter& ChdWriter::MapBeforeHunks(bool on)
	{
		m_mapBeforeHunks = on;
		return *this;
	}

	// The value is XORed into the finished map CRC, so 0 keeps it correct and anything else makes
	// it wrong.
	ChdWriter& ChdWriter::MapCrcXor(std::uint16_t value)
	{
		m_mapCrcXor = value;
		return *this;
	}

	ChdWriter& ChdWriter::CodecOptions(const ChdCodecOptions& options)
	{
		m_codecOptions = options;
		return *this;
	}

	// Works in a fixed order: plans, records, map symbols, placement, hashes, header. Records must
	// exist before the map stream, which stores lengths and CRCs but not the file offset of each
	// hunk, so the map's size is known before anything is placed.
	ChdImage ChdWriter::Build() const
	{
		ChdImage image;
		const bool compressedMap = m_codecs[0] != 0;
		const std::uint64_t logical = m_logicalBytes.value_or(m_data.size());
		// Rounds up, so a partial last hunk counts: 10,000 bytes in hunks of 4,096 make 3.
		const std::uint32_t hunkCount = static_cast<std::uint32_t>((logical + m_hunkBytes - 1) / m_hunkBytes);
		const std::uint64_t unitsPerHunk = m_hunkBytes / m_unitBytes;

		std::vector<ChdHunkPlan> plans(hunkCount,
			m_defaultPlan.value_or(compressedMap ? ChdHunkPlan::Codec(0) : ChdHunkPlan::Stored()));
		for (const auto& [hunk, plan] : m_plans)
		{
			// Plans for hunks beyond the end are ignored.
			if (hunk < hunkCount)
				plans[hunk] = plan;
		}

		// Returns a full hunk, padded with zeros where the data ends early or does not reach at
		// all.
		auto hunkData = [&](std::uint32_t hunk) {
			std::vector<std::uint8_t> bytes(m_hunkBytes, 0);
			const std::uint64_t start = std::uint64_t{hunk} * m_hunkBytes;
			if (start < m_data.size())
			{
				const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_hunkBytes, m_data.size() - start));
				std::memcpy(bytes.data(), m_data.data() + start, take);
			}
			return bytes;
		};

		// Records per hunk, with the short forms of references chosen as the reader tracks them.
		std::vector<HunkRecord> records(hunkCount);
		// Both start at 0, so a first self reference to hunk 0 already counts as the same one, and
		// one to hunk 1 as the next.
		std::uint64_t lastSelf = 0;
		std::uint64_t lastParent = 0;
		for (std::uint32_t hunk = 0; hunk < hunkCount; hunk++)
		{
			const ChdHunkPlan& plan = plans[hunk];
			HunkRecord& record = records[hunk];
			switch (plan.kind)
			{
				case ChdHunkPlan::Kind::Codec:
				case ChdHunkPlan::Kind::Stored:
				case ChdHunkPlan::Kind::Raw:
				{
					const std::vector<std::uint8_t> data = hunkData(hunk);
					// Covers the uncompressed data even when the plan supplies its own payload. A
					// nonzero crcXor makes the stored CRC wrong on purpose.
					record.crc = static_cast<std::uint16_t>(ChdTestCrc16(data) ^ plan.crcXor);
					// With a plain map there is nowhere to record a codec, so codec and raw plans
					// are stored uncompressed there.
					if (plan.kind != ChdHunkPlan::Kind::Stored && compressedMap)
					{
						record.type = record.symbol = static_cast<std::uint8_t>(plan.slot);
						record.payload = plan.kind == ChdHunkPlan::Kind::Raw ?
											 plan.payload :
											 ChdCompressHunk(m_codecs[plan.slot], data, m_codecOptions);
						record.length = static_cast<std::uint32_t>(record.payload.size());
					}
					else
					{
						record.type = record.symbol = kTypeNone;
						record.payload = data;
						record.length = m_hunkBytes;
					}
					break;
				}
				case ChdHunkPlan::Kind::Self:
					record.type = record.symbol = kTypeSelf;
					record.offset = plan.ref;
					// References to 5, 6 and 6 are written as a full reference, then next, then
					// same.
					if (m_shortReferences && plan.ref == lastSelf)
						record.symbol = kTypeSelfSame;
					else if (m_shortReferences && plan.ref == lastSelf + 1)
						record.symbol = kTypeSelfNext;
					lastSelf = plan.ref;
					break;
				case ChdHunkPlan::Kind::Parent:
					record.type = record.symbol = kTypeParent;
					record.offset = plan.ref;
					// Parent references count units, not hunks. With 8 units per hunk, hunk 3
					// pointing at unit 24 refers to its own position, and this form is tried
					// first.
					if (m_shortReferences && plan.ref == hunk * unitsPerHunk)
						record.symbol = kTypeParentSelf;
					else if (m_shortReferences && plan.ref == lastParent)
						record.symbol = kTypeParentSame;
					else if (m_shortReferences && plan.ref == lastParent + unitsPerHunk)
						record.symbol = kTypeParentNext;
					// Updated for short forms as well, because the next reference is measured from
					// this one.
					lastParent = plan.ref;
					break;
			}
		}

		// Header first; map, metadata and hunks follow in the chosen order.
		image.bytes.resize(kHeaderBytes, 0);
		std::vector<std::uint8_t> mapBytes;
		// Writes each entry as tag, flags, 3-byte length, 8-byte link and data. The link starts as
		// 0 and is patched once the following entry's position is known, so the last entry keeps 0
		// and ends the chain.
		auto placeMetadata = [&] {
			for (std::size_t i = 0; i < m_metadata.size(); i++)
			{
				const std::uint64_t at = image.bytes.size();
				image.metadataOffsets.push_back(at);
				const MetadataEntry& entry = m_metadata[i];
				Put(image.bytes, entry.tag, 4);
				image.bytes.push_back(entry.flags);
				Put(image.bytes, entry.data.size(), 3);
				Put(image.bytes, 0, 8);
				image.bytes.insert(image.bytes.end(), entry.data.begin(), entry.data.end());
				if (i > 0)
					PutAt(image.bytes, static_cast<std::size_t>(image.metadataOffsets[i - 1] + 8), at, 8);
			}
		};
		image.hunkOffsets.assign(hunkCount, 0);

		if (compressedMap)
		{
			// The type stream, with runs of the reader's last type.
			std::vector<std::uint8_t> symbols;
			// Starts at 0, so an image that opens with at least three slot 0 hunks can begin with
			// a run symbol.
			std::uint8_t lastType = 0;
			for (std::uint32_t hunk = 0; hunk < hunkCount;)
			{
				const std::uint8_t symbol = records[hunk].symbol;
				std::uint32_t run = 1;
				while (hunk + run < hunkCount && records[hunk + run].symbol == symbol && run < kRunLargeMax)
					run++;
				// A run repeats the last type written, so a new type is written once first: ten
				// stored hunks become 4, then 7 and 6, for one hunk plus a run of nine.
				if (m_runs && symbol == lastType && run >= kRunMin)
				{
					if (run > kRunSmallMax)
					{
						// The count above 19 is split into two 4-bit symbols: a run of 100 leaves
						// 81, written as 5 and 1, and the longest run of 274 leaves 255, written
						// as 15 and 15.
						const std::uint32_t extra = run - (kRunSmallMax + 1);
						symbols.insert(symbols.end(), {kTypeRunLarge, static_cast<std::uint8_t>(extra >> 4),
														  static_cast<std::uint8_t>(extra & 15)});
					}
					else
					{
						symbols.insert(symbols.end(), {kTypeRunSmall, static_cast<std::uint8_t>(run - kRunMin)});
					}
					image.runs.push_back(run);
					hunk += run;
					continue;
				}
				symbols.push_back(symbol);
				lastType = symbol;
				hunk++;
			}

			std::array<std::uint32_t, 16> counts = {};
			// Run counts go through the same 16-symbol code as the types, so they are counted with
			// them.
			for (const std::uint8_t symbol : symbols)
				counts[symbol]++;
			image.typeCounts = counts;
			std::vector<std::uint8_t> lengths = m_mapCodeLengths ?
													std::vector<std::uint8_t>(m_mapCodeLengths->begin(), m_mapCodeLengths->end()) :
													ChdCodeLengths(counts, kTypeMaxBits);
			const std::vector<std::uint32_t> codes = ChdCanonicalCodes(lengths);

			// Widths: the smallest that hold every value written, unless chosen.
			std::uint64_t maxLength = 0, maxSelf = 0, maxParent = 0;
			// Looks at symbols rather than types, since short references write no offset and must
			// not widen the field.
			for (const HunkRecord& record : records)
			{
				if (record.symbol < kTypeNone)
					maxLength = std::max<std::uint64_t>(maxLength, record.length);
				else if (record.symbol == kTypeSelf)
					maxSelf = std::max(maxSelf, record.offset);
				else if (record.symbol == kTypeParent)
					maxParent = std::max(maxParent, record.offset);
			}
			image.lengthBits = m_lengthBits.value_or(static_cast<std::uint8_t>(BitsFor(maxLength)));
			image.selfBits = m_selfBits.value_or(static_cast<std::uint8_t>(BitsFor(maxSelf)));
			image.parentBits = m_parentBits.value_or(static_cast<std::uint8_t>(BitsFor(maxParent)));

			ChdBitWriter bits;
			// The code's lengths: 1 escapes, so length 1 is written twice and runs of three or more
			// as 1, length, count - 3.
			for (std::size_t symbol = 0; symbol < lengths.size();)
			{
				// The repeat count has 4 bits and starts at 3, so one group covers at most 18.
				std::size_t run = 1;
				while (symbol + run < lengths.size() && lengths[symbol + run] == lengths[symbol] && run < 18)
					run++;
				if (lengths[symbol] == 1)
				{
					bits.Write(1, 4);
					bits.Write(1, 4);
					symbol++;
				}
				else if (run >= 3)
				{
					// Eleven zero lengths are written as 1, 0, 8.
					bits.Write(1, 4);
					bits.Write(lengths[symbol], 4);
					bits.Write(static_cast<std::uint32_t>(run - 3), 4);
					symbol += run;
				}
				else
				{
					bits.Write(lengths[symbol], 4);
					symbol++;
				}
			}
			for (const std::uint8_t symbol : symbols)
				bits.Write(codes[symbol], lengths[symbol]);
			// The fields of all hunks follow the complete type stream, in hunk order. A stored
			// hunk needs only its CRC because its length is the hunk size, and short references
			// write nothing.
			for (const HunkRecord& record : records)
			{
				if (record.symbol < kTypeNone)
				{
					bits.Write(record.length, image.lengthBits);
					bits.Write(record.crc, kCrcBits);
				}
				else if (record.symbol == kTypeNone)
					bits.Write(record.crc, kCrcBits);
				else if (record.symbol == kTypeSelf)
					bits.Write(static_cast<std::uint32_t>(record.offset), image.selfBits);
				else if (record.symbol == kTypeParent)
					bits.Write(static_cast<std::uint32_t>(record.offset), image.parentBits);
			}
			image.mapStream = bits.Bytes();

			// Payloads lie back to back in hunk order. The map holds one first offset and the
			// lengths, so a gap or another order would break the offsets derived from them.
			auto placeHunks = [&] {
				for (std::uint32_t hunk = 0; hunk < hunkCount; hunk++)
				{
					HunkRecord& record = records[hunk];
					if (record.type > kTypeNone)
						continue;
					record.offset = image.bytes.size();
					image.hunkOffsets[hunk] = record.offset;
					image.bytes.insert(image.bytes.end(), record.payload.begin(), record.payload.end());
				}
			};
			const std::uint64_t mapSize = kMapHeadBytes + image.mapStream.size();
			if (m_mapBeforeHunks)
			{
				image.mapOffset = image.bytes.size();
				// Reserves the map's space with zeros; its head needs the first offset and a CRC
				// over all offsets, which exist only after placeHunks.
				image.bytes.resize(image.bytes.size() + mapSize, 0);
				placeMetadata();
				placeHunks();
			}
			else
			{
				placeMetadata();
				placeHunks();
				image.mapOffset = image.bytes.size();
				image.bytes.resize(image.bytes.size() + mapSize, 0);
			}

			// The map CRC covers each hunk as the reader unfolds it.
			std::vector<std::uint8_t> crcRecords;
			// Each hunk adds 12 bytes: type 1, length 3, offset 6 and CRC 2. Using type instead of
			// symbol gives the same CRC whether or not runs and short references are on.
			for (const HunkRecord& record : records)
			{
				crcRecords.push_back(record.type);
				Put(crcRecords, record.type <= kTypeNone ? record.length : 0, 3);
				Put(crcRecords, record.offset, 6);
				Put(crcRecords, record.type <= kTypeNone ? record.crc : 0, 2);
			}
			const std::uint16_t mapCrc = static_cast<std::uint16_t>(ChdTestCrc16(crcRecords) ^ m_mapCrcXor);
			// Stays 0 when all hunks are references and nothing is stored in the file.
			std::uint64_t firstOffset = 0;
			for (const HunkRecord& record : records)
			{
				if (record.type <= kTypeNone)
				{
					firstOffset = record.offset;
					break;
				}
			}
			const std::size_t at = static_cast<std::size_t>(image.mapOffset);
			PutAt(image.bytes, at, image.mapStream.size(), 4);
			PutAt(image.bytes, at + 4, firstOffset, 6);
			PutAt(image.bytes, at + 10, mapCrc, 2);
			image.bytes[at + 12] = image.lengthBits;
			image.bytes[at + 13] = image.selfBits;
			image.bytes[at + 14] = image.parentBits;
			std::copy(image.mapStream.begin(), image.mapStream.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(at + kMapHeadBytes));
		}
		else
		{
			// A plain map: a u32 per hunk, the hunk's offset in hunks; 0 for the parent's hunk.
			placeMetadata();
			auto placeHunks = [&] {
				std::vector<std::uint64_t> entries(hunkCount, 0);
				for (std::uint32_t hunk = 0; hunk < hunkCount; hunk++)
				{
					HunkRecord& record = records[hunk];
					if (record.type == kTypeSelf)
					{
						// Copies the entry of an earlier hunk, which is already resolved, so
						// chains of references work. A reference to itself or a later hunk gets 0.
						entries[hunk] = record.offset < hunk ? entries[record.offset] : 0;
						continue;
					}
					if (record.type == kTypeParent)
						continue;
					// Entries count whole hunks, so each payload must start at a multiple of the
					// hunk size. After a 124-byte header, 4,096-byte hunks start at 4,096 with
					// entry 1; the header keeps a stored hunk from getting 0.
					image.bytes.resize((image.bytes.size() + m_hunkBytes - 1) / m_hunkBytes * m_hunkBytes, 0);
					image.hunkOffsets[hunk] = image.bytes.size();
					entries[hunk] = image.bytes.size() / m_hunkBytes;
					image.bytes.insert(image.bytes.end(), record.payload.begin(), record.payload.end());
				}
				return entries;
			};
			if (m_mapBeforeHunks)
			{
				image.mapOffset = image.bytes.size();
				// Reserved before the hunks are placed, so their offsets already include the map.
				image.bytes.resize(image.bytes.size() + std::size_t{hunkCount} * 4, 0);
				const std::vector<std::uint64_t> entries = placeHunks();
				for (std::uint32_t hunk = 0; hunk < hunkCount; hunk++)
					PutAt(image.bytes, static_cast<std::size_t>(image.mapOffset + hunk * 4), entries[hunk], 4);
			}
			else
			{
				const std::vector<std::uint64_t> entries = placeHunks();
				image.mapOffset = image.bytes.size();
				for (const std::uint64_t entry : entries)
					Put(image.bytes, entry, 4);
			}
		}

		// SHA-1s: of the logical data, and of that with the checksummed metadata, sorted.
		std::vector<std::uint8_t> logicalData(m_data.begin(), m_data.end());
		// Pads with zeros or cuts to the logical size, so padding in the last hunk is not hashed.
		logicalData.resize(static_cast<std::size_t>(logical), 0);
		image.rawSha1 = Sha1(logicalData);
		std::vector<std::array<std::uint8_t, 24>> hashes;
		for (const MetadataEntry& entry : m_metadata)
		{
			// Only entries with flag bit 0 set go into the overall hash.
			if ((entry.flags & 1) == 0)
				continue;
			// Holds the 4 tag bytes, highest first, and the 20-byte SHA-1 of the data. Sorting
			// these makes the overall hash independent of the order in which metadata was added.
			std::array<std::uint8_t, 24> hash;
			for (unsigned i = 0; i < 4; i++)
				hash[i] = static_cast<std::uint8_t>(entry.tag >> (24 - 8 * i));
			const auto digest = Sha1(entry.data);
			std::copy(digest.begin(), digest.end(), hash.begin() + 4);
			hashes.push_back(hash);
		}
		std::sort(hashes.begin(), hashes.end());
		std::vector<std::uint8_t> overall(image.rawSha1.begin(), image.rawSha1.end());
		for (const auto& hash : hashes)
			overall.insert(overall.end(), hash.begin(), hash.end());
		image.sha1 = Sha1(overall);

		// The header's space was reserved at the start, so filling it now moves nothing. The 8
		// bytes leave out the terminating zero.
		std::memcpy(image.bytes.data(), "MComprHD", 8);
		PutAt(image.bytes, 8, kHeaderBytes, 4);
		PutAt(image.bytes, 12, 5, 4);
		for (unsigned slot = 0; slot < 4; slot++)
			PutAt(image.bytes, 16 + 4 * slot, m_codecs[slot], 4);
		PutAt(image.bytes, 32, logical, 8);
		PutAt(image.bytes, 40, image.mapOffset, 8);
		// Points at the first metadata entry, from which the links lead on; 0 means there is none.
		PutAt(image.bytes, 48, image.metadataOffsets.empty() ? 0 : image.metadataOffsets[0], 8);
		PutAt(image.bytes, 56, m_hunkBytes, 4);
		PutAt(image.bytes, 60, m_unitBytes, 4);
		std::copy(image.rawSha1.begin(), image.rawSha1.end(), image.bytes.begin() + 64);
		std::copy(image.sha1.begin(), image.sha1.end(), image.bytes.begin() + 84);
		std::copy(m_parentSha1.begin(), m_parentSha1.end(), image.bytes.begin() + 104);
		return image;
	}
} // namespace kvex::test
