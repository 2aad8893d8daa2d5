/*
 * Maps writable, executable pages for generated code and redirects the calling thread's x86Emitter
 * into them. Both constructors save the emitter's state before map changes it and the destructor
 * puts it back, so buffers that nest must be destroyed in reverse order of creation. A mapping
 * that fails leaves m_begin null, which valid() reports.
 */
#include "JitTestBuffer.h"

#include "common/emitter/Output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint8_t INT3 = 0xCC;

		std::size_t PageSize()
		{
			return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		}
	} // namespace

	JitTestBuffer::JitTestBuffer(std::size_t size)
		: m_savedOutput(x86Emitter::GetOutputPointer())
		, m_savedEnd(x86Emitter::GetOutputEndPointer())
		, m_savedBase(x86Emitter::GetBaseRegisterAddress())
	{
		map(size, 0);
	}

	JitTestBuffer::JitTestBuffer(std::size_t size, std::uintptr_t address)
		: m_savedOutput(x86Emitter::GetOutputPointer())
		, m_savedEnd(x86Emitter::GetOutputEndPointer())
		, m_savedBase(x86Emitter::GetBaseRegisterAddress())
	{
		map(size, address);
	}

	void JitTestBuffer::map(std::size_t size, std::uintptr_t address)
	{
		const std::size_t page = PageSize();
		// Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192, and the guard
		// page comes on top of that.
		m_size = (size + page - 1) / page * page;
		const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (address != 0 ? MAP_FIXED_NOREPLACE : 0);
		void* const mapping = mmap(reinterpret_cast<void*>(address), m_size + page, PROT_READ | PROT_WRITE | PROT_EXEC, flags, -1, 0);
		// A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint only, so a
		// mapping that landed elsewhere is given back.
		if (mapping == MAP_FAILED || (address != 0 && reinterpret_cast<std::uintptr_t>(mapping) != address))
		{
			if (mapping != MAP_FAILED)
				munmap(mapping, m_size + page);
			if (address == 0)
				ADD_FAILURE() << "mmap of " << m_size + page << " executable bytes failed: " << std::strerror(errno);
			m_size = 0;
			return;
		}
		m_begin = static_cast<std::uint8_t*>(mapping);
		mprotect(m_begin + m_size, page, PROT_NONE);
		x86Emitter::SetBaseRegisterAddress(0);
		reset();
	}

	JitTestBuffer::~JitTestBuffer()
	{
		if (m_begin != nullptr)
			munmap(m_begin, m_size + PageSize());
		x86Emitter::SetOutputPointer(m_savedOutput);
		x86Emitter::SetOutputEndPointer(m_savedEnd);
		x86Emitter::SetBaseRegisterAddress(m_savedBase);
	}

	void JitTestBuffer::activate() const
	{
		x86Emitter::SetOutputPointer(m_begin);
		x86Emitter::SetOutputEndPointer(end());
	}

	void JitTestBuffer::reset()
	{
		std::memset(m_begin, INT3, m_size);
		activate();
	}
} // namespace kvex::test
