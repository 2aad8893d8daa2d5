#include "core/Config/TranslationCache.h"
#include "core/Config/TranslationCacheSeams.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace
{
	constexpr std::size_t BufferSize = 0x400000;
	// Room for the longest text: one byte is always left for its terminator.
	constexpr std::size_t MaxTextLength = BufferSize - 1;

	// Lets the maps be searched with views, so that a hit allocates nothing.
	struct TextHash
	{
		using is_transparent = void;
		std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
	};

	struct StoredText
	{
		std::uint32_t offset;
		std::uint32_t length;
	};

	using MessageMap = std::unordered_map<std::string, StoredText, TextHash, std::equal_to<>>;
	using ContextMap = std::unordered_map<std::string, MessageMap, TextHash, std::equal_to<>>;

	struct TranslationCache
	{
		std::shared_mutex mutex;
		std::unique_ptr<char[]> buffer;
		std::size_t fill = 0;
		ContextMap contexts;
	};

	TranslationCache& Cache()
	{
		static TranslationCache cache;
		return cache;
	}

	// Needs the lock, exclusive, and room for the text and its terminator.
	std::string_view StoreText(TranslationCache& cache, std::string_view context, std::string_view message, std::string_view text)
	{
		char* const dest = cache.buffer.get() + cache.fill;
		if (!text.empty())
			std::memcpy(dest, text.data(), text.size());
		dest[text.size()] = '\0';

		auto ctx = cache.contexts.find(context);
		if (ctx == cache.contexts.end())
			ctx = cache.contexts.emplace(std::string(context), MessageMap()).first;
		ctx->second.insert_or_assign(std::string(message),
			StoredText{static_cast<std::uint32_t>(cache.fill), static_cast<std::uint32_t>(text.size())});
		cache.fill += text.size() + 1;
		return std::string_view(dest, text.size());
	}

	// Needs the lock, shared or exclusive.
	std::optional<std::string_view> FindStored(const TranslationCache& cache, std::string_view context, std::string_view message)
	{
		const auto ctx = cache.contexts.find(context);
		if (ctx == cache.contexts.end())
			return std::nullopt;
		const auto msg = ctx->second.find(message);
		if (msg == ctx->second.end())
			return std::nullopt;
		return std::string_view(cache.buffer.get() + msg->second.offset, msg->second.length);
	}

	// Runs without the cache's lock, so the host's function may itself translate. The room
	// grows until the text fits or reaches the largest text the buffer can hold.
	std::optional<std::string> Translate(std::string_view context, std::string_view message)
	{
		std::size_t room = std::min(MaxTextLength, std::max<std::size_t>(64, message.size() * 2));
		std::string text;
		for (;;)
		{
			text.resize(room);
			const std::int32_t length = Host::CopyTranslationKey(context, message, text.data(), static_cast<std::int32_t>(room));
			if (length >= 0 && static_cast<std::size_t>(length) <= room)
			{
				text.resize(static_cast<std::size_t>(length));
				return text;
			}
			if (room == MaxTextLength)
				return std::nullopt;
			room = std::min(MaxTextLength, room * 2);
		}
	}
} // namespace

std::string_view Host::LookupTranslationString(std::string_view context, std::string_view message)
{
	static constexpr char EmptyText[] = "";
	if (message.empty())
		return std::string_view(EmptyText, 0);

	TranslationCache& cache = Cache();
	{
		std::shared_lock lock(cache.mutex);
		if (const std::optional<std::string_view> stored = FindStored(cache, context, message))
			return *stored;
	}

	const std::optional<std::string> translated = Translate(context, message);

	std::unique_lock lock(cache.mutex);
	// Another thread may have stored the same text while this one translated.
	if (const std::optional<std::string_view> stored = FindStored(cache, context, message))
		return *stored;

	if (!cache.buffer)
	{
		cache.buffer = std::make_unique<char[]>(BufferSize);
		cache.buffer[0] = '\0';
		cache.fill = 0;
	}

	std::string_view text;
	if (translated)
		text = *translated;
	else
		ReportAssertionFailure(__FILE__, __LINE__, "Host::LookupTranslationString", "Failed to get translated string after clearing cache.");

	if (cache.fill + text.size() + 1 > BufferSize)
	{
		Logging::InfoErrorPrintf("WARNING: Clearing translation string cache, it might need to be larger.");
		// Every earlier record points at text that the next ones overwrite.
		cache.contexts.clear();
		cache.fill = 0;
	}

	return StoreText(cache, context, message, text);
}

const char* Host::TranslatedCText(std::string_view context, std::string_view message)
{
	return LookupTranslationString(context, message).data();
}

std::string_view Host::TranslatedView(std::string_view context, std::string_view message)
{
	return LookupTranslationString(context, message);
}

std::string Host::TranslatedCopy(std::string_view context, std::string_view message)
{
	return std::string(LookupTranslationString(context, message));
}

bool Host::Internal::TranslationBufferAllocated()
{
	TranslationCache& cache = Cache();
	std::shared_lock lock(cache.mutex);
	return cache.buffer != nullptr;
}

void Host::Internal::StoreTranslationForTest(std::string_view context, std::string_view message, std::string_view text)
{
	TranslationCache& cache = Cache();
	std::unique_lock lock(cache.mutex);
	if (!cache.buffer)
		cache.buffer = std::make_unique<char[]>(BufferSize);
	// Appended past every earlier text, which stays where its reader has it.
	if (cache.fill + text.size() + 1 > BufferSize)
	{
		cache.contexts.clear();
		cache.fill = 0;
	}
	StoreText(cache, context, message, text);
}
