// The CDVD drive's registers, commands, events and DMA 3 starts in any order over an image
// source: reads, seeks and S-commands must keep to the drive's arrays and to IOP RAM.
#include "FuzzCdvdDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::PrepareDrive("fuzz_cdvd_registers");
	fuzz::RunDrive(data, size);
	return 0;
}
