#pragma once

// The OpenGL entry points of the device, reached through the process-wide table that GLLoader::Load
// fills from the context current at load time. Every listed name (glBindTexture, ...) is a function
// pointer: code calls it like the GL function, a capability fallback assigns another function to it,
// and tests swap it for a counting shim. An entry point is loaded only when the context's version or
// one of the extensions that provide it is present; otherwise it stays null, even where the driver's
// lookup would hand out a dispatch stub for any name.

// The GL/gl.h prototypes would clash with the table's names.
#ifdef __gl_h_
#error "Include GLLoader.h instead of GL/gl.h"
#endif
#define __gl_h_

#include <GL/glcorearb.h>

#include <cstdint>

// Entry points of EXT_direct_state_access and the NV extensions: not every glcorearb.h declares them.
using KvexPfnGlBindMultiTextureEXT = void(KHRONOS_APIENTRY*)(GLenum texunit, GLenum target, GLuint texture);
using KvexPfnGlTextureStorage2DEXT = void(KHRONOS_APIENTRY*)(
	GLuint texture, GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height);
using KvexPfnGlTextureSubImage2DEXT = void(KHRONOS_APIENTRY*)(GLuint texture, GLenum target, GLint level, GLint xoffset,
	GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels);
using KvexPfnGlCopyTextureSubImage2DEXT = void(KHRONOS_APIENTRY*)(GLuint texture, GLenum target, GLint level,
	GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height);
using KvexPfnGlCompressedTextureSubImage2DEXT = void(KHRONOS_APIENTRY*)(GLuint texture, GLenum target, GLint level,
	GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const void* bits);
using KvexPfnGlGetTextureImageEXT = void(KHRONOS_APIENTRY*)(
	GLuint texture, GLenum target, GLint level, GLenum format, GLenum type, void* pixels);
using KvexPfnGlTextureParameteriEXT = void(KHRONOS_APIENTRY*)(GLuint texture, GLenum target, GLenum pname, GLint param);
using KvexPfnGlGenerateTextureMipmapEXT = void(KHRONOS_APIENTRY*)(GLuint texture, GLenum target);
using KvexPfnGlTextureBarrierNV = void(KHRONOS_APIENTRY*)();
using KvexPfnGlCopyImageSubDataNV = void(KHRONOS_APIENTRY*)(GLuint srcName, GLenum srcTarget, GLint srcLevel, GLint srcX,
	GLint srcY, GLint srcZ, GLuint dstName, GLenum dstTarget, GLint dstLevel, GLint dstX, GLint dstY, GLint dstZ,
	GLsizei width, GLsizei height, GLsizei depth);

// The OpenGL versions that have a flag, oldest first.
#define KVEX_GL_VERSIONS(X) \
	X(1, 0) X(1, 1) X(1, 2) X(1, 3) X(1, 4) X(1, 5) X(2, 0) X(2, 1) X(3, 0) X(3, 1) X(3, 2) X(3, 3) X(4, 0) X(4, 1) \
		X(4, 2) X(4, 3) X(4, 4) X(4, 5) X(4, 6)

// The extensions the device asks about, and those that provide entry points it calls on contexts
// older than the version that made them core (KHR_debug, ARB_texture_storage).
#define KVEX_GL_EXTENSIONS(X) \
	X(AMD_conservative_depth) \
	X(ARB_buffer_storage) \
	X(ARB_clip_control) \
	X(ARB_conservative_depth) \
	X(ARB_copy_image) \
	X(ARB_direct_state_access) \
	X(ARB_get_program_binary) \
	X(ARB_pipeline_statistics_query) \
	X(ARB_shader_image_load_store) \
	X(ARB_shader_storage_buffer_object) \
	X(ARB_shading_language_420pack) \
	X(ARB_shading_language_packing) \
	X(ARB_texture_barrier) \
	X(ARB_texture_compression_bptc) \
	X(ARB_texture_filter_anisotropic) \
	X(ARB_texture_storage) \
	X(ARB_viewport_array) \
	X(EXT_direct_state_access) \
	X(EXT_shader_framebuffer_fetch) \
	X(EXT_texture_compression_s3tc) \
	X(EXT_texture_filter_anisotropic) \
	X(KHR_debug) \
	X(NV_copy_image) \
	X(NV_texture_barrier)

