/*
 * Decodes headerless FLAC frames with libFLAC by presenting them as an ordinary FLAC stream.
 * Decode builds a header for the given block size, and the read callback serves that header
 * followed by the hunk's data. The write callback checks each decoded frame and packs its samples
 * into the output, while Decode steps the library frame by frame until the output is full. A
 * Callbacks object on Decode's stack carries the state between them, so the library must be
 * finished before Decode returns.
 */
#include "core/CDVD/images/chd/codecs/ChdFlacDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	constexpr std::uint32_t kSampleRate = 44100;
	constexpr std::uint32_t kChannels = 2;
	constexpr std::uint32_t kBitsPerSample = 16;
	constexpr std::size_t kBytesPerStereoSample = 4;

	// "fLaC", then one STREAMINFO block flagged last: block sizes, unknown frame sizes, the
	// format, an unknown sample count and no MD5.
	constexpr std::size_t kStreamInfoBytes = 34;
	// 42 bytes: the 4-byte marker, a 4-byte block header and the 34 bytes of STREAMINFO.
	constexpr std::size_t kHeaderBytes = 4 + 4 + kStreamInfoBytes;
	// The top bit marks the last metadata block; the low seven bits are the block type, 0 for
	// STREAMINFO.
	constexpr std::uint8_t kLastStreamInfoBlock = 0x80;

	std::array<std::uint8_t, kHeaderBytes> MakeHeader(std::uint32_t blockSize)
	{
		std::array<std::uint8_t, kHeaderBytes> header = {};
		std::memcpy(header.data(), "fLaC", 4);
		header[4] = kLastStreamInfoBlock;
		// The block length is a 24-bit big-endian number in bytes 5 to 7; 34 fits in the last of
		// them.
		header[7] = kStreamInfoBytes;
		std::uint8_t* info = &header[8];
		// Writes the minimum and the maximum block size, both the same, as big-endian 16-bit
		// numbers: 2048 gives 08 00 08 00.
		for (int i = 0; i < 2; i++)
		{
			info[0 + 2 * i] = static_cast<std::uint8_t>(blockSize >> 8);
			info[1 + 2 * i] = static_cast<std::uint8_t>(blockSize);
		}
		// 20 bits of sample rate, 3 of channels - 1, 5 of bits per sample - 1, 36 of samples.
		const std::uint64_t format = (std::uint64_t{kSampleRate} << 44) | (std::uint64_t{kChannels - 1} << 41) |
									 (std::uint64_t{kBitsPerSample - 1} << 36);
		// Stored big-endian, the eight bytes begin 0A C4 42 F0. The fields left at zero around
		// them mean "unknown" to a FLAC reader.
		for (int i = 0; i < 8; i++)
			info[10 + i] = static_cast<std::uint8_t>(format >> (56 - 8 * i));
		return header;
	}
} // namespace

// The state one Decode call shares with the decoder's callbacks.
struct ChdFlacDecoder::Callbacks
{
	std::array<std::uint8_t, kHeaderBytes> header;
	std::span<const std::uint8_t> data;
	std::uint64_t position = 0; // bytes handed to the decoder, header included
	std::span<std::uint8_t> output;
	std::size_t samplesWritten = 0;
	bool bigEndian = false;
	// Set by Write and Fail. libFLAC can report an error, look for the next frame and carry on, so
	// Decode has to test this flag itself.
	bool failed = false;

