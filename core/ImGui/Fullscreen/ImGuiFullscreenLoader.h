#pragma once

// The texture loader thread of the full-screen layer, as its start-up and shutdown drive it.
namespace ImGuiFullscreen::Loader
{
	// Clears the quit flag and starts the thread; false when the system gives no thread.
	bool Start();
	// Sets the quit flag under the loader's lock, wakes and joins the thread, then drops what is
	// still queued (requests and finished images alike).
	void Stop();
} // namespace ImGuiFullscreen::Loader
