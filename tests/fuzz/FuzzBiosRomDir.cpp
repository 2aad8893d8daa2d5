// BIOS image files from outside through the ROM directory walk. The bytes are the whole image,
// read through a stream as a file would be; besides running clean under the sanitizers, a walk
// either refuses the image with empty results or gives results that keep their promises.

#include "core/EE/BiosImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_bios_romdir: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// The stream only reads; the copy gives it the writable pointer it asks for.
	std::string image(size ? reinterpret_cast<const char*>(data) : "", size);
	char none = 0;
	std::FILE* fp = fmemopen(image.empty() ? &none : image.data(), image.size(), "rb");
	if (!fp)
		return 0;

	std::uint32_t version = 1;
	std::uint32_t region = 1;
	std::string description = "x", zone = "x", extraInfo = "x";
	const bool isBios = ParseBiosRomDir(fp, version, description, region, zone, extraInfo);
	std::fclose(fp);

	if (!isBios)
	{
		Require(version == 0 && region == 0, "a refused image has no version or region");
		Require(description.empty() && zone.empty() && extraInfo.empty(), "a refused image has no texts");
		return 0;
	}
	Require(!description.empty(), "a BIOS has a description");
	Require(extraInfo.size() <= 15, "extra information is at most 15 bytes");
	Require(region <= 10, "regions come from the zone table");
	return 0;
}
