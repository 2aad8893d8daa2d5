// Save and jump for the System V x86-64 ABI; layout of the context buffer:
//   0 return address      8 RBX      16 RSP after the return      24 RBP
//  32 R12   40 R13   48 R14   56 R15   64 MXCSR (4 bytes)   68 x87 control word (2 bytes)

	.text

	.globl SaveJumpContext
	.type SaveJumpContext, @function
	.p2align 4
SaveJumpContext:
	.cfi_startproc
	movq (%rsp), %rax
	movq %rax, 0(%rdi)
	movq %rbx, 8(%rdi)
	leaq 8(%rsp), %rax
	movq %rax, 16(%rdi)
	movq %rbp, 24(%rdi)
	movq %r12, 32(%rdi)
	movq %r13, 40(%rdi)
	movq %r14, 48(%rdi)
	movq %r15, 56(%rdi)
	stmxcsr 64(%rdi)
	fnstcw 68(%rdi)
	xorl %eax, %eax
	ret
	.cfi_endproc
	.size SaveJumpContext, .-SaveJumpContext

	.globl JumpToSavedContext
	.type JumpToSavedContext, @function
	.p2align 4
JumpToSavedContext:
	.cfi_startproc
#ifdef KVEX_SANITIZE
	// The abandoned frames' stack is still poisoned by the address sanitizer; release it as
	// longjmp would, or the next calls on that stack report false errors.
	pushq %rdi
	.cfi_adjust_cfa_offset 8
	pushq %rsi
	.cfi_adjust_cfa_offset 8
	subq $8, %rsp
	.cfi_adjust_cfa_offset 8
	call __asan_handle_no_return@PLT
	addq $8, %rsp
	.cfi_adjust_cfa_offset -8
	popq %rsi
	.cfi_adjust_cfa_offset -8
	popq %rdi
	.cfi_adjust_cfa_offset -8
#endif
	movq 8(%rdi), %rbx
	movq 24(%rdi), %rbp
	movq 32(%rdi), %r12
	movq 40(%rdi), %r13
	movq 48(%rdi), %r14
	movq 56(%rdi), %r15
	ldmxcsr 64(%rdi)
	fldcw 68(%rdi)
	movq 16(%rdi), %rsp
	movl %esi, %eax
	jmpq *0(%rdi)
	.cfi_endproc
	.size JumpToSavedContext, .-JumpToSavedContext

	.section .note.GNU-stack, "", @progbits
