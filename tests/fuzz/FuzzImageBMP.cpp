/*
 * Runs the input through the BMP loaders, comparing re-saved pixels with alpha forced opaque.
 */
#include "FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::fuzz::FuzzImageFormat("bmp", data, size, kvex::fuzz::RoundTrip::ExactColour);
	return 0;
}
