#include "core/Audio/AudioTempoController.h"

#include <algorithm>
#include <cmath>

namespace
{
	constexpr float MinTempo = 0.05f;
	constexpr float MaxTempo = 50.0f;
	// Below this average the fullness is softened by its square root.
	constexpr float SoftenBelow = 2.0f;
	// The dynamic target moves a hundredth of the way per step.
	constexpr float TargetFollow = 100.0f;
	// The dynamic target snaps to the base while both lie this close to 1.
	constexpr float SnapLow = 0.9f;
	constexpr float SnapHigh = 1.1f;
	// Going idle needs a tempo inside the narrow band; staying idle one inside the wide band.
	constexpr float NarrowLow = 0.9615385f;
	constexpr float NarrowHigh = 1.04f;
	constexpr float WideLow = 0.8333333f;
	constexpr float WideHigh = 1.2f;

	bool Within(float value, float low, float high)
	{
		return value >= low && value <= high;
	}
} // namespace

void AudioTempoController::Restart()
{
	m_idle = false;
	m_inRange = 0;
	m_dynamicTarget = 0.0f;
	m_historyPos = 0;
	m_historyCount = 0;
}

float AudioTempoController::Adjust(std::uint32_t used, std::uint32_t targetFill, float nominalTempo, std::uint32_t resets)
{
	const bool restart = resets > RestartResets;
	float base = static_cast<float>(targetFill) * nominalTempo;
	float current;
	if (restart)
	{
		m_idle = false;
		m_inRange = 0;
		m_dynamicTarget = base;
		current = base;
	}
	else
	{
		current = m_dynamicTarget;
	}

	const float fullness = static_cast<float>(used) / current;
	m_historyCount = restart ? 1 : std::min(m_historyCount + 1, HistoryLength);
	m_history[m_historyPos] = fullness;
	m_historyPos = (m_historyPos + 1) % HistoryLength;

	const std::uint32_t count = std::min(m_historyCount, AverageLength);
	float sum = 0.0f;
	for (std::uint32_t i = 1; i <= count; i++)
		sum += m_history[(m_historyPos + HistoryLength - i) % HistoryLength];
	float average = sum / static_cast<float>(count);
	if (average == 0.0f)
		average = 1.0f;
	if (average < SoftenBelow)
		average = std::sqrt(average);

	float tempo = std::clamp(average, MinTempo, MaxTempo);
	if (tempo < 1.0f)
		base /= std::sqrt(tempo);

	m_dynamicTarget += (base / tempo - current) / TargetFollow;
	if (Within(tempo, SnapLow, SnapHigh) && Within(m_dynamicTarget, SnapLow * base, SnapHigh * base))
		m_dynamicTarget = base;

	if (m_idle)
	{
		if (Within(tempo, WideLow, WideHigh))
		{
			tempo = nominalTempo;
		}
		else
		{
			m_idle = false;
			m_inRange = 0;
		}
	}
	else if (Within(tempo, NarrowLow, NarrowHigh))
	{
		if (++m_inRange >= IdleAfterSteps)
		{
			m_idle = true;
			tempo = nominalTempo;
		}
	}
	else
	{
		m_inRange = 0;
	}
	return tempo;
}
