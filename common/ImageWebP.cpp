#include "common/ImageCodecs.h"

#include "common/Logging.h"

#include <memory>

#include <webp/decode.h>
#include <webp/encode.h>

namespace
{
	// The encoded file, released with WebPFree; empty when encoding failed.
	class EncodedWebP
	{
	public:
		EncodedWebP(const RGBA8Image& image, std::uint8_t quality)
		{
			// The encoder reads only the first width × 4 bytes of every row.
			m_size = WebPEncodeRGBA(reinterpret_cast<const std::uint8_t*>(image.GetPixels().data()),
				static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()),
				static_cast<int>(image.GetWidth() * 4), static_cast<float>(quality), &m_data);
		}
		EncodedWebP(const EncodedWebP&) = delete;
		EncodedWebP& operator=(const EncodedWebP&) = delete;
		~EncodedWebP() { WebPFree(m_data); }

		bool Empty() const { return m_size == 0 || !m_data; }
		void CopyTo(std::vector<std::uint8_t>& output) const { output.assign(m_data, m_data + m_size); }

	private:
		std::uint8_t* m_data = nullptr;
		std::size_t m_size = 0;
	};
} // namespace

bool ImageCodecs::LoadWebPFromMemory(RGBA8Image& image, const void* data, std::size_t size)
{
	const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
	int width = 0;
	int height = 0;
	if (!WebPGetInfo(bytes, size, &width, &height) || width < 1 || height < 1)
	{
		Logging::InfoErrorPrintf("WebPGetInfo() failed");
		return false;
	}
	if (!CheckLoadLimits(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
		return false;

	// libwebp checks the data before it writes a pixel, so a forged header over a few bytes
	// fails without this buffer ever being touched; it is copied out only once it is whole.
	const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
	const std::unique_ptr<std::uint32_t[]> buffer(new std::uint32_t[pixelCount]);
	if (!WebPDecodeRGBAInto(bytes, size, reinterpret_cast<std::uint8_t*>(buffer.get()), pixelCount * 4, width * 4))
	{
		Logging::InfoErrorPrintf("WebPDecodeRGBAInto() failed");
		return false;
	}
	std::vector<std::uint32_t> pixels(buffer.get(), buffer.get() + pixelCount);
	image.SetPixels(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels));
	return true;
}

bool ImageCodecs::LoadWebPFromStream(RGBA8Image& image, std::FILE* stream)
{
	std::vector<std::uint8_t> data;
	return ReadRestOfStream(stream, data) && LoadWebPFromMemory(image, data.data(), data.size());
}

bool ImageCodecs::SaveWebPToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t quality)
{
	const EncodedWebP encoded(image, quality);
	if (encoded.Empty())
		return false;
	encoded.CopyTo(output);
	return true;
}

bool ImageCodecs::SaveWebPToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality)
{
	std::vector<std::uint8_t> data;
	return SaveWebPToMemory(image, data, quality) && WriteWholeBuffer(stream, data);
}