// One flag per version and extension. Nothing is never present: it fills the provider columns of
// entry points that only a version or only an extension provides.
enum class GLFeature : uint8_t
{
#define KVEX_GL_VERSION_FEATURE(major, minor) VERSION_##major##_##minor,
#define KVEX_GL_EXTENSION_FEATURE(name) name,
	KVEX_GL_VERSIONS(KVEX_GL_VERSION_FEATURE) KVEX_GL_EXTENSIONS(KVEX_GL_EXTENSION_FEATURE)
#undef KVEX_GL_VERSION_FEATURE
#undef KVEX_GL_EXTENSION_FEATURE
	Count,
	Nothing = Count,
};

// Every entry point the device calls: X(type, name, version that provides it, extension that
// provides it). Sorted by the version, then by name.
#define KVEX_GL_ENTRY_POINTS(X) \
	X(PFNGLCLEARPROC, glClear, VERSION_1_0, Nothing) \
	X(PFNGLCLEARCOLORPROC, glClearColor, VERSION_1_0, Nothing) \
	X(PFNGLDEPTHFUNCPROC, glDepthFunc, VERSION_1_0, Nothing) \
	X(PFNGLDEPTHMASKPROC, glDepthMask, VERSION_1_0, Nothing) \
	X(PFNGLDISABLEPROC, glDisable, VERSION_1_0, Nothing) \
	X(PFNGLENABLEPROC, glEnable, VERSION_1_0, Nothing) \
	X(PFNGLFINISHPROC, glFinish, VERSION_1_0, Nothing) \
	X(PFNGLFLUSHPROC, glFlush, VERSION_1_0, Nothing) \
	X(PFNGLGETBOOLEANVPROC, glGetBooleanv, VERSION_1_0, Nothing) \
	X(PFNGLGETERRORPROC, glGetError, VERSION_1_0, Nothing) \
	X(PFNGLGETFLOATVPROC, glGetFloatv, VERSION_1_0, Nothing) \
	X(PFNGLGETINTEGERVPROC, glGetIntegerv, VERSION_1_0, Nothing) \
	X(PFNGLGETSTRINGPROC, glGetString, VERSION_1_0, Nothing) \
	X(PFNGLGETTEXIMAGEPROC, glGetTexImage, VERSION_1_0, Nothing) \
	X(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv, VERSION_1_0, Nothing) \
	X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv, VERSION_1_0, Nothing) \
	X(PFNGLISENABLEDPROC, glIsEnabled, VERSION_1_0, Nothing) \
	X(PFNGLLINEWIDTHPROC, glLineWidth, VERSION_1_0, Nothing) \
	X(PFNGLPIXELSTOREIPROC, glPixelStorei, VERSION_1_0, Nothing) \
	X(PFNGLPOLYGONMODEPROC, glPolygonMode, VERSION_1_0, Nothing) \
	X(PFNGLREADBUFFERPROC, glReadBuffer, VERSION_1_0, Nothing) \
	X(PFNGLREADPIXELSPROC, glReadPixels, VERSION_1_0, Nothing) \
	X(PFNGLSCISSORPROC, glScissor, VERSION_1_0, Nothing) \
	X(PFNGLSTENCILFUNCPROC, glStencilFunc, VERSION_1_0, Nothing) \
	X(PFNGLSTENCILMASKPROC, glStencilMask, VERSION_1_0, Nothing) \
	X(PFNGLSTENCILOPPROC, glStencilOp, VERSION_1_0, Nothing) \
	X(PFNGLTEXPARAMETERIPROC, glTexParameteri, VERSION_1_0, Nothing) \
	X(PFNGLVIEWPORTPROC, glViewport, VERSION_1_0, Nothing) \
	X(PFNGLBINDTEXTUREPROC, glBindTexture, VERSION_1_1, Nothing) \
	X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D, VERSION_1_1, Nothing) \
	X(PFNGLDELETETEXTURESPROC, glDeleteTextures, VERSION_1_1, Nothing) \
	X(PFNGLDRAWARRAYSPROC, glDrawArrays, VERSION_1_1, Nothing) \
	X(PFNGLGENTEXTURESPROC, glGenTextures, VERSION_1_1, Nothing) \
	X(PFNGLISTEXTUREPROC, glIsTexture, VERSION_1_1, Nothing) \
	X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D, VERSION_1_1, Nothing) \
	X(PFNGLACTIVETEXTUREPROC, glActiveTexture, VERSION_1_3, Nothing) \
	X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D, VERSION_1_3, Nothing) \
	X(PFNGLBLENDCOLORPROC, glBlendColor, VERSION_1_4, Nothing) \
	X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate, VERSION_1_4, Nothing) \
	X(PFNGLBEGINQUERYPROC, glBeginQuery, VERSION_1_5, Nothing) \
	X(PFNGLBINDBUFFERPROC, glBindBuffer, VERSION_1_5, Nothing) \
	X(PFNGLBUFFERDATAPROC, glBufferData, VERSION_1_5, Nothing) \
	X(PFNGLBUFFERSUBDATAPROC, glBufferSubData, VERSION_1_5, Nothing) \
	X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, VERSION_1_5, Nothing) \
	X(PFNGLDELETEQUERIESPROC, glDeleteQueries, VERSION_1_5, Nothing) \
	X(PFNGLENDQUERYPROC, glEndQuery, VERSION_1_5, Nothing) \
	X(PFNGLGENBUFFERSPROC, glGenBuffers, VERSION_1_5, Nothing) \
	X(PFNGLGENQUERIESPROC, glGenQueries, VERSION_1_5, Nothing) \
	X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv, VERSION_1_5, Nothing) \
	X(PFNGLISBUFFERPROC, glIsBuffer, VERSION_1_5, Nothing) \
	X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer, VERSION_1_5, Nothing) \
	X(PFNGLATTACHSHADERPROC, glAttachShader, VERSION_2_0, Nothing) \
	X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate, VERSION_2_0, Nothing) \
	X(PFNGLCOMPILESHADERPROC, glCompileShader, VERSION_2_0, Nothing) \
	X(PFNGLCREATEPROGRAMPROC, glCreateProgram, VERSION_2_0, Nothing) \
	X(PFNGLCREATESHADERPROC, glCreateShader, VERSION_2_0, Nothing) \
	X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, VERSION_2_0, Nothing) \
	X(PFNGLDELETESHADERPROC, glDeleteShader, VERSION_2_0, Nothing) \
	X(PFNGLDRAWBUFFERSPROC, glDrawBuffers, VERSION_2_0, Nothing) \
	X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray, VERSION_2_0, Nothing) \
	X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, VERSION_2_0, Nothing) \
	X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, VERSION_2_0, Nothing) \
	X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, VERSION_2_0, Nothing) \
	X(PFNGLGETSHADERIVPROC, glGetShaderiv, VERSION_2_0, Nothing) \
	X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, VERSION_2_0, Nothing) \
	X(PFNGLISPROGRAMPROC, glIsProgram, VERSION_2_0, Nothing) \
	X(PFNGLISSHADERPROC, glIsShader, VERSION_2_0, Nothing) \
	X(PFNGLLINKPROGRAMPROC, glLinkProgram, VERSION_2_0, Nothing) \
	X(PFNGLSHADERSOURCEPROC, glShaderSource, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM1FPROC, glUniform1f, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM1IPROC, glUniform1i, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM2FVPROC, glUniform2fv, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM2IPROC, glUniform2i, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM2IVPROC, glUniform2iv, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORM4FVPROC, glUniform4fv, VERSION_2_0, Nothing) \
	X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv, VERSION_2_0, Nothing) \
	X(PFNGLUSEPROGRAMPROC, glUseProgram, VERSION_2_0, Nothing) \
	X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer, VERSION_2_0, Nothing) \
	X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase, VERSION_3_0, Nothing) \
	X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange, VERSION_3_0, Nothing) \
	X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer, VERSION_3_0, Nothing) \
	X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray, VERSION_3_0, Nothing) \
	X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv, VERSION_3_0, Nothing) \
	X(PFNGLCLEARBUFFERIVPROC, glClearBufferiv, VERSION_3_0, Nothing) \
	X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv, VERSION_3_0, Nothing) \
	X(PFNGLCOLORMASKIPROC, glColorMaski, VERSION_3_0, Nothing) \
	X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers, VERSION_3_0, Nothing) \
	X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays, VERSION_3_0, Nothing) \
	X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D, VERSION_3_0, Nothing) \
	X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers, VERSION_3_0, Nothing) \
	X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays, VERSION_3_0, Nothing) \
	X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap, VERSION_3_0, Nothing) \
	X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv, VERSION_3_0, Nothing) \
	X(PFNGLGETSTRINGIPROC, glGetStringi, VERSION_3_0, Nothing) \
	X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer, VERSION_3_0, Nothing) \
	X(PFNGLISVERTEXARRAYPROC, glIsVertexArray, VERSION_3_0, Nothing) \
	X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange, VERSION_3_0, Nothing) \
	X(PFNGLUNIFORM1UIPROC, glUniform1ui, VERSION_3_0, Nothing) \
	X(PFNGLUNIFORM3UIPROC, glUniform3ui, VERSION_3_0, Nothing) \
	X(PFNGLUNIFORM4UIVPROC, glUniform4uiv, VERSION_3_0, Nothing) \
	X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer, VERSION_3_0, Nothing) \
	X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync, VERSION_3_2, Nothing) \
	X(PFNGLDELETESYNCPROC, glDeleteSync, VERSION_3_2, Nothing) \
	X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex, VERSION_3_2, Nothing) \
	X(PFNGLFENCESYNCPROC, glFenceSync, VERSION_3_2, Nothing) \
	X(PFNGLBINDSAMPLERPROC, glBindSampler, VERSION_3_3, Nothing) \
	X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers, VERSION_3_3, Nothing) \
	X(PFNGLGENSAMPLERSPROC, glGenSamplers, VERSION_3_3, Nothing) \
	X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v, VERSION_3_3, Nothing) \
	X(PFNGLGETSAMPLERPARAMETERFVPROC, glGetSamplerParameterfv, VERSION_3_3, Nothing) \
	X(PFNGLGETSAMPLERPARAMETERIVPROC, glGetSamplerParameteriv, VERSION_3_3, Nothing) \
	X(PFNGLISSAMPLERPROC, glIsSampler, VERSION_3_3, Nothing) \
	X(PFNGLSAMPLERPARAMETERFPROC, glSamplerParameterf, VERSION_3_3, Nothing) \
	X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri, VERSION_3_3, Nothing) \
	X(PFNGLGETPROGRAMBINARYPROC, glGetProgramBinary, VERSION_4_1, ARB_get_program_binary) \
	X(PFNGLPROGRAMBINARYPROC, glProgramBinary, VERSION_4_1, ARB_get_program_binary) \
	X(PFNGLPROGRAMPARAMETERIPROC, glProgramParameteri, VERSION_4_1, ARB_get_program_binary) \
	X(PFNGLSCISSORINDEXEDPROC, glScissorIndexed, VERSION_4_1, ARB_viewport_array) \
	X(PFNGLVIEWPORTINDEXEDFPROC, glViewportIndexedf, VERSION_4_1, ARB_viewport_array) \
	X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier, VERSION_4_2, ARB_shader_image_load_store) \
	X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D, VERSION_4_2, ARB_texture_storage) \
	X(PFNGLCOPYIMAGESUBDATAPROC, glCopyImageSubData, VERSION_4_3, ARB_copy_image) \
	X(PFNGLDEBUGMESSAGECALLBACKPROC, glDebugMessageCallback, VERSION_4_3, KHR_debug) \
	X(PFNGLDEBUGMESSAGECONTROLPROC, glDebugMessageControl, VERSION_4_3, KHR_debug) \
	X(PFNGLDEBUGMESSAGEINSERTPROC, glDebugMessageInsert, VERSION_4_3, KHR_debug) \
	X(PFNGLINVALIDATEFRAMEBUFFERPROC, glInvalidateFramebuffer, VERSION_4_3, Nothing) \
	X(PFNGLBUFFERSTORAGEPROC, glBufferStorage, VERSION_4_4, ARB_buffer_storage) \
	X(PFNGLBINDTEXTUREUNITPROC, glBindTextureUnit, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLCLIPCONTROLPROC, glClipControl, VERSION_4_5, ARB_clip_control) \
	X(PFNGLCOMPRESSEDTEXTURESUBIMAGE2DPROC, glCompressedTextureSubImage2D, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLCOPYTEXTURESUBIMAGE2DPROC, glCopyTextureSubImage2D, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLCREATESAMPLERSPROC, glCreateSamplers, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLCREATETEXTURESPROC, glCreateTextures, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLGENERATETEXTUREMIPMAPPROC, glGenerateTextureMipmap, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLGETTEXTUREIMAGEPROC, glGetTextureImage, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLTEXTUREBARRIERPROC, glTextureBarrier, VERSION_4_5, ARB_texture_barrier) \
	X(PFNGLTEXTUREPARAMETERIPROC, glTextureParameteri, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLTEXTURESTORAGE2DPROC, glTextureStorage2D, VERSION_4_5, ARB_direct_state_access) \
	X(PFNGLTEXTURESUBIMAGE2DPROC, glTextureSubImage2D, VERSION_4_5, ARB_direct_state_access) \
	X(KvexPfnGlBindMultiTextureEXT, glBindMultiTextureEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlCompressedTextureSubImage2DEXT, glCompressedTextureSubImage2DEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlCopyTextureSubImage2DEXT, glCopyTextureSubImage2DEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlGenerateTextureMipmapEXT, glGenerateTextureMipmapEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlGetTextureImageEXT, glGetTextureImageEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlTextureParameteriEXT, glTextureParameteriEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlTextureStorage2DEXT, glTextureStorage2DEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlTextureSubImage2DEXT, glTextureSubImage2DEXT, Nothing, EXT_direct_state_access) \
	X(KvexPfnGlCopyImageSubDataNV, glCopyImageSubDataNV, Nothing, NV_copy_image) \
	X(KvexPfnGlTextureBarrierNV, glTextureBarrierNV, Nothing, NV_texture_barrier)

