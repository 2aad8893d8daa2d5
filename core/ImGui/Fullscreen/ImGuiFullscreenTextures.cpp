// The full-screen layer's images: a least-recently-used cache of device textures, a loader thread
// that reads and decodes files and renders SVG documents off the GS thread, and the fitting of
// images into boxes.

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenLoader.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <fmt/format.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	// A string hash that takes views too, so a lookup by view builds no string.
	struct KeyHash
	{
		using is_transparent = void;
		std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
	};

	// Least recently used: every insert and hit stamps the entry with the next use count.
	template <typename Value>
	class LruCache
	{
	public:
		explicit LruCache(std::size_t capacity)
			: m_capacity(capacity)
		{
		}

		// A miss gives null. A hit counts as a use, so an entry that is often asked for is kept
		// from eviction. The pointer stays good while the entry lives, as this map keeps its nodes
		// in place on a rehash.
		Value* Lookup(std::string_view key)
		{
			const auto it = m_entries.find(key);
			if (it == m_entries.end())
				return nullptr;
			it->second.lastUse = ++m_useCounter;
			return &it->second.value;
		}

		// Evicted and replaced values go to the sink, which decides when they die.
		template <typename Sink>
		Value& Insert(std::string_view key, Value value, Sink&& sink)
		{
			// Room is made before the new entry goes in: a fresh Entry has lastUse 0 and would
			// otherwise be picked as the oldest at once.
			if (m_entries.size() >= m_capacity && !m_entries.empty())
				EvictDownTo(m_capacity - 1, sink);
			auto it = m_entries.find(key);
			if (it == m_entries.end())
				it = m_entries.emplace(std::string(key), Entry{}).first;
			else
				sink(std::move(it->second.value));
			it->second.value = std::move(value);
			it->second.lastUse = ++m_useCounter;
			return it->second.value;
		}

		// Sinks and erases the entry with the smallest use stamp until at most count remain,
		// scanning the whole map for each one. With stamps 4, 9 and 2 and a count of 2, the entry
		// stamped 2 goes.
		template <typename Sink>
		void EvictDownTo(std::size_t count, Sink&& sink)
		{
			while (m_entries.size() > count && !m_entries.empty())
			{
				auto oldest = m_entries.begin();
				for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
				{
					if (it->second.lastUse < oldest->second.lastUse)
						oldest = it;
				}
				sink(std::move(oldest->second.value));
				m_entries.erase(oldest);
			}
		}

		// The sink gets the value before the erase, so it can keep the object alive past its
		// entry. Returns false, without calling the sink, when the key is absent.
		template <typename Sink>
		bool Remove(std::string_view key, Sink&& sink)
		{
			const auto it = m_entries.find(key);
			if (it == m_entries.end())
				return false;
			sink(std::move(it->second.value));
			m_entries.erase(it);
			return true;
		}

		template <typename Sink>
		void Clear(Sink&& sink)
		{
			for (auto& [key, entry] : m_entries)
				sink(std::move(entry.value));
			m_entries.clear();
		}

		std::size_t Size() const { return m_entries.size(); }
		std::size_t Capacity() const { return m_capacity; }

	private:
		struct Entry
		{
			Value value{};
			std::uint64_t lastUse = 0;
		};
		// Both the hash and std::equal_to<> are transparent; with only one of them so, find would
		// need a std::string again.
		std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> m_entries;
		std::uint64_t m_useCounter = 0;
		std::size_t m_capacity;
	};

	using TexturePtr = std::shared_ptr<GSTexture>;

	struct SvgRequest
	{
		std::uint8_t fitMode;
		ImVec2 size;
		std::string path;
	};

	// A decoded image on its way from the loader to UploadLoadedTextures; key is the cache key
	// whose placeholder it replaces.
	struct LoadedImage
	{
		std::string key;
		RGBA8Image image;
	};

	struct TextureState
	{
		// GS thread only.
		LruCache<TexturePtr> cache{ImGuiFullscreen::TextureCacheCapacity};
		// Shared by the entries that wait for an image or failed to load; null until it is set
		// through PlaceholderTexture.
		TexturePtr placeholder;
		// Evicted and replaced textures: their pointers may sit in this frame's draw lists, so they
		// go back to the pool at the next frame's start.
		std::vector<TexturePtr> retired;

		// The loader's queues, under its mutex.
		std::mutex mutex;
		std::condition_variable wake;
		std::deque<std::string> pathRequests;
		std::deque<SvgRequest> svgRequests;
		std::deque<LoadedImage> results;
		bool quit = false;
		Threading::Thread thread;
		// Not covered by the mutex: Start, Stop and IsTextureLoaderRunning use it without the
		// lock, so they belong on one thread.
		bool running = false;

		// SVG file contents, used by the GS thread and the loader alike.
		std::mutex svgDataMutex;
		LruCache<std::vector<std::uint8_t>> svgData{ImGuiFullscreen::SvgDataCacheCapacity};
	};
	TextureState& State()
	{
		static TextureState state;
		return state;
	}

	void Retire(TexturePtr texture)
	{
		if (texture)
			State().retired.push_back(std::move(texture));
	}

	void DropBytes(std::vector<std::uint8_t>&&)
	{
	}

	// The deleter hands the texture back to the device when the last owner lets go, so nothing
	// here deletes a GSTexture directly.
	TexturePtr Own(GSTexture* texture)
	{
		return TexturePtr(texture, [](GSTexture* t) { GSDevice::RecycleTexture(t); });
	}

	GSTexture* Cached(std::string_view key, TexturePtr texture)
	{
		return State().cache.Insert(key, std::move(texture), [](TexturePtr&& old) { Retire(std::move(old)); }).get();
	}

	// Rooted paths are read as they stand, others from the resources folder.
	std::string ResourcePath(std::string_view path)
	{
		if (Path::IsRootedPath(path))
			return std::string(path);
		return Path::JoinPath(DataFolders::Resources, path);
	}

	void LogError(fmt::string_view format, std::string_view name)
	{
		Logging::WriteFormattedArgs(LogLevel::Error, ConsoleColour::StrongRed, format, fmt::make_format_args(name));
	}

	// The document bytes, from the cache or the file.
	std::optional<std::vector<std::uint8_t>> SvgBytes(std::string_view path)
	{
		TextureState& state = State();
		{
			// The lock covers only the lookup and the copy. A copy is returned because the other
			// thread may evict the entry once the lock is gone.
			std::lock_guard lock(state.svgDataMutex);
			if (const std::vector<std::uint8_t>* bytes = state.svgData.Lookup(path))
				return *bytes;
		}
		// Read without the lock, so a slow file doesn't hold up the other thread. If both miss on
		// one path, both read it and the later Insert replaces the earlier bytes.
		std::optional<std::vector<std::uint8_t>> bytes = FileSystem::ReadWholeFileBytes(ResourcePath(path));
		if (!bytes)
		{
			LogError("Failed to open texture resource '{}'", path);
			return std::nullopt;
		}
		std::lock_guard lock(state.svgDataMutex);
		state.svgData.Insert(path, *bytes, DropBytes);
		return bytes;
	}

	// Cairo's premultiplied native-endian ARGB to straight RGBA bytes.
	void UnpremultiplyToRgba(std::vector<std::uint32_t>& pixels)
	{
		for (std::uint32_t& pixel : pixels)
		{
			const std::uint32_t a = pixel >> 24;
			std::uint32_t r = (pixel >> 16) & 0xFF;
			std::uint32_t g = (pixel >> 8) & 0xFF;
			std::uint32_t b = pixel & 0xFF;
			// Zero alpha can't be divided by and full alpha needs no change. Adding a / 2 rounds
			// to the nearest value: alpha 128 with a stored red of 64 gives (64 * 255 + 64) / 128
			// = 128. The cap keeps a channel that exceeds its alpha from spilling into the next
			// byte.
			if (a != 0 && a != 0xFF)
			{
				r = std::min<std::uint32_t>((r * 255 + a / 2) / a, 255);
				g = std::min<std::uint32_t>((g * 255 + a / 2) / a, 255);
				b = std::min<std::uint32_t>((b * 255 + a / 2) / a, 255);
			}
			// Red lands in the lowest byte, which on a little-endian machine gives the memory
			// order R, G, B, A.
			pixel = r | (g << 8) | (b << 16) | (a << 24);
		}
	}

	// Runs until quit and holds the lock except while an image is read or rendered, so the GS
	// thread can queue requests and take results meanwhile. A path that arrives during the SVG
	// loop waits until that queue is empty. A failed load leaves no result, so its cache entry
	// keeps the placeholder.
	void LoaderMain()
	{
		Threading::NameCurrentThread("ImGuiFullscreen Texture Loader");
		TextureState& state = State();
		std::unique_lock lock(state.mutex);
		for (;;)
		{
			// The predicate is tested before the first wait, so requests queued before the thread
			// started are picked up without a signal.
			state.wake.wait(lock, [&] { return state.quit || !state.pathRequests.empty() || !state.svgRequests.empty(); });
			if (state.quit)
				break;
			while (!state.pathRequests.empty() && !state.quit)
			{
				std::string path = std::move(state.pathRequests.front());
				state.pathRequests.pop_front();
				lock.unlock();
				std::optional<RGBA8Image> image = ImGuiFullscreen::LoadTextureImage(path);
				lock.lock();
				if (image)
					state.results.push_back({std::move(path), std::move(*image)});
			}
			while (!state.svgRequests.empty() && !state.quit)
			{
				SvgRequest request = std::move(state.svgRequests.front());
				state.svgRequests.pop_front();
				lock.unlock();
				std::optional<RGBA8Image> image = ImGuiFullscreen::RenderSvgImage(request.path, request.size, request.fitMode);
				lock.lock();
				if (image)
				{
					// The same function builds the key here and in SvgTextureForSizeAsync; if the
					// two differed, the image would be cached under a key that the caller doesn't
					// look up.
					state.results.push_back(
						{ImGuiFullscreen::SvgTextureKey(request.path, request.size, request.fitMode), std::move(*image)});
				}
			}
		}
		state.pathRequests.clear();
		state.svgRequests.clear();
	}
} // namespace

