// Intra pictures from a real MPEG encoder, decoded slice by slice through the IPU's macroblock
// codes and block decoder into RAW8, against the encoder package's own decoder of the same file.
// The IPU's inverse DCT differs by design, so samples may differ by a few levels; a wrong table
// entry derails a whole slice.

#include "IpuReference.h"
#include "IpuRig.h"
#include "IpuTestStream.h"
#include "ProcessRun.h"
#include "TempDir.h"

#include "core/GS/HostCpuFeatures.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	namespace Ref = kvex::test::IpuReference;

	// A 96 by 64 picture is 6 by 4 macroblocks. Both sides must stay multiples of 16, because the
	// copies out of the decoder write whole macroblocks.
	constexpr int WIDTH = 96;
	constexpr int HEIGHT = 64;
	constexpr int MB_WIDTH = WIDTH / 16;
	constexpr int MB_HEIGHT = HEIGHT / 16;
	constexpr int TOLERANCE = 3;

	// ISO/IEC 13818-2's default intra matrix, in zigzag scan order.
	constexpr std::uint8_t DEFAULT_INTRA_ZIGZAG[64] = {
		8, 16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
		27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
		29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
		35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

	// A file that can't be opened gives an empty vector, not an error. The callers notice later:
	// an empty stream has no slices, and an empty decoded picture fails the size comparison.
	std::vector<std::uint8_t> ReadBytes(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
	}

	// A picture with smooth areas, edges and noise, so that every code length and escapes occur.
	std::vector<std::uint8_t> MakePicture()
	{
		// The fixed seed makes the picture the same on each run, so a failing sample can be
		// reproduced.
		std::mt19937 random(2026);
		// Planar 4:2:0: 6144 luma bytes, then 1536 bytes for each of the two chroma planes, 9216
		// in all.
		std::vector<std::uint8_t> yuv(WIDTH * HEIGHT * 3 / 2);
		for (int y = 0; y < HEIGHT; y++)
			for (int x = 0; x < WIDTH; x++)
			{
				// A ramp from 0 at the left edge to 252 at column 95. The cells inverted below are
				// 8 by 8, so their edges fall on block boundaries.
				int v = (x * 255) / WIDTH;
				if ((x / 8 + y / 8) % 3 == 0)
					v = 255 - v;
				// Noise replaces the ramp from column 49 on; column 48 still belongs to the ramp.
				if (x > WIDTH / 2)
					v = static_cast<int>(random() % 256);
				// Cells of 4 by 4 samples put hard edges inside each 8 by 8 block. This corner
				// ends at column 29, so it never meets the noise.
				if (y > 40 && x < 30)
					v = ((x ^ y) & 4) ? 16 : 235;
				yuv[y * WIDTH + x] = static_cast<std::uint8_t>(v);
			}
		std::uint8_t* chroma = yuv.data() + WIDTH * HEIGHT;
		// One loop fills both chroma planes. A chroma row has 48 samples, so i % 48 is the column
		// and the ramp runs from 104 to 151, with a random sample at each seventh index.
		for (int i = 0; i < WIDTH * HEIGHT / 2; i++)
			chroma[i] = static_cast<std::uint8_t>(i % 7 == 0 ? random() % 256 : 128 + (i % 48) - 24);
		return yuv;
	}

	// What the stream's headers say about the picture, with defaults for a stream that has no
	// extensions. The matrix has no initial value and must be filled before a slice uses it.
	struct PictureFields
	{
		bool mpeg1 = true;
		std::uint8_t intraZigzag[64];
		int intraDcPrecision = 0;
		int framePredFrameDct = 1;
		int qScaleType = 0;
		int intraVlcFormat = 0;
		int alternateScan = 0;
	};

	// Reads header fields most significant bit first. It keeps a reference, so the vector must
	// outlive it, and it does no bounds check. Slice data doesn't pass through here but through
	// the IPU's own bit reader.
	class BitReader
	{
	public:
		BitReader(const std::vector<std::uint8_t>& bytes, std::size_t offset) : m_bytes(bytes), m_bit(offset * 8) {}
		// Asking for more than 32 bits is fine when the result is thrown away: the older bits
		// shift out of the top while the position still moves by n. The sequence header skip below
		// relies on that.
		std::uint32_t Get(int n)
		{
			std::uint32_t v = 0;
			for (int i = 0; i < n; i++, m_bit++)
				v = (v << 1) | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
			return v;
		}

	private:
		const std::vector<std::uint8_t>& m_bytes;
		std::size_t m_bit;
	};

	// Where a slice's first macroblock_type starts, and what the intra decode command needs.
	struct SliceStart
	{
		std::uint64_t bit; // from the start of the stream
		// The 5-bit code as the slice header carries it, before any conversion, since the command
		// wants the code and not the scale.
		std::uint32_t quantiserScaleCode;
		PictureFields fields;
	};

	// Decodes every slice of the one intra picture in `stream` into planes; `trickle` feeds the
	// FIFO a quadword per suspension instead of keeping it full.
	bool DecodePicture(const std::vector<std::uint8_t>& stream, bool trickle, std::vector<std::uint8_t>& yuv, std::string& error,
		std::vector<SliceStart>* starts = nullptr)
	{
		// The fields live outside the scan, so what the sequence and picture headers set holds for
		// the slices that follow them.
		PictureFields fields;
		// These weights stand unless a sequence header brings its own matrix.
		std::memcpy(fields.intraZigzag, DEFAULT_INTRA_ZIGZAG, 64);
		yuv.assign(WIDTH * HEIGHT * 3 / 2, 0);
		int slices = 0;
		// The bound keeps stream[i + 4] readable, the byte after a start code, which the extension
		// tests look at. The scan also walks over slice payload, which is harmless because MPEG
		// coding keeps the start code prefix out of it.
		for (std::size_t i = 0; i + 4 < stream.size(); i++)
		{
			if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
				continue;
			const std::uint8_t code = stream[i + 3];
			BitReader header(stream, i + 4);
			if (code == 0xb3)
			{
				// Skips 62 bits: width, height, aspect ratio, frame rate, bit rate, marker, buffer
				// size and the constrained flag. The next bit says whether 64 matrix bytes follow.
				header.Get(12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
				if (header.Get(1))
					for (auto& w : fields.intraZigzag)
						w = static_cast<std::uint8_t>(header.Get(8));
			}
			else if (code == 0xb5 && (stream[i + 4] >> 4) == 1)
			{
				// Extension 1 is the sequence extension, which MPEG-1 doesn't have, so its
				// presence is what tells the two formats apart.
				fields.mpeg1 = false;
			}
			else if (code == 0xb5 && (stream[i + 4] >> 4) == 8)
			{
				// Extension 8 is the picture coding extension. The skipped bits are its own
				// identifier and the motion vector ranges, later the picture structure with the
				// field order flag, then the concealment flag.
				header.Get(4 + 16);
				fields.intraDcPrecision = static_cast<int>(header.Get(2));
				header.Get(2 + 1);
				fields.framePredFrameDct = static_cast<int>(header.Get(1));
				header.Get(1);
				fields.qScaleType = static_cast<int>(header.Get(1));
				fields.intraVlcFormat = static_cast<int>(header.Get(1));
				fields.alternateScan = static_cast<int>(header.Get(1));
			}
			else if (code >= 0x01 && code <= 0xaf)
			{
				// Counted for the check at the end, which expects one slice for each macroblock
				// row.
				slices++;
				// What the control register and the command give the decoder.
				IpuResetState();
				IpuDecoder& d = IpuDecoderState;
				d.mpeg1 = fields.mpeg1;
				d.intraDcPrecision = fields.intraDcPrecision;
				d.frameOnlyDct = fields.framePredFrameDct;
				d.quantiserScaleType = fields.qScaleType;
				d.intraVlcFormat = fields.intraVlcFormat;
				d.alternateScan = static_cast<std::uint8_t>(fields.alternateScan);
				// Type 1 selects the intra picture's macroblock type codes.
				d.pictureCodingType = 1;
				// The matrix is indexed by scan position: a stream for alternate scan carries it
				// reordered so that byte i weights the i-th coefficient of that scan.
				for (int s = 0; s < 64; s++)
				{
					// Finds which coefficient position s addresses, then where the zigzag scan
					// reaches that coefficient, because the weights are held in zigzag order. With
					// the zigzag scan this is a plain copy. In the standard's alternate scan,
					// position 1 is raster 8, which zigzag reaches at position 2, so
					// intraMatrix[1] takes intraZigzag[2].
					const int raster = (fields.alternateScan ? IpuAlternateScan : IpuZigzagScan)[s];
					int zigzag = 0;
					while (IpuZigzagScan[zigzag] != raster)
						zigzag++;
					d.intraMatrix[s] = fields.intraZigzag[zigzag];
				}
				IpuTestStream feed(stream, i + 4);
				if (!trickle)
					feed.TopUp();
				// In full mode the FIFO is topped up before each request; in trickle mode Ensure
				// alone brings in input, so decoding runs close to the end of what is buffered.
				const auto ensure = [&](std::uint32_t bits) {
					if (!trickle)
						feed.TopUp();
					return feed.Ensure(bits);
				};
				// The comma expression stores the message and returns false; the other error exits
				// work the same way.
				if (!ensure(32))
					return error = "slice header", false;
				const std::uint32_t slice_scale_code = IpuBits::GetBits(5);
				d.quantiserScale = IpuCodes::QuantiserScale(slice_scale_code, d.quantiserScaleType != 0);
				bool first = true;
				// Each 1 bit announces 8 more bits of slice header. The loop's last read consumes
				// the 0 that ends them, leaving the position at the first address increment.
				while (IpuBits::GetBits(1))
				{
					ensure(32);
					IpuBits::GetBits(8);
				}
				// DC prediction starts afresh in each slice and then runs on from macroblock to
				// macroblock, so this belongs outside the loop below.
				IpuBlocks::ResetDcPredictors();
				// One before the row's first macroblock, as increments count from 1. Slice code 3
				// gives 2 * 6 - 1 = 11, and an increment of 1 then lands on 12, the first of row
				// 2.
				int address = (code - 1) * MB_WIDTH - 1;
				for (;;)
				{
					ensure(32);
					// Twenty-three zero bits can't begin a macroblock; they are the front of the
					// next start code's prefix, so the slice is over.
					if (IpuBits::PeekBits(23) == 0)
						break;
					// Address increment, with escapes and stuffing.
					int increment = 0;
					// An escape adds 33 and goes on, stuffing adds nothing and goes on, and an
					// ordinary code adds its value and ends the loop. An escape followed by 2
					// makes 35.
					for (;;)
					{
						ensure(32);
						const IpuCodes::AddressIncrement inc = IpuCodes::PeekMacroblockAddressIncrement();
						// Length 0 means that no code matched. The address reported is that of the
						// last macroblock decoded.
						if (inc.length == 0)
							return error = "address increment at " + std::to_string(address), false;
						IpuBits::Advance(inc.length);
						if (inc.value == IpuCodes::ADDRESS_ESCAPE)
							increment += 33;
						else if (inc.value != IpuCodes::ADDRESS_STUFFING)
						{
							increment += static_cast<int>(inc.value);
							break;
						}
					}
					address += increment;
					// Recorded after the address increment and before the type, because the intra
					// decode command begins at macroblock_type. The feed's position counts from
					// the quadword that holds byte i + 4, so that quadword's own offset is added:
					// for i + 4 = 37 it is 32 * 8 = 256 bits.
					if (first && starts)
						starts->push_back({((i + 4) & ~std::size_t{15}) * 8 + feed.BitPosition(), slice_scale_code, fields});
					first = false;
					// Keeps the copies below inside the planes.
					if (address >= MB_WIDTH * MB_HEIGHT)
						return error = "address past the picture", false;
					ensure(32);
					// With frameOnlyDct 0 this also consumes the dct_type bit and returns it among
					// the flags, so no separate read follows. A code that doesn't match gives 0,
					// which the intra test then rejects.
					const std::uint32_t type = IpuCodes::DecodeMacroblockType();
					if (!(type & MACROBLOCK_INTRA))
						return error = "macroblock type at " + std::to_string(address), false;
					// The new scale stays in the decoder state and so holds for the following
					// macroblocks too, until another one changes it.
					if (type & MACROBLOCK_QUANT)
						d.quantiserScale = IpuCodes::QuantiserScale(IpuBits::GetBits(5), d.quantiserScaleType != 0);
					// The upper half can hold the code's length, so the mask keeps just the flags.
					d.macroblockModes = static_cast<std::int32_t>(type & 0xffff);
					for (std::uint32_t block = 1; block <= 6; block++)
					{
						// Holds how far the block has got. It starts at zero for each block and
						// must survive the retries below, since a false result means that input
						// ran out midway and the same call resumes from it.
						IpuBlockPosition position = {};
						if (!trickle)
							feed.TopUp();
						while (!IpuBlocks::DecodeIntra(block, position))
						{
							// One quadword for each suspension. In trickle mode this makes blocks
							// stop and resume at quadword boundaries.
							if (!feed.PushOne())
								return error = "stream ran out", false;
						}
					}
					const int mx = address % MB_WIDTH, my = address / MB_WIDTH;
					// raw8 holds 256 luma bytes in rows of 16, then 64 bytes for each chroma
					// block. Address 8 is column 2 of row 1, so its luma goes to offset 16 * 96 +
					// 32 = 1568.
					for (int y = 0; y < 16; y++)
						std::memcpy(&yuv[(my * 16 + y) * WIDTH + mx * 16], &d.raw8[y * 16], 16);
					for (int plane = 0; plane < 2; plane++)
					{
						// The chroma planes start at 6144 and 7680 and have rows of 48 bytes.
						std::uint8_t* base = yuv.data() + WIDTH * HEIGHT + plane * (WIDTH * HEIGHT / 4);
						for (int y = 0; y < 8; y++)
							std::memcpy(&base[(my * 8 + y) * (WIDTH / 2) + mx * 8], &d.raw8[256 + plane * 64 + y * 8], 8);
					}
				}
			}
		}
		// A missed or surplus slice would otherwise show up just as wrong samples, or not at all.
		if (slices != MB_HEIGHT)
			return error = "slices: " + std::to_string(slices), false;
		return true;
	}

	// The name becomes part of the test's name, so GoogleTest limits it to letters, digits and
	// underscores. The options go between ffmpeg's input and output arguments, where they apply to
	// the output.
	struct Variant
	{
		const char* name;
		std::vector<std::string> options;
	};

	class IpuFfmpegOracle : public testing::TestWithParam<Variant>
	{
	};

	// ffmpeg encodes the picture and decodes its own result, and DecodePicture decodes the same
	// stream twice with different feeding. The two runs must agree exactly; the comparison with
	// ffmpeg allows TOLERANCE levels.
	TEST_P(IpuFfmpegOracle, SlicesDecodeLikeTheEncodersOwnDecoder)
	{
		if (RunProcess({"ffmpeg", "-hide_banner", "-version"}).ExitedWith(0) == false)
			GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
		TempDir dir;
		const std::string raw = dir.file("in.yuv"), coded = dir.file("out.m2v"), decoded = dir.file("dec.yuv");
		const std::vector<std::uint8_t> picture = MakePicture();
		WriteFile(raw, std::string(picture.begin(), picture.end()));
		// One frame with a group length of 1 gives the single intra picture that DecodePicture
		// expects.
		std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
			"yuv420p", "-s", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-i", raw, "-frames:v", "1", "-g", "1"};
		encode.insert(encode.end(), GetParam().options.begin(), GetParam().options.end());
		// The rawvideo format writes the bare elementary stream without a container, so the start
		// code scan sees video data alone. The decoding run has to name its input format for the
		// same reason.
		encode.insert(encode.end(), {"-f", "rawvideo", coded});
		const ProcessRun encoded = RunProcess(encode);
		ASSERT_TRUE(encoded.ExitedWith(0)) << encoded.output;
		const ProcessRun oracle = RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
			"mpegvideo", "-i", coded, "-f", "rawvideo", "-pix_fmt",
			"yuv420p", decoded});
		ASSERT_TRUE(oracle.ExitedWith(0)) << oracle.output;
		const std::vector<std::uint8_t> stream = ReadBytes(coded);
		const std::vector<std::uint8_t> want = ReadBytes(decoded);
		// The comparison below indexes the decoded planes by this size, so it has to hold first.
		ASSERT_EQ(want.size(), picture.size());

		std::vector<std::uint8_t> whole, trickled;
		std::string error;
		ASSERT_TRUE(DecodePicture(stream, false, whole, error)) << error;
		ASSERT_TRUE(DecodePicture(stream, true, trickled, error)) << error;
		EXPECT_EQ(whole, trickled) << "a quadword at a time decodes differently";
		int worst = 0, at = 0;
		// The strict comparison leaves `at` on the first sample that shows the worst difference.
		// An index of 6144 or more lies in the chroma planes.
		for (std::size_t i = 0; i < want.size(); i++)
		{
			const int diff = std::abs(static_cast<int>(whole[i]) - static_cast<int>(want[i]));
			if (diff > worst)
				worst = diff, at = static_cast<int>(i);
		}
		EXPECT_LE(worst, TOLERANCE) << "at sample " << at << " (plane offset; luma below " << WIDTH * HEIGHT << ")";
	}

	INSTANTIATE_TEST_SUITE_P(Variants, IpuFfmpegOracle,
		testing::Values(Variant{"mpeg2", {"-c:v", "mpeg2video", "-q:v", "4"}},
			Variant{"mpeg2_intra_vlc", {"-c:v", "mpeg2video", "-q:v", "4", "-intra_vlc", "1"}},
			Variant{"mpeg2_alternate", {"-c:v", "mpeg2video", "-q:v", "4", "-alternate_scan", "1"}},
			Variant{"mpeg2_nonlinear", {"-c:v", "mpeg2video", "-q:v", "6", "-qmax", "28", "-non_linear_quant", "1"}},
			Variant{"mpeg2_dc9", {"-c:v", "mpeg2video", "-q:v", "4", "-dc", "9"}},
			Variant{"mpeg2_dc10", {"-c:v", "mpeg2video", "-q:v", "3", "-dc", "10", "-intra_vlc", "1"}},
			Variant{"mpeg2_low_q", {"-c:v", "mpeg2video", "-qmin", "1", "-q:v", "1"}},
			Variant{"mpeg2_high_q", {"-c:v", "mpeg2video", "-q:v", "31"}},
			Variant{"mpeg2_field_dct", {"-c:v", "mpeg2video", "-q:v", "3", "-flags", "+ildct"}},
			Variant{"mpeg2_adaptive_q", {"-c:v", "mpeg2video", "-b:v", "300k", "-alternate_scan", "1", "-intra_vlc", "1"}},
			Variant{"mpeg1", {"-c:v", "mpeg1video", "-q:v", "4"}},
			Variant{"mpeg1_low_q", {"-c:v", "mpeg1video", "-qmin", "1", "-q:v", "1"}}),
		[](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

	// The intra decode command over each slice of an ffmpeg picture, fed by IPU1 from memory and
	// drained by IPU0 into memory, against the scalar conversions of the RAW8 that the block path
	// above decoded (and ffmpeg's decode confirmed), on every ISA level and output format.
	// Linear and non-linear quantiser scales: the command's scale code is converted before the
	// first macroblock, which carries no scale of its own at a constant quality.
	class IpuIntraDecode : public testing::TestWithParam<Variant>
	{
	};

	// DecodePicture supplies both the expected samples and the bit where each slice's command
	// starts. Each slice then runs as one command on a freshly reset machine, with the DMA
	// channels carrying input and output.
	TEST_P(IpuIntraDecode, SlicesThroughBothChannelsEqualTheReferencePipeline)
	{
		if (!RunProcess({"ffmpeg", "-hide_banner", "-version"}).ExitedWith(0))
			GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
		// The reservation outlives the test, so it is made just once for the process.
		if (!EEmem)
		{
			ASSERT_TRUE(ReserveEmulatorMemory());
		}
		TempDir dir;
		const std::string raw = dir.file("in.yuv"), coded = dir.file("out.m2v");
		const std::vector<std::uint8_t> picture = MakePicture();
		WriteFile(raw, std::string(picture.begin(), picture.end()));
		std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
			"yuv420p", "-s", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-i", raw, "-frames:v", "1", "-g", "1"};
		encode.insert(encode.end(), GetParam().options.begin(), GetParam().options.end());
		encode.insert(encode.end(), {"-f", "rawvideo", coded});
		const ProcessRun encoded = RunProcess(encode);
		ASSERT_TRUE(encoded.ExitedWith(0)) << encoded.output;
		const std::vector<std::uint8_t> stream = ReadBytes(coded);
		std::vector<std::uint8_t> yuv;
		std::vector<SliceStart> starts;
		std::string error;
		ASSERT_TRUE(DecodePicture(stream, false, yuv, error, &starts)) << error;
		// The loop below takes a slice by its row number, which needs exactly one entry for each
		// row.
		ASSERT_EQ(starts.size(), static_cast<std::size_t>(MB_HEIGHT));

		constexpr std::uint32_t SOURCE = 0x100000, TARGET = 0x200000;
		// A sequence end code closes the last slice when the file has none.
		std::vector<std::uint8_t> fed = stream;
		// The command is expected to find a start code after the slice. The file's last four bytes
		// already form one if they begin with 0, 0, 1.
		if (fed.size() < 4 || fed[fed.size() - 4] != 0 || fed[fed.size() - 3] != 0 || fed[fed.size() - 2] != 1)
			fed.insert(fed.end(), {0, 0, 1, 0xb7});
		// Rounds up to whole quadwords and adds two more, which read as zeros from the cleared
		// memory. A stream of 1000 bytes gives 63 + 2 = 65.
		const std::uint32_t stream_quadwords = static_cast<std::uint32_t>((fed.size() + 15) / 16 + 2);

		// Level 0 runs on any host, and the higher ones join when the host has them. The first
		// entry also serves as the baseline for the comparison at the end.
		std::vector<std::uint32_t> levels = {0};
		const auto host = static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa);
		for (std::uint32_t level = 1; level <= 2; level++)
			if (host >= level)
				levels.push_back(level);

		IpuRig rig;
		struct Format
		{
			bool rgb16;
			bool dither;
		};
		std::vector<std::uint8_t> first_level_output;
		for (const std::uint32_t level : levels)
		{
			std::vector<std::uint8_t> level_output;
			for (const Format format : {Format{false, false}, Format{true, false}, Format{true, true}})
			{
				for (int row = 0; row < MB_HEIGHT; row++)
				{
					SCOPED_TRACE(testing::Message() << "level " << level << " rgb16 " << format.rgb16 << " dither " << format.dither << " slice " << row);
					const SliceStart& start = starts[static_cast<std::size_t>(row)];
					// The rig's reset clears guest memory.
					rig.Reset();
					// Has to come after the reset, which would wipe the copy.
					std::memcpy(EEmem + SOURCE, fed.data(), fed.size());
					IpuSelectIsa(level);
					const PictureFields& f = start.fields;
					IpuWriteRegister32(IPU_CTRL, (static_cast<std::uint32_t>(f.intraDcPrecision) << IPU_CTRL_IDP_SHIFT) |
													 (f.alternateScan ? IPU_CTRL_AS : 0) | (f.intraVlcFormat ? IPU_CTRL_IVF : 0) |
													 (f.qScaleType ? IPU_CTRL_QST : 0) | (1u << IPU_CTRL_PCT_SHIFT));
					// The matrix goes straight into the decoder state, in the same scan order as
					// in DecodePicture, so no matrix command has to run first. It follows the
					// reset, which would otherwise undo it.
					for (int i = 0; i < 64; i++)
					{
						const int raster = (f.alternateScan ? IpuAlternateScan : IpuZigzagScan)[i];
						int zigzag = 0;
						while (IpuZigzagScan[zigzag] != raster)
							zigzag++;
						IpuDecoderState.intraMatrix[i] = f.intraZigzag[zigzag];
					}
					// Splits the start into a quadword for the DMA address and a bit pointer for
					// command 0. Bit 1000 is quadword 7, bit 104. Command 0 also empties the input
					// FIFO, so it must precede the start of IPU1.
					const std::uint32_t quadword = static_cast<std::uint32_t>(start.bit / 128);
					IpuWriteRegister32(IPU_CMD, static_cast<std::uint32_t>(start.bit % 128));
					// Quadwords for 256 pixels: 32 at two bytes each, 64 at four.
					const std::uint32_t per_macroblock = format.rgb16 ? 32 : 64;
					// The filler marks memory that the transfer should overwrite, so missing
					// output isn't mistaken for black pixels.
					std::memset(EEmem + TARGET, 0xcd, per_macroblock * 16 * MB_WIDTH);
					rig.StartIpu0(TARGET, per_macroblock * MB_WIDTH);
					rig.StartIpu1Normal(SOURCE + 16 * quadword, stream_quadwords - quadword);
					// Bit 24 is the inverse of frame_pred_frame_dct: set, it tells the decoder
					// that macroblocks carry a dct_type bit. Bit 26 asks for dithering and bit 27
					// for 16-bit output.
					IpuWriteRegister32(IPU_CMD, 0x10000000u | (start.quantiserScaleCode << 16) | (f.framePredFrameDct ? 0 : 1u << 24) |
													(format.dither ? 1u << 26 : 0) | (format.rgb16 ? 1u << 27 : 0));
					if (level == levels.front() && format.dither)
					{
						// Saved and loaded at every event: the sections hold all the decode needs.
						while (rig.RunEvents(1) == 1)
						{
							std::vector<std::uint8_t> saved;
							memSavingState save(saved);
							ASSERT_TRUE(FreezeIpuState(save));
							ASSERT_TRUE(FreezeIpuDma(save));
							std::memset(&IpuDecoderState, 0x5a, sizeof(IpuDecoderState));
							std::memset(&IpuCommand, 0x5a, sizeof(IpuCommand));
							std::memset(&IpuBitstream, 0x5a, sizeof(IpuBitstream));
							memLoadingState load(saved);
							ASSERT_TRUE(FreezeIpuState(load));
							ASSERT_TRUE(FreezeIpuDma(load));
						}
					}
					// The count is a ceiling that keeps a decode which never settles from hanging
					// the test. After the save and load loop there is nothing left to run.
					rig.RunEvents(100000);
					ASSERT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u)
						<< "the slice did not complete: stage " << IpuCommand.position[0] << " step " << IpuCommand.position[1] << " block "
						<< IpuCommand.position[2] << " output wait " << IpuWait.outputWait << " input wait " << IpuWait.inputWait << " IPU0 QWC "
						<< EEHwRead32(DMA_IPU0_BASE + DMA_QWC) << " output FIFO " << IpuOutputFifoCount();
					EXPECT_NE(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_SCD, 0u) << "the next start code";
					// The top register shows the next 32 bits. A start code is 0, 0, 1 and a code
					// byte, so dropping the low byte leaves 1.
					EXPECT_EQ(IpuRegisterLow(IPU_TOP) >> 8, 1u);
					// The output comes macroblock by macroblock, each with its 256 pixels in
					// sequence, and not as picture lines. Hence the separate indexing of `out` and
					// of the planes.
					for (int mx = 0; mx < MB_WIDTH; mx++)
					{
						for (int p = 0; p < 256; p++)
						{
							const int y = p / 16, x = p % 16;
							const int py = row * 16 + y, px = mx * 16 + x;
							const std::uint8_t* cb = yuv.data() + WIDTH * HEIGHT;
							const std::uint8_t* cr = cb + WIDTH * HEIGHT / 4;
							// Each chroma sample serves a square of 2 by 2 pixels without
							// interpolation, so both coordinates are halved.
							const std::uint32_t rgba = Ref::YuvToRgba(yuv[py * WIDTH + px], cb[(py / 2) * (WIDTH / 2) + px / 2], cr[(py / 2) * (WIDTH / 2) + px / 2]);
							const std::uint8_t* out = EEmem + TARGET + mx * per_macroblock * 16;
							if (format.rgb16)
							{
								std::uint16_t got;
								std::memcpy(&got, out + 2 * p, 2);
								// The dither offset depends on the position within the macroblock,
								// so y and x are passed and not the picture coordinates.
								ASSERT_EQ(got, Ref::ToRgb16(rgba, y, x, format.dither)) << "macroblock " << mx << " pixel " << p;
							}
							else
							{
								std::uint32_t got;
								std::memcpy(&got, out + 4 * p, 4);
								ASSERT_EQ(got, rgba) << "macroblock " << mx << " pixel " << p;
							}
						}
					}
					level_output.insert(level_output.end(), EEmem + TARGET, EEmem + TARGET + per_macroblock * 16 * MB_WIDTH);
				}
			}
			// The first level becomes the baseline and so compares equal to itself; the later
			// levels must match it byte for byte over all formats and rows.
			if (first_level_output.empty())
				first_level_output = level_output;
			EXPECT_EQ(level_output, first_level_output) << "level " << level;
		}
	}

	INSTANTIATE_TEST_SUITE_P(Scales, IpuIntraDecode,
		testing::Values(Variant{"linear", {"-c:v", "mpeg2video", "-q:v", "3", "-intra_vlc", "1", "-flags", "+ildct"}},
			Variant{"non_linear", {"-c:v", "mpeg2video", "-q:v", "9", "-qmax", "28", "-non_linear_quant", "1", "-alternate_scan", "1"}}),
		[](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });
} // namespace
