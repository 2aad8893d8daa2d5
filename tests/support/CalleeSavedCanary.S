// void KvexCallWithCanaries(const void* function, const uint64_t arguments[5], CanaryOutcome* outcome)
//
// System V entry. Loads four arguments into rcx, rdx, r8, r9 and the fifth into the first stack
// slot after the shadow space, fills rbx, rbp, rsi, rdi, r12-r15 and xmm6-xmm15 with the canaries
// below, calls the Windows x64 function with a 16-byte aligned stack and 32 bytes of shadow
// space, then stores rax, those registers and the stack pointer before and after the call into
// the outcome (layout in CalleeSavedCanary.cpp).

	.section .rodata
	.p2align 4
	.globl KvexCanaryGprValues
KvexCanaryGprValues:
	.quad 0x0B0B0B0B13572468, 0x0B0B0B0B24681357, 0x0B0B0B0B35791357, 0x0B0B0B0B46802468
	.quad 0x0C0C0C0C12121212, 0x0D0D0D0D13131313, 0x0E0E0E0E14141414, 0x0F0F0F0F15151515
	.p2align 4
	.globl KvexCanaryXmmValues
KvexCanaryXmmValues:
	.quad 0x6666666606060606, 0x0606060666666666
	.quad 0x7777777707070707, 0x0707070777777777
	.quad 0x8888888808080808, 0x0808080888888888
	.quad 0x9999999909090909, 0x0909090999999999
	.quad 0xAAAAAAAA0A0A0A0A, 0x0A0A0A0AAAAAAAAA
	.quad 0xBBBBBBBB0B0B0B0B, 0x0B0B0B0BBBBBBBBB
	.quad 0xCCCCCCCC0C0C0C0C, 0x0C0C0C0CCCCCCCCC
	.quad 0xDDDDDDDD0D0D0D0D, 0x0D0D0D0DDDDDDDDD
	.quad 0xEEEEEEEE0E0E0E0E, 0x0E0E0E0EEEEEEEEE
	.quad 0xFFFFFFFF0F0F0F0F, 0x0F0F0F0FFFFFFFFF

	.text
	.globl KvexCallWithCanaries
	.type KvexCallWithCanaries, @function
	.p2align 4
KvexCallWithCanaries:
	.cfi_startproc
	pushq %rbx
	.cfi_adjust_cfa_offset 8
	pushq %rbp
	.cfi_adjust_cfa_offset 8
	pushq %r12
	.cfi_adjust_cfa_offset 8
	pushq %r13
	.cfi_adjust_cfa_offset 8
	pushq %r14
	.cfi_adjust_cfa_offset 8
	pushq %r15
	.cfi_adjust_cfa_offset 8
	subq $56, %rsp                  // 16-byte aligned: shadow space at 0-31, the fifth argument
	.cfi_adjust_cfa_offset 56       // at 32, the outcome at 40
	movq %rdx, 40(%rsp)
	movq %rdi, %rax
	movq %rsi, %r11
	movq 32(%r11), %r10
	movq %r10, 32(%rsp)
	movq 0(%r11), %rcx
	movq 8(%r11), %rdx
	movq 16(%r11), %r8
	movq 24(%r11), %r9

	leaq KvexCanaryGprValues(%rip), %r10
	movq 0(%r10), %rbx
	movq 8(%r10), %rbp
	movq 16(%r10), %rsi
	movq 24(%r10), %rdi
	movq 32(%r10), %r12
	movq 40(%r10), %r13
	movq 48(%r10), %r14
	movq 56(%r10), %r15
	leaq KvexCanaryXmmValues(%rip), %r10
	movdqa 0(%r10), %xmm6
	movdqa 16(%r10), %xmm7
	movdqa 32(%r10), %xmm8
	movdqa 48(%r10), %xmm9
	movdqa 64(%r10), %xmm10
	movdqa 80(%r10), %xmm11
	movdqa 96(%r10), %xmm12
	movdqa 112(%r10), %xmm13
	movdqa 128(%r10), %xmm14
	movdqa 144(%r10), %xmm15
	movq 40(%rsp), %r11
	movq %rsp, 72(%r11)

	call *%rax

	movq 40(%rsp), %r11
	movq %rsp, 80(%r11)
	movq %rax, 0(%r11)
	movq %rbx, 8(%r11)
	movq %rbp, 16(%r11)
	movq %rsi, 24(%r11)
	movq %rdi, 32(%r11)
	movq %r12, 40(%r11)
	movq %r13, 48(%r11)
	movq %r14, 56(%r11)
	movq %r15, 64(%r11)
	movdqa %xmm6, 96(%r11)
	movdqa %xmm7, 112(%r11)
	movdqa %xmm8, 128(%r11)
	movdqa %xmm9, 144(%r11)
	movdqa %xmm10, 160(%r11)
	movdqa %xmm11, 176(%r11)
	movdqa %xmm12, 192(%r11)
	movdqa %xmm13, 208(%r11)
	movdqa %xmm14, 224(%r11)
	movdqa %xmm15, 240(%r11)

	addq $56, %rsp
	.cfi_adjust_cfa_offset -56
	popq %r15
	.cfi_adjust_cfa_offset -8
	popq %r14
	.cfi_adjust_cfa_offset -8
	popq %r13
	.cfi_adjust_cfa_offset -8
	popq %r12
	.cfi_adjust_cfa_offset -8
	popq %rbp
	.cfi_adjust_cfa_offset -8
	popq %rbx
	.cfi_adjust_cfa_offset -8
	ret
	.cfi_endproc
	.size KvexCallWithCanaries, .-KvexCallWithCanaries

	.section .note.GNU-stack, "", @progbits
