#include "common/ReadbackSpinEstimator.h"

#include <algorithm>
#include <limits>

ReadbackSpinEstimator::DrawResult ReadbackSpinEstimator::BeginDraw(std::uint64_t weight)
{
	const std::int64_t w = static_cast<std::int64_t>(weight);
	Frame& current = m_frames[m_current_slot];
	const std::uint32_t id = (m_current_slot << SLOT_SHIFT) | static_cast<std::uint32_t>(current.size());
	std::uint32_t spin = 0;
	current.push_back({w, 0, 0});

	const Frame& reference = m_frames[m_reference_slot];
	if (m_reference_slot != m_current_slot && m_reference_pos < reference.size() &&
		!reference[m_reference_pos].IsMarker())
	{
		const Record* matched = &reference[m_reference_pos];
		const Record* next = FindNextDraw(m_reference_slot);

		// Matching against the frame just before: when that one was not timed here, the frame
		// before it has the same shape and may have been.
		if (m_reference_slot == PrevSlot(m_current_slot) && !matched->IsMeasured() &&
			(!next || !next->IsMeasured()))
		{
			const std::uint32_t older_slot = PrevSlot(m_reference_slot);
			const Frame& older = m_frames[older_slot];
			if (m_reference_pos < older.size() && !older[m_reference_pos].IsMarker())
			{
				matched = &older[m_reference_pos];
				next = FindNextDraw(older_slot);
			}
		}

		if (next && matched->IsMeasured() && next->IsMeasured() && m_time_scale != 0.0 &&
			WeightsClose(matched->weight, w))
		{
			// Idle time between the end of the matched submission, plus an eighth of its
			// duration as a margin, and the start of the one after it.
			const std::uint32_t duration = matched->end - matched->begin;
			const std::uint32_t margin = static_cast<std::uint32_t>(static_cast<std::int32_t>(duration) >> 3);
			const std::int32_t gap = static_cast<std::int32_t>(next->begin - (matched->end + margin));
			if (gap > 0)
			{
				// A scale from a zero-length measurement can be infinite or NaN: clamp the
				// conversion instead of letting it overflow.
				const double cycles = m_time_scale * static_cast<double>(gap);
				if (cycles >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
					spin = std::numeric_limits<std::uint32_t>::max();
				else if (cycles > 0.0)
					spin = static_cast<std::uint32_t>(cycles);
			}
		}

		m_reference_pos++;
	}

	if (m_time_scale == 0.0)
		spin = 128;

	return {id, spin};
}

const ReadbackSpinEstimator::Record* ReadbackSpinEstimator::FindNextDraw(std::uint32_t slot) const
{
	const Frame& frame = m_frames[slot];
	for (std::size_t i = static_cast<std::size_t>(m_reference_pos) + 1; i < frame.size(); i++)
	{
		if (!frame[i].IsMarker())
			return &frame[i];
	}

	for (const Record& record : m_frames[NextSlot(slot)])
	{
		if (!record.IsMarker())
			return &record;
	}

	return nullptr;
}

void ReadbackSpinEstimator::MarkReadback()
{
	m_frames[m_current_slot].push_back({-1, 0, 0});

	// Skip the reference frame up to just past its next readback, so both frames stay in step.
	const Frame& reference = m_frames[m_reference_slot];
	while (m_reference_pos < reference.size())
	{
		const bool marker = reference[m_reference_pos].IsMarker();
		m_reference_pos++;
		if (marker)
			break;
	}
}

void ReadbackSpinEstimator::SetDrawTimes(std::uint32_t id, std::uint32_t begin, std::uint32_t end)
{
	if (id > MAX_ID)
		return;

	Frame& frame = m_frames[id >> SLOT_SHIFT];
	const std::uint32_t index = id & INDEX_MASK;
	if (index >= frame.size())
		return;

	frame[index].begin = begin;
	frame[index].end = end;
}

void ReadbackSpinEstimator::UpdateTimeScale(std::uint32_t cycles, std::uint32_t begin, std::uint32_t end)
{
	// Timestamps wrap at 32 bits; the unsigned difference is still the duration.
	const std::uint32_t duration = end - begin;
	m_time_sum = m_time_sum * 0.9375 + static_cast<double>(duration);
	m_cycle_sum = m_cycle_sum * 0.9375 + static_cast<double>(cycles);
	m_time_scale = m_cycle_sum / m_time_sum;
}

std::int32_t ReadbackSpinEstimator::Score(const Frame& current, const Frame& candidate)
{
	const auto is_marker = [](const Record& r) { return r.IsMarker(); };

	// Summed in 64 bits so that a huge frame cannot overflow; real frames stay far below.
	std::int64_t score = 0x10;
	if (std::count_if(current.begin(), current.end(), is_marker) ==
		std::count_if(candidate.begin(), candidate.end(), is_marker))
	{
		score += 0x10000;
	}
	const std::int64_t cs = static_cast<std::int64_t>(current.size());
	const std::int64_t xs = static_cast<std::int64_t>(candidate.size());
	score -= (cs > xs) ? (cs - xs) : (xs - cs);

	std::size_t i = 0;
	std::size_t j = 0;
	while (i < current.size())
	{
		if (j >= candidate.size())
			break;

		const Record& c = current[i];
		const Record& x = candidate[j];
		if (!c.IsMarker() && !x.IsMarker())
		{
			if (c.weight == x.weight)
				score += 0x100;
			else if (WeightsClose(c.weight, x.weight))
				score += 0x10;
			i++;
			j++;
		}
		else if (!c.IsMarker())
		{
			i++;
		}
		else if (!x.IsMarker())
		{
			j++;
		}
		else
		{
			score += 0x1000;
			i++;
			j++;
		}
	}
	if (i == current.size() && j == candidate.size())
		score += 0x1000;

	return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, INT32_MIN, INT32_MAX));
}

void ReadbackSpinEstimator::EndFrame()
{
	const std::uint32_t prev = PrevSlot(m_current_slot);
	const std::uint32_t before_prev = PrevSlot(prev);
	const Frame& current = m_frames[m_current_slot];

	// A steady sequence matches the frame just finished; one that alternates every other frame
	// matches the frame before it, which is what the next frame will look like.
	if (Score(current, m_frames[before_prev]) <= Score(current, m_frames[prev]))
		m_reference_slot = m_current_slot;
	else
		m_reference_slot = prev;
	m_reference_pos = 0;

	m_current_slot = NextSlot(m_current_slot);
	m_frames[m_current_slot].clear();
}