bool ImGuiFullscreen::Loader::Start()
{
	TextureState& state = State();
	if (state.running)
		return true;
	{
		// A previous Stop left quit set; without this reset a new thread would leave at once.
		std::lock_guard lock(state.mutex);
		state.quit = false;
	}
	state.running = state.thread.Start(LoaderMain);
	return state.running;
}

void ImGuiFullscreen::Loader::Stop()
{
	TextureState& state = State();
	if (state.running)
	{
		{
			// Set under the mutex so that the change can't fall between the loader's predicate
			// test and its sleep, which would lose the wake-up.
			std::lock_guard lock(state.mutex);
			state.quit = true;
		}
		state.wake.notify_one();
		// Joined with the mutex released, as the loader must take it again to see quit.
		state.thread.Join();
		state.running = false;
	}
	std::lock_guard lock(state.mutex);
	state.pathRequests.clear();
	state.svgRequests.clear();
	state.results.clear();
}

bool ImGuiFullscreen::IsTextureLoaderRunning()
{
	return State().running;
}

std::string ImGuiFullscreen::SvgTextureKey(std::string_view path, const ImVec2& size, std::uint8_t fitMode)
{
	// Path, size and mode together name one rendering, so each size of a document has its own
	// entry. With a size of 64.5 by 32.5 and mode 1, a.svg becomes a.svg_64.5x32.5_1.
	return fmt::format("{}_{}x{}_{}", path, size.x, size.y, static_cast<unsigned>(fitMode));
}

