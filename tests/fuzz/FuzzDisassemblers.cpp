// Instruction words from guest memory through every disassembler: the EE's (both flags), the IOP
// trace printer and both VU micro instances in each VU1 mode. Every word must give a bounded,
// terminated text; the sanitizer build checks the printers' reads and writes.

#include "core/Debugger/IopTraceDisasm.h"
#include "core/Debugger/R5900Disasm.h"
#include "core/Debugger/VuMicroDisasm.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_disassemblers: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string text;
	for (std::size_t offset = 0; offset + 4 <= size; offset += 4)
	{
		std::uint32_t word;
		std::memcpy(&word, data + offset, sizeof(word));
		const std::uint32_t address = static_cast<std::uint32_t>(offset);
		for (const bool simplify : {false, true})
		{
			text.clear();
			R5900Disasm::DisassembleOp(text, word, address, simplify);
			Require(!text.empty() && text.size() < 128, "EE text present and short");
		}
		Require(std::strlen(IopTraceDisasm::MainTable[word >> 26](word, address)) < IopTraceDisasm::TEXT_BUFFER_SIZE,
			"IOP line inside its buffer");
		// The engine pointer is VU1's mode: the interpreter (values), none (names).
		for (BaseVUmicroCPU* engine : {static_cast<BaseVUmicroCPU*>(&CpuIntVU1), static_cast<BaseVUmicroCPU*>(nullptr)})
		{
			CpuVU1 = engine;
			Require(std::strlen(VuMicroDisasm::DisassembleLower<1>(word, address)) < VuMicroDisasm::LINE_BUFFER_SIZE,
				"VU1 lower line inside its buffer");
			Require(std::strlen(VuMicroDisasm::DisassembleUpper<1>(word, address)) < VuMicroDisasm::LINE_BUFFER_SIZE,
				"VU1 upper line inside its buffer");
		}
		Require(std::strlen(VuMicroDisasm::DisassembleLower<0>(word, address)) < VuMicroDisasm::LINE_BUFFER_SIZE,
			"VU0 lower line inside its buffer");
		Require(std::strlen(VuMicroDisasm::DisassembleUpper<0>(word, address)) < VuMicroDisasm::LINE_BUFFER_SIZE,
			"VU0 upper line inside its buffer");
	}
	CpuVU1 = nullptr;
	return 0;
}
