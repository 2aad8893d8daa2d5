#pragma once

#include <cstdint>

namespace x86Emitter
{
	// The frame of an entry stub of generated code: saves the registers the Windows x64
	// convention keeps (rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15), aligns the stack to 16 bytes,
	// reserves the 32-byte shadow space every host call from generated code uses, and loads rbx
	// with the thread's base-register address when one is set. The constructor writes the
	// prologue at the output pointer, the destructor the epilogue wherever the output pointer
	// then is (without RET: the caller writes it).
	//
	// The recompilers create it with baseFrame false, saveBasePointer true, offset 0.
	class ScopedFrame
	{
	public:
		// baseFrame: PUSH rbp; MOV rbp, rsp, and LEAVE at the end. saveBasePointer (without a base
		// frame): PUSH rbp / POP rbp. offset: bytes the caller keeps on the stack beyond these.
		ScopedFrame(bool baseFrame, bool saveBasePointer, std::int32_t offset);
		~ScopedFrame();

		ScopedFrame(const ScopedFrame&) = delete;
		ScopedFrame& operator=(const ScopedFrame&) = delete;

		// Bytes above the 16-byte boundary before the pad: the caller's offset, the return
		// address, rbp when pushed and the seven register pushes.
		std::int32_t Offset() const { return m_offset; }

	private:
		bool m_baseFrame;
		bool m_saveBasePointer;
		std::int32_t m_offset;
	};
} // namespace x86Emitter
