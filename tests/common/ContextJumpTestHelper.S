// uint64_t ContextJumpRoundTrip(JumpContext* context, int value)
//
// Fills every callee-saved register with a known pattern, saves a context, then from a deeper
// stack position with the registers clobbered jumps back with `value`. Returns the value the
// save call returned a second time in the low 32 bits and, in the high bits, one bit per
// register (RBX, RBP, R12-R15, RSP) that did not come back as it was.

	.text
	.globl ContextJumpRoundTrip
	.type ContextJumpRoundTrip, @function
	.p2align 4
ContextJumpRoundTrip:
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
	subq $24, %rsp                 // 16-byte aligned for the calls; slots for context, value, rsp
	.cfi_adjust_cfa_offset 24
	movq %rdi, 0(%rsp)
	movl %esi, 8(%rsp)
	movq %rsp, 16(%rsp)

	movabsq $0x1111111111111111, %rbx
	movabsq $0x2222222222222222, %rbp
	movabsq $0x3333333333333333, %r12
	movabsq $0x4444444444444444, %r13
	movabsq $0x5555555555555555, %r14
	movabsq $0x6666666666666666, %r15
	movq 0(%rsp), %rdi
	call SaveJumpContext
	movl %eax, %r8d                // a zero jump value must still be told apart: use the flag
	cmpb $0, jumped(%rip)
	jne 2f

	// First return: leave everything different, go deeper, and jump.
	movb $1, jumped(%rip)
	xorl %ebx, %ebx
	xorl %ebp, %ebp
	xorl %r12d, %r12d
	xorl %r13d, %r13d
	xorl %r14d, %r14d
	xorl %r15d, %r15d
	movq 0(%rsp), %rdi
	movl 8(%rsp), %esi
	subq $256, %rsp
	call JumpToSavedContext
	ud2

2:	// Second return.
	movb $0, jumped(%rip)
	xorl %eax, %eax
	movabsq $0x1111111111111111, %rcx
	cmpq %rcx, %rbx
	setne %al
	movabsq $0x2222222222222222, %rcx
	cmpq %rcx, %rbp
	setne %cl
	shlb $1, %cl
	orb %cl, %al
	movabsq $0x3333333333333333, %rcx
	cmpq %rcx, %r12
	setne %cl
	shlb $2, %cl
	orb %cl, %al
	movabsq $0x4444444444444444, %rcx
	cmpq %rcx, %r13
	setne %cl
	shlb $3, %cl
	orb %cl, %al
	movabsq $0x5555555555555555, %rcx
	cmpq %rcx, %r14
	setne %cl
	shlb $4, %cl
	orb %cl, %al
	movabsq $0x6666666666666666, %rcx
	cmpq %rcx, %r15
	setne %cl
	shlb $5, %cl
	orb %cl, %al
	cmpq %rsp, 16(%rsp)
	setne %cl
	shlb $6, %cl
	orb %cl, %al
	shlq $32, %rax
	orq %r8, %rax

	addq $24, %rsp
	.cfi_adjust_cfa_offset -24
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
	.size ContextJumpRoundTrip, .-ContextJumpRoundTrip

	.bss
jumped:
	.byte 0

	.section .note.GNU-stack, "", @progbits