	// Joins header and data into one stream. One call may cross the border: the first pass copies
	// the rest of the header, the second the data. A short read is normal; only a read that yields
	// nothing reports the end.
	static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context)
	{
		Callbacks& self = *static_cast<Callbacks*>(context);
		std::size_t given = 0;
		while (given < *bytes)
		{
			const std::uint64_t total = kHeaderBytes + self.data.size();
			if (self.position >= total)
				break;
			const std::size_t at = static_cast<std::size_t>(self.position);
			const std::uint8_t* from = at < kHeaderBytes ? &self.header[at] : &self.data[at - kHeaderBytes];
			const std::size_t available = at < kHeaderBytes ? kHeaderBytes - at : static_cast<std::size_t>(total - at);
			const std::size_t take = std::min(available, *bytes - given);
			std::memcpy(buffer + given, from, take);
			given += take;
			self.position += take;
		}
		*bytes = given;
		return given == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
	}

	// Decode needs this to learn where the frames ended: libFLAC asks for the position here and
	// subtracts the bytes it still holds unread.
	static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* context)
	{
		*offset = static_cast<Callbacks*>(context)->position;
		return FLAC__STREAM_DECODER_TELL_STATUS_OK;
	}

	static FLAC__StreamDecoderWriteStatus Write(
		const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* context)
	{
		Callbacks& self = *static_cast<Callbacks*>(context);
		const std::uint32_t samples = frame->header.blocksize;
		// Cannot wrap below zero, since samplesWritten grows only by counts that passed the check
		// below.
		const std::size_t room = self.output.size() / kBytesPerStereoSample - self.samplesWritten;
		// Each frame states its own format, whatever the made-up header says, so it is checked
		// before a byte is stored.
		if (frame->header.channels != kChannels || frame->header.bits_per_sample != kBitsPerSample || samples > room)
		{
			self.failed = true;
			return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
		}
		std::uint8_t* out = self.output.data() + self.samplesWritten * kBytesPerStereoSample;
		for (std::uint32_t i = 0; i < samples; i++)
		{
			for (std::uint32_t channel = 0; channel < kChannels; channel++)
			{
				// Keeps the low 16 bits, the two's complement pattern: -2 becomes FFFE, stored as
				// FF FE big-endian or FE FF little-endian.
				const std::uint16_t sample = static_cast<std::uint16_t>(buffer[channel][i]);
				out[0] = static_cast<std::uint8_t>(self.bigEndian ? sample >> 8 : sample);
				out[1] = static_cast<std::uint8_t>(self.bigEndian ? sample : sample >> 8);
				out += 2;
			}
		}
		self.samplesWritten += samples;
		return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
	}

	static void Fail(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context)
	{
		static_cast<Callbacks*>(context)->failed = true;
	}
};

// libFLAC's decoder, made once and initialised per hunk.
struct ChdFlacDecoder::Decoder
{
	FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();
	~Decoder()
	{
		// The handle is null when libFLAC could not allocate a decoder; Decode then returns false.
		if (handle)
			FLAC__stream_decoder_delete(handle);
	}
};

ChdFlacDecoder::ChdFlacDecoder()
	: m_decoder(std::make_unique<Decoder>())
{
}

ChdFlacDecoder::~ChdFlacDecoder() = default;

// For example, 18,816 bytes are 4,704 stereo samples; with a limit of 2048 they are halved to 2352
// and then to 1176.
std::uint32_t ChdFlacDecoder::BlockSize(std::size_t bytes, std::uint32_t limit)
{
	std::size_t size = bytes / kBytesPerStereoSample;
	while (size > limit)
		size /= 2;
	return static_cast<std::uint32_t>(size);
}

bool ChdFlacDecoder::Decode(std::span<const std::uint8_t> data, std::uint32_t blockSize, std::span<std::uint8_t> output,
	bool bigEndian, std::size_t* consumed)
{
	FLAC__StreamDecoder* decoder = m_decoder->handle;
	if (!decoder || output.size() % kBytesPerStereoSample != 0)
		return false;
	Callbacks callbacks;
	callbacks.header = MakeHeader(blockSize);
	callbacks.data = data;
	callbacks.output = output;
	callbacks.bigEndian = bigEndian;
	if (FLAC__stream_decoder_init_stream(decoder, &Callbacks::Read, nullptr, &Callbacks::Tell, nullptr, nullptr,
			&Callbacks::Write, nullptr, &Callbacks::Fail, &callbacks) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
		return false;

	const std::size_t samples = output.size() / kBytesPerStereoSample;
	bool ok = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
	while (ok && !callbacks.failed && callbacks.samplesWritten < samples)
	{
		// This call still succeeds at the end of the stream, so without the state test below a
		// short hunk would loop forever.
		ok = FLAC__stream_decoder_process_single(decoder);
		// Data that ends before the hunk is full.
		if (callbacks.samplesWritten < samples &&
			FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
			ok = false;
	}
	ok = ok && !callbacks.failed && callbacks.samplesWritten == samples;

	// Where the frames ended: what the decoder has taken, less what it holds unread.
	FLAC__uint64 position = 0;
	// The lower bound comes before the subtraction, which is unsigned and would wrap. A position
	// of 5,042 means 5,000 data bytes.
	if (ok)
		ok = FLAC__stream_decoder_get_decode_position(decoder, &position) && position >= kHeaderBytes &&
			 position - kHeaderBytes <= data.size();
	if (ok && consumed)
		*consumed = static_cast<std::size_t>(position - kHeaderBytes);
	// Returns the decoder to its uninitialised state on success and failure alike; the next hunk's
	// init would be refused otherwise.
	FLAC__stream_decoder_finish(decoder);
	return ok;
}