GSTexture* ImGuiFullscreen::TextureForPath(std::string_view path)
{
	TextureState& state = State();
	if (TexturePtr* hit = state.cache.Lookup(path))
		return hit->get();
	// Caching the placeholder at once makes later frames hit, so a path is queued once rather than
	// each frame until it loads.
	GSTexture* placeholder = Cached(path, state.placeholder);
	{
		std::lock_guard lock(state.mutex);
		state.pathRequests.emplace_back(path);
	}
	state.wake.notify_one();
	return placeholder;
}

GSTexture* ImGuiFullscreen::LoadCachedTexture(std::string_view path)
{
	if (TexturePtr* hit = State().cache.Lookup(path))
		return hit->get();
	// Blocks on the file, the decoding and the upload. A failure caches the placeholder, so it
	// isn't tried again until the entry leaves the cache.
	return Cached(path, LoadTexture(path));
}

GSTexture* ImGuiFullscreen::SvgTextureForSize(std::string_view path, const ImVec2& size, std::uint8_t fitMode)
{
	const std::string key = SvgTextureKey(path, size, fitMode);
	if (TexturePtr* hit = State().cache.Lookup(key))
		return hit->get();
	return Cached(key, LoadSvgTexture(path, size, fitMode));
}

GSTexture* ImGuiFullscreen::SvgTextureForSize(std::string_view path, std::uint32_t width, std::uint32_t height)
{
	if (width == 0 || height == 0)
		return nullptr;
	return SvgTextureForSize(path, ImVec2(static_cast<float>(width), static_cast<float>(height)), 0);
}

