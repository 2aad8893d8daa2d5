#pragma once

#include <cstddef>
#include <cstdint>

namespace kvex::test
{
	// Read-write-execute pages for generated code, followed by a PROT_NONE guard page so that a
	// write or a run past the end faults at once. The pages start filled with INT3. While it
	// lives, the calling thread's emitter writes into it: the output pointer at the start, the
	// output end at the guard page and no base-register address; destruction gives the thread
	// back the emitter state it had before.
	class JitTestBuffer
	{
	public:
		static constexpr std::size_t DEFAULT_SIZE = 64 * 1024;

		explicit JitTestBuffer(std::size_t size = DEFAULT_SIZE);
		// At exactly `address` (page aligned) when that range is free; valid() says whether it was.
		JitTestBuffer(std::size_t size, std::uintptr_t address);
		~JitTestBuffer();
		JitTestBuffer(const JitTestBuffer&) = delete;
		JitTestBuffer& operator=(const JitTestBuffer&) = delete;

		bool valid() const { return m_begin != nullptr; }
		std::uint8_t* begin() const { return m_begin; }
		// The first byte of the guard page.
		std::uint8_t* end() const { return m_begin + m_size; }
		std::size_t size() const { return m_size; }

		// Points the calling thread's output pointer and output end at this buffer again.
		void activate() const;
		// Refills the pages with INT3 and activates the buffer from its start.
		void reset();

		// Generated code at the start of the buffer, as a function pointer of type F.
		template <typename F>
		F entry() const
		{
			return reinterpret_cast<F>(m_begin);
		}

	private:
		void map(std::size_t size, std::uintptr_t address);

		std::uint8_t* m_begin = nullptr;
		std::size_t m_size = 0;
		std::uint8_t* m_savedOutput;
		std::uint8_t* m_savedEnd;
		std::uint64_t m_savedBase;
	};
} // namespace kvex::test
