/*
 * Decodes JPEG data into opaque RGBA8 pictures and encodes pictures as JPEG, a row at a time
 * through libjpeg. Loading takes two steps, StartDecompress and ReadScanlines, with the pixel and
 * row buffers allocated between them once the output size is known. Saving takes one, Compress.
 * The memory and stream versions differ in the source or destination record given to libjpeg,
 * whose callbacks refill or drain the buffer. These records start with libjpeg's own struct, so
 * that a callback can cast the pointer it receives back to the whole record.
 */
#include "common/ImageCodecs.h"

#include "common/Logging.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

// libjpeg's fatal errors leave through longjmp back to the recovery point of the running step.
// The functions that set one (StartDecompress, ReadScanlines, Compress) hold no object with a
// destructor, so a jump skips none; buffers and the records themselves live in their callers,
// which destroy the records on every path.

namespace
{
	constexpr std::size_t kStreamBufferSize = 16384;

	// The hook finds the jump target right behind the error manager it is handed.
	struct ErrorContext
	{
		// Must stay the first member: info->err points to it, and FatalError casts that pointer to
		// the whole context.
		jpeg_error_mgr manager;
		std::jmp_buf jump;
	};

	// libjpeg requires that error_exit does not return. The jump makes the running step's setjmp
	// return 1, and that step then reports failure.
	[[noreturn]] void FatalError(j_common_ptr info)
	{
		ErrorContext* context = reinterpret_cast<ErrorContext*>(info->err);
		char message[JMSG_LENGTH_MAX];
		info->err->format_message(info, message);
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "libjpeg fatal error: {}", message);
		std::longjmp(context->jump, 1);
	}

	void InstallErrorContext(ErrorContext* context, j_common_ptr info)
	{
		// jpeg_std_error fills in every handler, so the replacement must come after it. Both must
		// precede jpeg_create_*, which can already fail through this handler.
		info->err = jpeg_std_error(&context->manager);
		context->manager.error_exit = FatalError;
	}

	struct StreamSource
	{
		jpeg_source_mgr manager;
		std::FILE* stream;
		JOCTET* buffer;
		bool endOfFile;
	};

	// Nothing to prepare: LoadJPEGFromStream zeroes the record, so the buffer counts as empty and
	// the first byte wanted triggers a fill.
	void InitSource(j_decompress_ptr)
	{
	}

	void TermSource(j_decompress_ptr)
	{
	}

	// Never suspends: once the stream is exhausted the decoder is handed an end-of-image
	// marker, so a cut file ends in libjpeg's own warning instead of a stall.
	boolean FillInputBuffer(j_decompress_ptr info)
	{
		StreamSource* source = reinterpret_cast<StreamSource*>(info->src);
		source->manager.next_input_byte = source->buffer;
		std::size_t count = 0;
		if (!source->endOfFile)
		{
			count = std::fread(source->buffer, 1, kStreamBufferSize, source->stream);
			// The last, partly filled buffer is still handed over in full; the flag makes the next
			// fill supply the marker without reading again.
			if (std::feof(source->stream))
				source->endOfFile = true;
		}
		// libjpeg takes a byte after every successful fill; a fill of nothing (end of file
		// exactly at a buffer boundary, or a read error) must still hand it the marker.
		if (count == 0)
		{
			source->endOfFile = true;
			source->buffer[0] = 0xFF;
			source->buffer[1] = JPEG_EOI;
			count = 2;
		}
		source->manager.bytes_in_buffer = count;
		// TRUE says that data is available; FALSE would ask libjpeg to suspend.
		return TRUE;
	}

	void SkipInputData(j_decompress_ptr info, long count)
	{
		// A negative count would turn into a huge unsigned one below.
		if (count <= 0)
			return;
		StreamSource* source = reinterpret_cast<StreamSource*>(info->src);
		const std::size_t wanted = static_cast<std::size_t>(count);
		// Uses up buffered bytes first and seeks over the rest: skipping 20000 with 16000 buffered
		// drops those and seeks 4000 ahead. The stream already stands just past the buffered data,
		// so a relative seek fits. If it fails, the next fill supplies the end marker.
		const std::size_t taken = std::min(wanted, source->manager.bytes_in_buffer);
		source->manager.next_input_byte += taken;
		source->manager.bytes_in_buffer -= taken;
		if (taken < wanted && std::fseek(source->stream, static_cast<long>(wanted - taken), SEEK_CUR) != 0)
			source->endOfFile = true;
	}

	struct VectorDestination
	{
		jpeg_destination_mgr manager;
		std::vector<std::uint8_t>* output;
		std::int64_t handedOut;
	};

	// Empty because SaveJPEGToMemory has already pointed the manager at the vector.
	void InitDestination(j_compress_ptr)
	{
	}

	// libjpeg calls this when the buffer is full, so the whole old size counts as written. A
	// vector of 1000 grows to 2000, with writing resumed at 1000 and 1000 free. The pointer is
	// taken anew because resizing may move the storage.
	boolean GrowVector(j_compress_ptr info)
	{
		VectorDestination* destination = reinterpret_cast<VectorDestination*>(info->dest);
		std::vector<std::uint8_t>& output = *destination->output;
		destination->handedOut = static_cast<std::int64_t>(output.size());
		output.resize(output.size() * 2);
		destination->manager.next_output_byte = output.data() + destination->handedOut;
		destination->manager.free_in_buffer = output.size() - static_cast<std::size_t>(destination->handedOut);
		return TRUE;
	}

	// Runs from jpeg_finish_compress and cuts off the unused tail: 2000 bytes with 300 free become
	// 1700. A save that fails earlier leaves the vector untrimmed.
	void TrimVector(j_compress_ptr info)
	{
		VectorDestination* destination = reinterpret_cast<VectorDestination*>(info->dest);
		destination->output->resize(destination->output->size() - destination->manager.free_in_buffer);
	}

	struct StreamDestination
	{
		jpeg_destination_mgr manager;
		std::FILE* stream;
		JOCTET* buffer;
		bool writeError;
	};

	void InitStreamDestination(j_compress_ptr info)
	{
		StreamDestination* destination = reinterpret_cast<StreamDestination*>(info->dest);
		destination->manager.next_output_byte = destination->buffer;
		destination->manager.free_in_buffer = kStreamBufferSize;
	}

	// A failed write does not stop the encoder; the rest is discarded and the save fails.
	boolean WriteStreamBuffer(j_compress_ptr info)
	{
		// Writes the full buffer without consulting free_in_buffer, since libjpeg expects this
		// callback to empty all of it.
		StreamDestination* destination = reinterpret_cast<StreamDestination*>(info->dest);
		if (!destination->writeError &&
			std::fwrite(destination->buffer, 1, kStreamBufferSize, destination->stream) != kStreamBufferSize)
		{
			destination->writeError = true;
		}
		destination->manager.next_output_byte = destination->buffer;
		destination->manager.free_in_buffer = kStreamBufferSize;
		return TRUE;
	}

	void TermStreamDestination(j_compress_ptr info)
	{
		StreamDestination* destination = reinterpret_cast<StreamDestination*>(info->dest);
		// The last buffer is usually partly filled; only the bytes used in it are written.
		const std::size_t pending = kStreamBufferSize - destination->manager.free_in_buffer;
		if (pending > 0 && !destination->writeError &&
			std::fwrite(destination->buffer, 1, pending, destination->stream) != pending)
		{
			destination->writeError = true;
		}
	}

	// Owns libjpeg's decoding record together with its error context. Copying is barred because
	// info.err points into the same object.
	struct Decompressor
	{
		jpeg_decompress_struct info;
		ErrorContext error;

		Decompressor()
		{
			// A zeroed record has no memory manager, and jpeg_destroy_decompress then does
			// nothing, so the destructor works even if creation was not reached.
			std::memset(&info, 0, sizeof(info));
			std::memset(&error, 0, sizeof(error));
		}
		Decompressor(const Decompressor&) = delete;
		Decompressor& operator=(const Decompressor&) = delete;
		~Decompressor() { jpeg_destroy_decompress(&info); }
	};

	// The encoding counterpart, zeroed and barred from copying for the same reasons.
	struct Compressor
	{
		jpeg_compress_struct info;
		ErrorContext error;

		Compressor()
		{
			std::memset(&info, 0, sizeof(info));
			std::memset(&error, 0, sizeof(error));
		}
		Compressor(const Compressor&) = delete;
		Compressor& operator=(const Compressor&) = delete;
		~Compressor() { jpeg_destroy_compress(&info); }
	};

	// Creates the record, attaches the source, reads the header and starts decoding to RGB.
	bool StartDecompress(Decompressor* d, const std::uint8_t* data, std::size_t size, StreamSource* source)
	{
		InstallErrorContext(&d->error, reinterpret_cast<j_common_ptr>(&d->info));
		if (setjmp(d->error.jump))
			return false;

		jpeg_create_decompress(&d->info);
		// The source is set after creation because jpeg_create_decompress clears the record apart
		// from its error manager.
		if (source)
			d->info.src = &source->manager;
		else
			jpeg_mem_src(&d->info, data, static_cast<unsigned long>(size));

		const int header = jpeg_read_header(&d->info, TRUE);
		if (header != JPEG_HEADER_OK)
		{
			Logging::WriteFormatted(
				LogLevel::Info, ConsoleColour::StrongRed, "jpeg_read_header() returned {}", header);
			return false;
		}
		// Fewer than three components, as in a greyscale file, are refused as well.
		if (d->info.image_width == 0 || d->info.image_height == 0 || d->info.num_components < 3)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Invalid image dimensions: {}x{}x{}",
				d->info.image_width, d->info.image_height, d->info.num_components);
			return false;
		}
		// Starting reserves the decoder's buffers for the whole picture (all of its coefficients
		// for a progressive file), so the size is checked from the header.
		if (!ImageCodecs::CheckLoadLimits(d->info.image_width, d->info.image_height))
			return false;

		d->info.out_color_space = JCS_RGB;
		d->info.out_color_components = 3;
		if (!jpeg_start_decompress(&d->info))
		{
			Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, "jpeg_start_decompress() returned failure");
			return false;
		}
		return true;
	}

	bool ReadScanlines(Decompressor* d, JSAMPLE* row, std::uint32_t* pixels)
	{
		// A new recovery point is needed: the one set in StartDecompress died when that function
		// returned, and jumping to it would be undefined.
		if (setjmp(d->error.jump))
			return false;

		const JDIMENSION width = d->info.output_width;
		for (JDIMENSION y = 0; y < d->info.output_height; y++)
		{
			JSAMPROW rows[1] = {row};
			if (jpeg_read_scanlines(&d->info, rows, 1) != 1)
			{
				Logging::WriteFormatted(
					LogLevel::Info, ConsoleColour::StrongRed, "jpeg_read_scanlines() failed at row {}", y);
				return false;
			}
			std::uint32_t* out = pixels + std::size_t{y} * width;
			for (JDIMENSION x = 0; x < width; x++)
			{
				const JSAMPLE* rgb = row + std::size_t{x} * 3;
				out[x] = std::uint32_t{rgb[0]} | (std::uint32_t{rgb[1]} << 8) | (std::uint32_t{rgb[2]} << 16) | 0xFF000000u;
			}
		}
		// Errors raised while finishing also land at the setjmp above and fail the load, although
		// all rows are decoded.
		jpeg_finish_decompress(&d->info);
		return true;
	}

	bool LoadJPEG(RGBA8Image& image, const std::uint8_t* data, std::size_t size, StreamSource* source)
	{
		Decompressor d;
		if (!StartDecompress(&d, data, size, source))
			return false;

		const std::uint32_t width = d.info.output_width;
		const std::uint32_t height = d.info.output_height;
		// Allocated here and passed down as raw pointers, because a longjmp out of ReadScanlines
		// must not skip a vector's destructor.
		std::vector<std::uint32_t> pixels(std::size_t{width} * height);
		std::vector<JSAMPLE> row(std::size_t{width} * 3);
		if (!ReadScanlines(&d, row.data(), pixels.data()))
			return false;

		// Reached only after every row is decoded, so a failed load leaves the image unchanged.
		image.SetPixels(width, height, std::move(pixels));
		return true;
	}

	// The row buffer comes from the caller and must hold width * 3 samples; owning it here would
	// put a destructor in the path of the jump.
	bool Compress(Compressor* c, jpeg_destination_mgr* destination, const RGBA8Image* image, std::uint8_t quality,
		JSAMPLE* row)
	{
		InstallErrorContext(&c->error, reinterpret_cast<j_common_ptr>(&c->info));
		if (setjmp(c->error.jump))
			return false;

		jpeg_create_compress(&c->info);
		c->info.dest = destination;
		c->info.image_width = image->GetWidth();
		c->info.image_height = image->GetHeight();
		c->info.input_components = 3;
		c->info.in_color_space = JCS_RGB;
		// jpeg_set_defaults depends on the input colour space, so that is set before it. It also
		// sets a default quality, so the caller's value must follow.
		jpeg_set_defaults(&c->info);
		jpeg_set_quality(&c->info, quality, TRUE);
		// An image without pixels ends here in a fatal error, so the save returns false.
		jpeg_start_compress(&c->info, TRUE);

		for (std::uint32_t y = 0; y < image->GetHeight(); y++)
		{
			const std::uint32_t* in = image->GetRow(y);
			for (std::uint32_t x = 0; x < image->GetWidth(); x++)
			{
				// Red is the low byte of a pixel; the casts keep 8 bits each, and alpha is left
				// out because JPEG has none.
				row[std::size_t{x} * 3 + 0] = static_cast<JSAMPLE>(in[x]);
				row[std::size_t{x} * 3 + 1] = static_cast<JSAMPLE>(in[x] >> 8);
				row[std::size_t{x} * 3 + 2] = static_cast<JSAMPLE>(in[x] >> 16);
			}
			JSAMPROW rows[1] = {row};
			if (jpeg_write_scanlines(&c->info, rows, 1) != 1)
			{
				Logging::WriteFormatted(
					LogLevel::Info, ConsoleColour::StrongRed, "jpeg_write_scanlines() failed at row {}", y);
				return false;
			}
		}
		// Calls the destination's term function, which trims the vector or writes the last part of
		// the buffer; without it the output would be incomplete.
		jpeg_finish_compress(&c->info);
		return true;
	}
} // namespace

