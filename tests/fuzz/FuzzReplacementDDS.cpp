/*
 * Feeds each input to the DDS loader; a failed check aborts.
 */
#include "FuzzReplacementImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::fuzz::FuzzReplacementLoader(&GSTextureReplacements::LoadDDS, data, size);
	return 0;
}
