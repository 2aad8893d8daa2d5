/*
 * Hands each mixed sample pair to an optional observer; without one, the pair goes no further
 * here.
 */
#include "core/SPU2/Spu2Output.h"

#include "core/SPU2/Spu2Mix.h"

namespace
{
	Spu2Internal::OutputObserver s_observer;
} // namespace

void Spu2Internal::SetOutputObserver(OutputObserver observer)
{
	s_observer = std::move(observer);
}

void Spu2OutputSample(std::int32_t left, std::int32_t right)
{
	if (s_observer)
		s_observer(left, right);
}