GSTexture* ImGuiFullscreen::SvgTextureForSizeAsync(std::string_view path, const ImVec2& size, std::uint8_t fitMode)
{
	TextureState& state = State();
	const std::string key = SvgTextureKey(path, size, fitMode);
	if (TexturePtr* hit = state.cache.Lookup(key))
		return hit->get();
	GSTexture* placeholder = Cached(key, state.placeholder);
	{
		std::lock_guard lock(state.mutex);
		state.svgRequests.push_back({fitMode, size, std::string(path)});
	}
	state.wake.notify_one();
	return placeholder;
}

bool ImGuiFullscreen::DropCachedTexture(std::string_view key)
{
	return State().cache.Remove(key, [](TexturePtr&& old) { Retire(std::move(old)); });
}

std::shared_ptr<GSTexture>& ImGuiFullscreen::PlaceholderTexture()
{
	return State().placeholder;
}

std::shared_ptr<GSTexture> ImGuiFullscreen::LoadTexture(std::string_view path)
{
	if (std::optional<RGBA8Image> image = LoadTextureImage(path))
	{
		if (TexturePtr texture = UploadTexture(path, *image))
			return texture;
	}
	return State().placeholder;
}

std::shared_ptr<GSTexture> ImGuiFullscreen::LoadSvgTexture(std::string_view path, const ImVec2& size, std::uint8_t fitMode)
{
	if (std::optional<RGBA8Image> image = RenderSvgImage(path, size, fitMode))
	{
		if (TexturePtr texture = UploadTexture(path, *image))
			return texture;
	}
	return State().placeholder;
}

std::shared_ptr<GSTexture> ImGuiFullscreen::UploadTexture(std::string_view name, const RGBA8Image& image)
{
	const std::uint32_t width = image.GetWidth();
	const std::uint32_t height = image.GetHeight();
	GSTexture* texture = GSActiveDevice && !image.IsEmpty() ?
							 GSActiveDevice->AllocateTexture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
								 1, GSTextureFormat::RGBA8, false) :
							 nullptr;
	if (!texture)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "failed to create {}x{} texture for resource",
			width, height);
		return nullptr;
	}
	if (!texture->Upload(GSRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
			image.GetPixels().data(), width * 4, 0))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to upload {}x{} texture for resource",
			width, height);
		// Not yet wrapped by Own, so it has to be returned by hand.
		GSActiveDevice->ReturnTextureToPool(texture);
		return nullptr;
	}
	Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "Uploaded texture resource '{}' ({}x{})", name,
		width, height);
	return Own(texture);
}

