#pragma once

// The COP2 macro mode of VU0's microVU allocator, as the EE allocators see it. Macro mode does
// not exist yet: the release hooks have nothing to reset.

// The EE xmm allocator freed or reassigned a slot that held a VU0 register.
void mVUmacroReleaseXMMHook(int xmm);
// The EE x86 allocator freed or discarded a slot that held a VU0 integer register.
void mVUmacroReleaseX86Hook(int x86reg);
// Host general registers that COP2 macro code keeps pinned (eax, ecx and r12).
bool mVUisReservedX86reg(int x86reg);
