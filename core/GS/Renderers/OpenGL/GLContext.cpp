/*
 * Creates a context through EGL and fills the GL function table from it when no living context
 * holds the table. Create counts each context it returns as a holder and the destructor takes it
 * off again, so the table is reloaded only after the count has fallen to zero. The loader's
 * callback receives just a name, so a static pointer, set around the load under the mutex, tells
 * it which context to ask.
 */
#include "core/GS/Renderers/OpenGL/GLContext.h"

#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <mutex>

namespace
{
	// The loader's context reference and the count of contexts that hold the table. The adapter query
	// may create a context on the settings thread while the GS thread creates the device's.
	std::mutex s_loaderMutex;
	GLContext* s_loaderContext = nullptr;
	uint32_t s_loaderTableHolders = 0;
	GLContext::ProcAddressFilter s_procAddressFilter = nullptr;
} // namespace

GLContext::GLContext(const GSWindowInfo& windowInfo)
	: m_windowInfo(windowInfo)
{
}

GLContext::~GLContext()
{
	if (m_holdsLoaderTable)
	{
		std::lock_guard lock(s_loaderMutex);
		s_loaderTableHolders--;
	}
}

void GLContext::HoldLoaderTable()
{
	std::lock_guard lock(s_loaderMutex);
	s_loaderTableHolders++;
	m_holdsLoaderTable = true;
}

std::unique_ptr<GLContext> GLContext::Create(const GSWindowInfo& windowInfo, Error* error)
{
	std::unique_ptr<GLContext> context = GLContextEGL::Create(windowInfo, CreateVersions, error);
	if (!context)
		return nullptr;

	{
		std::lock_guard lock(s_loaderMutex);
		if (s_loaderTableHolders == 0)
		{
			s_loaderContext = context.get();
			const bool loaded = GLLoader::Load(&GLContext::LoaderProcAddress);
			s_loaderContext = nullptr;
			if (!loaded)
			{
				Error::StoreText(error, "Failed to load GL functions for GLAD");
				// Destroyed with the mutex held, which works because m_holdsLoaderTable is still
				// false and the destructor therefore does not lock it again.
				context.reset();
				return nullptr;
			}
		}
		s_loaderTableHolders++;
		context->m_holdsLoaderTable = true;
	}
	return context;
}

void* GLContext::LoaderProcAddress(const char* name)
{
	void* address = s_loaderContext ? s_loaderContext->GetProcAddress(name) : nullptr;
	return s_procAddressFilter ? s_procAddressFilter(name, address) : address;
}

void GLContext::SetProcAddressFilterForTest(ProcAddressFilter filter)
{
	std::lock_guard lock(s_loaderMutex);
	s_procAddressFilter = filter;
}