std::optional<RGBA8Image> ImGuiFullscreen::LoadTextureImage(std::string_view path)
{
	std::optional<std::vector<std::uint8_t>> bytes = FileSystem::ReadWholeFileBytes(ResourcePath(path));
	if (!bytes)
	{
		LogError("Failed to open texture resource '{}'", path);
		return std::nullopt;
	}
	RGBA8Image image;
	if (!image.ReadMemory(path, bytes->data(), bytes->size()))
	{
		LogError("Failed to read texture resource '{}'", path);
		return std::nullopt;
	}
	return image;
}

std::optional<RGBA8Image> ImGuiFullscreen::RenderSvgImage(std::string_view path, const ImVec2& size, std::uint8_t fitMode)
{
	const std::optional<std::vector<std::uint8_t>> bytes = SvgBytes(path);
	if (!bytes)
		return std::nullopt;
	return RenderSvgDocument(*bytes, path, size, fitMode);
}

std::optional<RGBA8Image> ImGuiFullscreen::RenderSvgDocument(std::span<const std::uint8_t> document, std::string_view name,
	const ImVec2& size, std::uint8_t fitMode)
{
	GError* error = nullptr;
	// error is set only when no handle comes back, and that case leaves the function below. So it
	// is still null when the render call gets it, as GLib requires.
	RsvgHandle* handle = document.empty() ? nullptr : rsvg_handle_new_from_data(document.data(), document.size(), &error);
	if (error)
		g_error_free(error);
	double w = 0.0;
	double h = 0.0;
	if (handle && !rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h))
	{
		// No absolute size: the view box gives the document's own size.
		gboolean hasViewBox = FALSE;
		RsvgRectangle viewBox{};
		rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
		w = hasViewBox ? viewBox.width : 0.0;
		h = hasViewBox ? viewBox.height : 0.0;
	}
	// Written as !(w > 0.0) so that a NaN size is refused too; both values are divisors further
	// down.
	if (!handle || !(w > 0.0) || !(h > 0.0))
	{
		if (handle)
			g_object_unref(handle);
		LogError("Failed to load svg '{}'", name);
		return std::nullopt;
	}

	// Sizes beyond what any texture holds are refused before anything is allocated.
	constexpr float kMaxSide = 16384.0f;
	const float width = std::ceil(size.x);
	const float height = std::ceil(size.y);
	// Negated so that NaN fails as well. The box is rounded up to whole pixels: 187.5 by 40
	// renders into 188 by 40, while the fit below still uses 187.5.
	if (!(width >= 1.0f && width <= kMaxSide && height >= 1.0f && height <= kMaxSide))
	{
		g_object_unref(handle);
		LogError("Failed to create plutovg surface '{}'", name);
		return std::nullopt;
	}
	const std::uint32_t W = static_cast<std::uint32_t>(width);
	const std::uint32_t H = static_cast<std::uint32_t>(height);
	// Starts out transparent and has to outlive the surface: cairo draws into this memory without
	// owning it.
	std::vector<std::uint32_t> pixels(static_cast<std::size_t>(W) * H, 0u);

	cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
		CAIRO_FORMAT_ARGB32, static_cast<int>(W), static_cast<int>(H), static_cast<int>(W * 4));
	if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
	{
		cairo_surface_destroy(surface);
		g_object_unref(handle);
		LogError("Failed to create plutovg surface '{}'", name);
		return std::nullopt;
	}
	cairo_t* canvas = cairo_create(surface);
	if (cairo_status(canvas) != CAIRO_STATUS_SUCCESS)
	{
		cairo_destroy(canvas);
		cairo_surface_destroy(surface);
		g_object_unref(handle);
		LogError("Failed to create plutovg canvas '{}'", name);
		return std::nullopt;
	}

	const double docAspect = w / h;
	const double boxAspect = static_cast<double>(size.x) / static_cast<double>(size.y);
	if (fitMode == 0)
	{
		cairo_scale(canvas, size.x / w, size.y / h);
	}
	else if (fitMode == 1 || fitMode == 2)
	{
		// Contain fits the tighter axis, cover the looser one.
		const bool fullHeight = (fitMode == 1) == (docAspect < boxAspect);
		// Take a 100x100 document in a 200x100 box. Contain uses the full height: fittedHeight is
		// 100, the scale 1 and offsetX 50. Cover uses the full width: fittedHeight is 200, the
		// scale 2 and offsetY -50, which cuts 50 pixels off the top and the bottom.
		const double fittedHeight = fullHeight ? size.y : size.x / docAspect;
		const double offsetX = fullHeight ? (size.x - docAspect * size.y) / 2.0 : 0.0;
		const double offsetY = fullHeight ? 0.0 : (size.y - fittedHeight) / 2.0;
		const double scale = fittedHeight / h;
		cairo_scale(canvas, scale, scale);
		// cairo applies this inside the scale just set, so the pixel offsets are divided by it
		// first.
		cairo_translate(canvas, offsetX / scale, offsetY / scale);
	}

	const RsvgRectangle viewport{0.0, 0.0, w, h};
	const bool rendered = rsvg_handle_render_document(handle, canvas, &viewport, &error);
	if (error)
		g_error_free(error);
	cairo_destroy(canvas);
	cairo_surface_flush(surface);
	cairo_surface_destroy(surface);
	g_object_unref(handle);
	if (!rendered)
	{
		LogError("Failed to render svg '{}'", name);
		return std::nullopt;
	}
	UnpremultiplyToRgba(pixels);
	return RGBA8Image(W, H, std::move(pixels));
}

