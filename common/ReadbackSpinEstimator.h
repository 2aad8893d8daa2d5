#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Predicts how long the graphics processor will sit idle before a readback, so that the device
// can keep it busy with a spin job and stop it from dropping its clocks. The current frame's
// submissions are matched against one of the two frames before it; a submission that lines up
// with a measured one there predicts the gap that followed it, converted to spin-loop cycles
// with a scale that the device calibrates from its own spin jobs.
//
// Submission ids are (frame slot << 28) | index, so ids never exceed 0x2FFFFFFF.
// Not thread-safe: the device uses it on its submission thread only.
class ReadbackSpinEstimator
{
public:
	struct DrawResult
	{
		std::uint32_t id;
		std::uint32_t spin_cycles;
	};

	// Records a submission holding `weight` draws; the result carries its id and how many spin
	// cycles to run after it (128 until the time scale has been calibrated).
	DrawResult BeginDraw(std::uint64_t weight);

	// Records that a readback was requested at this point of the frame.
	void MarkReadback();

	// Stores the submission's measured start and end; unknown ids are ignored.
	void SetDrawTimes(std::uint32_t id, std::uint32_t begin, std::uint32_t end);

	// Feeds back a finished spin job: `cycles` spin cycles took end - begin time units.
	void UpdateTimeScale(std::uint32_t cycles, std::uint32_t begin, std::uint32_t end);

	// Closes the current frame and chooses which earlier frame the next one is matched against.
	void EndFrame();

	// Spin cycles per unit of graphics-processor time; 0 until the first UpdateTimeScale.
	double GetTimeScale() const { return m_time_scale; }

private:
	struct Record
	{
		std::int64_t weight; // draws in the submission, or -1 for a readback marker
		std::uint32_t begin;
		std::uint32_t end;

		bool IsMarker() const { return weight < 0; }
		bool IsMeasured() const { return begin != end; }
	};
	using Frame = std::vector<Record>;

	static constexpr std::uint32_t NUM_FRAMES = 3;
	static constexpr std::uint32_t SLOT_SHIFT = 28;
	static constexpr std::uint32_t INDEX_MASK = (1u << SLOT_SHIFT) - 1;
	static constexpr std::uint32_t MAX_ID = (NUM_FRAMES << SLOT_SHIFT) - 1;

	static std::uint32_t PrevSlot(std::uint32_t slot) { return (slot == 0) ? NUM_FRAMES - 1 : slot - 1; }
	static std::uint32_t NextSlot(std::uint32_t slot) { return (slot + 1) % NUM_FRAMES; }
	static bool WeightsClose(std::int64_t a, std::int64_t b) { return a / 2 <= b && b / 2 <= a; }
	static std::int32_t Score(const Frame& current, const Frame& candidate);

	// The first submission after the reference position in `slot`, else the first one of the
	// frame after it; null when there is none.
	const Record* FindNextDraw(std::uint32_t slot) const;

	double m_time_scale = 0.0;
	double m_time_sum = 0.0;
	double m_cycle_sum = 0.0;
	std::array<Frame, NUM_FRAMES> m_frames;
	std::uint32_t m_current_slot = 0;
	std::uint32_t m_reference_slot = 0;
	std::uint32_t m_reference_pos = 0;
};
