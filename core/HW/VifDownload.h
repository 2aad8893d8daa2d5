#pragma once

#include <cstdint>

// VIF1's copies of the GS image-transfer registers, written by the GIF unit's register hook as
// packets pass, and the size of the pending GS-to-EE download in quadwords. A direct read of GS
// memory for a download uses them in place of the GS's own registers.
struct Vif1DownloadState
{
	std::uint64_t BITBLTBUF = 0;
	std::uint64_t TRXPOS = 0;
	std::uint64_t TRXREG = 0;
	std::uint32_t qwords = 0;
};

extern Vif1DownloadState vif1Download;
