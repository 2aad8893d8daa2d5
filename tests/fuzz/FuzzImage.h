#pragma once

// Checks shared by the image format entry points: whatever the input, a loader either fails
// or gives a picture that holds exactly its pixels; the stream loader agrees with the memory
// loader; and lossless formats give back what they saved.

#include "common/Image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kvex::fuzz
{
	enum class RoundTrip
	{
		None,
		Exact,       // every channel
		ExactColour, // the format keeps no alpha
	};

	inline void Check(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz check failed: %s\n", what);
			std::abort();
		}
	}

	inline std::vector<std::uint32_t> Opaque(std::vector<std::uint32_t> pixels)
	{
		for (std::uint32_t& pixel : pixels)
			pixel |= 0xFF000000u;
		return pixels;
	}

	inline void FuzzImageFormat(const char* extension, const std::uint8_t* data, std::size_t size, RoundTrip roundTrip)
	{
		const ImageFormat* format = RGBA8Image::FindFormat(extension);
		RGBA8Image fromMemory;
		const bool loaded = format->loadMemory(fromMemory, data, size);
		if (loaded)
		{
			Check(fromMemory.GetPixels().size() == std::uint64_t{fromMemory.GetWidth()} * fromMemory.GetHeight(),
				"pixel count is width x height");
			Check(!fromMemory.IsEmpty(), "a loaded picture has pixels");
		}

		if (std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb"))
		{
			RGBA8Image fromStream;
			const bool streamLoaded = format->loadStream(fromStream, stream);
			std::fclose(stream);
			Check(streamLoaded == loaded, "stream and memory loaders agree on success");
			Check(!loaded || fromStream.GetPixels() == fromMemory.GetPixels(), "stream and memory loaders agree on pixels");
		}

		if (!loaded || roundTrip == RoundTrip::None || fromMemory.GetPixels().size() > 65536)
			return;
		std::vector<std::uint8_t> saved;
		Check(format->saveMemory(fromMemory, saved, 10), "a loaded picture saves");
		RGBA8Image reloaded;
		Check(format->loadMemory(reloaded, saved.data(), saved.size()), "a saved picture loads");
		Check(reloaded.GetWidth() == fromMemory.GetWidth() && reloaded.GetHeight() == fromMemory.GetHeight(),
			"the size survives saving");
		if (roundTrip == RoundTrip::Exact)
			Check(reloaded.GetPixels() == fromMemory.GetPixels(), "the pixels survive saving");
		else
			Check(Opaque(reloaded.GetPixels()) == Opaque(fromMemory.GetPixels()), "the colours survive saving");
	}
} // namespace kvex::fuzz
