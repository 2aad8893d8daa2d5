/*
 * Reports no running replay and leaves both frame hooks empty.
 */
#include "core/GS/GSDumpReplayer.h"

bool GSDumpReplayer::IsActive()
{
	return false;
}

void GSDumpReplayer::DrawOverlay()
{
}

void GSDumpReplayer::AccumulateStats()
{
}