// The table itself. The pointers live in a namespace of their own, so that their symbols never meet
// the GL library's functions of the same names; the using-declarations let code call them by the GL
// names.
#define KVEX_GL_DECLARE_ENTRY_POINT(type, name, version, extension) \
	namespace GLEntryPoints \
	{ \
		extern type name; \
	} \
	using GLEntryPoints::name;
KVEX_GL_ENTRY_POINTS(KVEX_GL_DECLARE_ENTRY_POINT)
#undef KVEX_GL_DECLARE_ENTRY_POINT

namespace GLLoader
{
	// The address of a GL function by name, or null.
	using ProcAddressFn = void* (*)(const char* name);

	// Reads the version (GL_MAJOR_VERSION, GL_MINOR_VERSION) and the extensions (glGetStringi) of the
	// context current on this thread, sets every flag from them, and fills each entry point whose
	// version or extension is present; every other entry point becomes null. False when the queries
	// themselves are missing or report no version (no context is current): the table is then empty.
	// The caller serialises loads (GLContext::Create does).
	bool Load(ProcAddressFn getProcAddress);

	// Whether the loaded context offers the version (that version or a later one) or the extension.
	bool Has(GLFeature feature);
	bool HasVersion(int major, int minor);

	// The extension string of a flag, "GL_ARB_buffer_storage"; "GL_VERSION_4_4" style for versions.
	const char* FeatureName(GLFeature feature);
} // namespace GLLoader
