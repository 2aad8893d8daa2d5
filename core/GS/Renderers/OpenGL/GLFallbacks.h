#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

// Forwarding functions that stand in for entry points a context lacks, installed into the entry-
// point table by the device's capability probe, after the table is loaded.
namespace GLFallbacks
{
	// glScissorIndexed and glViewportIndexedf through glScissor and glViewport (index ignored).
	void InstallViewportArray();

	// glTextureBarrier as glTextureBarrierNV.
	void InstallTextureBarrierNV();
	// glTextureBarrier as a call that does nothing: barriers are emulated by copies.
	void InstallNoTextureBarrier();
	// glTextureBarrier as glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT).
	void InstallMemoryBarrierAsTextureBarrier();

	// The ten direct-state-access texture and sampler entry points the device uses, through
	// EXT_direct_state_access when useExtension, else by binding the object on texture unit 7
	// (recorded in the state cache) before editing it.
	void InstallDirectStateAccess(bool useExtension);

	// The unit the bind-to-edit forms use.
	inline constexpr GLuint EditTextureUnit = 7;
} // namespace GLFallbacks