void ImGuiFullscreen::UploadLoadedTextures()
{
	TextureState& state = State();
	std::unique_lock lock(state.mutex);
	while (!state.results.empty())
	{
		LoadedImage loaded = std::move(state.results.front());
		state.results.pop_front();
		// Uploads run without the lock, so the loader can add results meanwhile; the loop then
		// tests the queue again under the lock. A failed upload leaves the placeholder in place.
		lock.unlock();
		if (TexturePtr texture = UploadTexture(loaded.key, loaded.image))
			Cached(loaded.key, std::move(texture));
		lock.lock();
	}
}

void ImGuiFullscreen::TrimTextureCache()
{
	TextureState& state = State();
	// Cleared before the eviction, so textures retired by the eviction survive until the next
	// call.
	state.retired.clear();
	state.cache.EvictDownTo(state.cache.Capacity(), [](TexturePtr&& old) { Retire(std::move(old)); });
}

void ImGuiFullscreen::ClearTextureCache()
{
	TextureState& state = State();
	// The sink takes nothing, so the cache lets go of its textures at once instead of retiring
	// them; no draw list still to be rendered may use them.
	state.cache.Clear([](TexturePtr&&) {});
	state.retired.clear();
}

std::size_t ImGuiFullscreen::TextureCacheSize()
{
	return State().cache.Size();
}

// Returns where the image goes, relative to the box's corner, at its own aspect ratio. A 100x100
// image in a 200x100 box gives (50, 0)-(150, 100) to fit and (0, -50)-(200, 150) to cover. The
// sides passed in must be non-zero.
ImRect ImGuiFullscreen::FitImageSize(const ImVec2& box, const ImVec2& image, bool cover)
{
	const float boxAspect = box.x / box.y;
	const float imageAspect = image.x / image.y;
	if (cover == (boxAspect > imageAspect))
	{
		const float height = box.x / imageAspect;
		const float top = (box.y - height) * 0.5f;
		return ImRect(0.0f, top, box.x, top + height);
	}
	const float width = box.y * imageAspect;
	const float left = (box.x - width) * 0.5f;
	return ImRect(left, 0.0f, left + width, box.y);
}

ImRect ImGuiFullscreen::FitImageInRect(const ImRect& rect, const ImVec2& image, bool cover)
{
	ImRect fitted = FitImageSize(rect.GetSize(), image, cover);
	fitted.Translate(rect.Min);
	return fitted;
}
