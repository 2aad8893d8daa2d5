#include "core/HW/Dmac.h"

#include "core/EE/R5900Events.h"

void RaiseDmacInterrupt(std::uint32_t channel)
{
	EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | (1u << (channel & 31)));
	CheckDmacInterruptPending();
}
