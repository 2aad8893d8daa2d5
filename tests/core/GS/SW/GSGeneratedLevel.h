#pragma once

#include "GSScanlineHarness.h"
#include "JitTestBuffer.h"

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace kvex::test
{
	// The generated functions of one vector level (eight pixels per step at AVX2, four at SSE4 and
	// AVX) for the flags of a processor-feature record, as a harness level. Each setup key's and selector's
	// function is generated on first use into a private executable buffer, and every call goes
	// through the callee-saved canary trampoline (the int arguments with garbage in their upper
	// halves, as the convention allows), which fails the running test when a register was not
	// kept. A selector the generator does not handle draws through the reference scanline. One
	// lives at a time; the harness calls it on the test's thread only.
	class GSGeneratedLevel
	{
	public:
		explicit GSGeneratedLevel(const HostCpuFeatures& cpu = GetHostCpuFeatures(), VectorIsa level = VectorIsa::AVX2);
		~GSGeneratedLevel();
		GSGeneratedLevel(const GSGeneratedLevel&) = delete;
		GSGeneratedLevel& operator=(const GSGeneratedLevel&) = delete;

		// The level whose setup and scanline entries dispatch to the generated functions.
		const GSScanlineLevel& level() const { return m_level; }

		struct Function
		{
			const void* entry = nullptr;
			size_t size = 0; // bytes generated; 0 for the reference route
		};
		// The function of a setup key or a selector, generating it when new. A failed generation
		// fails the test and gives the reference.
		Function Setup(uint64_t key);
		Function Scanline(uint64_t selector);

		// Functions generated so far.
		size_t GeneratedCount() const { return m_setups.size() + m_scanlines.size(); }

	private:
		Function Generate(bool setup, uint64_t key);

		HostCpuFeatures m_cpu;
		VectorIsa m_isa;
		GSScanlineLevel m_level;
		JitTestBuffer m_buffer;
		uint8_t* m_next;
		std::unordered_map<uint64_t, Function> m_setups;
		std::unordered_map<uint64_t, Function> m_scanlines;
	};
} // namespace kvex::test
