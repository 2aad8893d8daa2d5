#pragma once

#include <array>
#include <cstdint>

// Chooses the time stretcher's tempo so that the output ring stays near its target fill while the
// emulation runs faster or slower than real time. It runs once per stored chunk on the producer's
// thread. The averaging restarts when the stream counts five or more resets (underruns, stretch
// overflows) since the last adjustment; once the tempo has stayed close to 1 for a while it goes
// idle and plays at the nominal tempo until the fill drifts out of a wider band, so that small
// wobbles of the fill do not make the pitch wander. All arithmetic is single precision.
class AudioTempoController
{
public:
	static constexpr std::uint32_t HistoryLength = 256;
	// Adjustments averaged into one tempo.
	static constexpr std::uint32_t AverageLength = 50;
	// Adjustments in the narrow band before the controller goes idle.
	static constexpr std::uint32_t IdleAfterSteps = 50;
	// A reset count above this restarts the averaging.
	static constexpr std::uint32_t RestartResets = 4;

	// The state after the stretcher is created.
	void Restart();

	// One adjustment: `used` frames queued, the stream's target fill and nominal tempo, and the
	// reset count read once for this step. Returns the tempo to hand the stretcher.
	float Adjust(std::uint32_t used, std::uint32_t targetFill, float nominalTempo, std::uint32_t resets);

	bool IsIdle() const { return m_idle; }
	std::uint32_t InRangeSteps() const { return m_inRange; }
	float DynamicTarget() const { return m_dynamicTarget; }
	std::uint32_t HistoryCount() const { return m_historyCount; }

private:
	bool m_idle = false;
	std::uint32_t m_inRange = 0;
	float m_dynamicTarget = 0.0f;
	std::array<float, HistoryLength> m_history{};
	std::uint32_t m_historyPos = 0;
	std::uint32_t m_historyCount = 0;
};
