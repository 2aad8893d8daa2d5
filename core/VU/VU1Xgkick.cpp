#include "core/VU/VU1Xgkick.h"

void Vu1XgkickTransfer(std::uint32_t, bool)
{
	// No transfer is ever active yet: the XGKICK instruction that starts one is not built.
}
