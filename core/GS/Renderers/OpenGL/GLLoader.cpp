/*
 * Builds the process-wide table of OpenGL function pointers and the flags that tell which versions
 * and extensions the current context offers. The lists in the header are expanded several times
 * here, into the pointer definitions, the lookup rows and the names, so these stay in step. A load
 * clears everything, reads version and extensions into the flags, then looks up the entry points
 * those flags allow. The feature queries read the same flags, so their answers describe the last
 * load.
 */
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <array>
#include <cstring>

#define KVEX_GL_DEFINE_ENTRY_POINT(type, name, version, extension) \
	namespace GLEntryPoints \
	{ \
		type name = nullptr; \
	}
KVEX_GL_ENTRY_POINTS(KVEX_GL_DEFINE_ENTRY_POINT)
#undef KVEX_GL_DEFINE_ENTRY_POINT

namespace
{
	constexpr size_t kFeatureCount = static_cast<size_t>(GLFeature::Count);

	struct VersionFlag
	{
		int major;
		int minor;
		GLFeature feature;
	};

	constexpr VersionFlag kVersions[] = {
#define KVEX_GL_VERSION_ROW(major, minor) {major, minor, GLFeature::VERSION_##major##_##minor},
		KVEX_GL_VERSIONS(KVEX_GL_VERSION_ROW)
#undef KVEX_GL_VERSION_ROW
	};

	struct ExtensionFlag
	{
		const char* name;
		GLFeature feature;
	};

	constexpr ExtensionFlag kExtensions[] = {
#define KVEX_GL_EXTENSION_ROW(name) {"GL_" #name, GLFeature::name},
		KVEX_GL_EXTENSIONS(KVEX_GL_EXTENSION_ROW)
#undef KVEX_GL_EXTENSION_ROW
	};

	// Indexed by the flag's value, so versions must come before extensions here, as they do in the
	// enum.
	constexpr const char* kFeatureNames[kFeatureCount] = {
#define KVEX_GL_VERSION_NAME(major, minor) "GL_VERSION_" #major "_" #minor,
#define KVEX_GL_EXTENSION_NAME(name) "GL_" #name,
		KVEX_GL_VERSIONS(KVEX_GL_VERSION_NAME) KVEX_GL_EXTENSIONS(KVEX_GL_EXTENSION_NAME)
#undef KVEX_GL_VERSION_NAME
#undef KVEX_GL_EXTENSION_NAME
	};

	std::array<bool, kFeatureCount> s_features = {};

	// Nothing equals Count, which Has rejects as out of range, so a provider column holding it
	// counts as absent.
	bool Provided(GLFeature version, GLFeature extension)
	{
		return GLLoader::Has(version) || GLLoader::Has(extension);
	}

	void ClearTable()
	{
		s_features = {};
#define KVEX_GL_CLEAR_ENTRY_POINT(type, name, version, extension) name = nullptr;
		KVEX_GL_ENTRY_POINTS(KVEX_GL_CLEAR_ENTRY_POINT)
#undef KVEX_GL_CLEAR_ENTRY_POINT
	}
} // namespace

bool GLLoader::Load(ProcAddressFn getProcAddress)
{
	// Pointers or fallbacks from an earlier load would otherwise stay in entries the new context
	// does not provide, since the fill below skips those.
	ClearTable();

	// The queries that tell what the context offers.
	const auto getIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(getProcAddress("glGetIntegerv"));
	const auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(getProcAddress("glGetStringi"));
	if (!getIntegerv || !getStringi || !getProcAddress("glGetString"))
		return false;

	GLint major = 0;
	GLint minor = 0;
	getIntegerv(GL_MAJOR_VERSION, &major);
	getIntegerv(GL_MINOR_VERSION, &minor);
	if (major <= 0)
		return false;

	// A flag also holds on later contexts: 4.3 sets the flags of 3.3 and 4.3, but not 4.4, as 3 >=
	// 4 fails.
	for (const VersionFlag& version : kVersions)
	{
		s_features[static_cast<size_t>(version.feature)] =
			major > version.major || (major == version.major && minor >= version.minor);
	}

	GLint extensionCount = 0;
	getIntegerv(GL_NUM_EXTENSIONS, &extensionCount);
	for (GLint i = 0; i < extensionCount; i++)
	{
		const char* name = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
		if (!name)
			continue;
		for (const ExtensionFlag& extension : kExtensions)
		{
			if (std::strcmp(name, extension.name) == 0)
			{
				s_features[static_cast<size_t>(extension.feature)] = true;
				break;
			}
		}
	}

#define KVEX_GL_LOAD_ENTRY_POINT(type, name, version, extension) \
	if (Provided(GLFeature::version, GLFeature::extension)) \
		name = reinterpret_cast<type>(getProcAddress(#name));
	KVEX_GL_ENTRY_POINTS(KVEX_GL_LOAD_ENTRY_POINT)
#undef KVEX_GL_LOAD_ENTRY_POINT
	return true;
}

bool GLLoader::Has(GLFeature feature)
{
	const size_t index = static_cast<size_t>(feature);
	return index < kFeatureCount && s_features[index];
}

// Only listed versions match: 3.4 gives false even on a 4.6 context.
bool GLLoader::HasVersion(int major, int minor)
{
	for (const VersionFlag& version : kVersions)
	{
		if (version.major == major && version.minor == minor)
			return Has(version.feature);
	}
	return false;
}

const char* GLLoader::FeatureName(GLFeature feature)
{
	const size_t index = static_cast<size_t>(feature);
	return index < kFeatureCount ? kFeatureNames[index] : "";
}
