#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A ring of five slots of GL queries, each slot one query per target: the GPU time of a frame, or
// the vertex and fragment shader invocations of one. One slot at a time measures, from Begin to
// End; ended slots wait in the ring until the GPU has their results, and Collect reads a slot only
// once every query in it is available, so presentation never waits for the GPU. While five ended
// slots are unread Begin does nothing: frames go unmeasured while the GPU lags that far behind.
// GS thread only, with the device's context current.
template <size_t Targets>
class GLQueryRing
{
public:
	static constexpr uint8_t Depth = 5;
	using Results = std::array<uint64_t, Targets>;

	explicit GLQueryRing(const std::array<GLenum, Targets>& targets)
		: m_targets(targets)
	{
	}

	bool IsCreated() const { return m_names[0] != 0; }
	bool Active() const { return m_active; }
	uint8_t Pending() const { return m_pending; }
	uint8_t ReadIndex() const { return m_readIndex; }
	uint8_t WriteIndex() const { return m_writeIndex; }
	// Every query name, slot by slot; zeros while the ring is not created.
	static constexpr size_t NameCount = Depth * Targets;
	const std::array<GLuint, NameCount>& Names() const { return m_names; }

	void Create()
	{
		if (!IsCreated())
			glGenQueries(static_cast<GLsizei>(NameCount), m_names.data());
	}

	// Ends the slot that measures, deletes every query and forgets the ring's place.
	void Destroy()
	{
		End();
		if (IsCreated())
			glDeleteQueries(static_cast<GLsizei>(NameCount), m_names.data());
		m_names.fill(0);
		m_readIndex = 0;
		m_writeIndex = 0;
		m_pending = 0;
		m_active = false;
	}

	// Starts measuring into the slot at the write index, unless one measures already or the ring
	// is full.
	void Begin()
	{
		if (!IsCreated() || m_active || m_pending >= Depth)
			return;
		for (size_t i = 0; i < Targets; i++)
			glBeginQuery(m_targets[i], Name(m_writeIndex, i));
		m_active = true;
	}

	// Closes the measuring slot and queues it for Collect.
	void End()
	{
		if (!m_active)
			return;
		for (size_t i = 0; i < Targets; i++)
			glEndQuery(m_targets[i]);
		m_writeIndex = static_cast<uint8_t>((m_writeIndex + 1) % Depth);
		m_active = false;
		m_pending++;
	}

	// Hands the results of the oldest ended slots to sink (one uint64_t per target), oldest first,
	// and stops at the first slot the GPU has not finished.
	template <typename Sink>
	void Collect(Sink&& sink)
	{
		while (m_pending > 0)
		{
			for (size_t i = 0; i < Targets; i++)
			{
				GLint available = GL_FALSE;
				glGetQueryObjectiv(Name(m_readIndex, i), GL_QUERY_RESULT_AVAILABLE, &available);
				if (!available)
					return;
			}
			Results results{};
			for (size_t i = 0; i < Targets; i++)
				glGetQueryObjectui64v(Name(m_readIndex, i), GL_QUERY_RESULT, &results[i]);
			sink(results);
			m_readIndex = static_cast<uint8_t>((m_readIndex + 1) % Depth);
			m_pending--;
		}
	}

private:
	GLuint Name(uint8_t slot, size_t target) const { return m_names[slot * Targets + target]; }

	std::array<GLenum, Targets> m_targets;
	std::array<GLuint, NameCount> m_names{};
	uint8_t m_readIndex = 0;
	uint8_t m_writeIndex = 0;
	uint8_t m_pending = 0;
	bool m_active = false;
};
