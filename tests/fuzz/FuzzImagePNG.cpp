/*
 * Runs the input through the PNG loaders; re-saved pixels must match, alpha included.
 */
#include "FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::fuzz::FuzzImageFormat("png", data, size, kvex::fuzz::RoundTrip::Exact);
	return 0;
}