bool ImageCodecs::LoadJPEGFromMemory(RGBA8Image& image, const void* data, std::size_t size)
{
	return LoadJPEG(image, static_cast<const std::uint8_t*>(data), size, nullptr);
}

bool ImageCodecs::LoadJPEGFromStream(RGBA8Image& image, std::FILE* stream)
{
	std::vector<JOCTET> buffer(kStreamBufferSize);
	StreamSource source = {};
	source.manager.init_source = InitSource;
	source.manager.fill_input_buffer = FillInputBuffer;
	source.manager.skip_input_data = SkipInputData;
	// libjpeg's standard recovery for damaged restart markers; it needs nothing from this source
	// beyond the fill callback.
	source.manager.resync_to_restart = jpeg_resync_to_restart;
	source.manager.term_source = TermSource;
	source.stream = stream;
	source.buffer = buffer.data();
	source.endOfFile = false;
	return LoadJPEG(image, nullptr, 0, &source);
}

bool ImageCodecs::SaveJPEGToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality)
{
	// Computed in 64 bits, and never zero, which doubling could not grow.
	output.resize(std::max<std::size_t>(std::size_t{image.GetWidth()} * image.GetHeight() * 2, 2));

	VectorDestination destination = {};
	destination.manager.next_output_byte = output.data();
	destination.manager.free_in_buffer = output.size();
	destination.manager.init_destination = InitDestination;
	destination.manager.empty_output_buffer = GrowVector;
	destination.manager.term_destination = TrimVector;
	destination.output = &output;

	std::vector<JSAMPLE> row(std::size_t{image.GetWidth()} * 3);
	Compressor c;
	return Compress(&c, &destination.manager, &image, quality, row.data());
}

bool ImageCodecs::SaveJPEGToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality)
{
	std::vector<JOCTET> buffer(kStreamBufferSize);
	StreamDestination destination = {};
	destination.manager.init_destination = InitStreamDestination;
	destination.manager.empty_output_buffer = WriteStreamBuffer;
	destination.manager.term_destination = TermStreamDestination;
	destination.stream = stream;
	destination.buffer = buffer.data();
	destination.writeError = false;

	std::vector<JSAMPLE> row(std::size_t{image.GetWidth()} * 3);
	Compressor c;
	const bool written = Compress(&c, &destination.manager, &image, quality, row.data());
	// The encoder runs on after a failed write, so its own success is not enough.
	return written && !destination.writeError;
}
