/*
 * Puts process-wide state that overlay code reads under a test's control: the ImGui clock, the
 * hook that sees overlay drawing, and the resource folders. A constructor installs the replacement
 * and the matching destructor takes it out, so the object must live as long as the code under test
 * runs. The clock and the recorder are reset to none rather than to an earlier hook, so two of a
 * kind must not overlap; the folders get their saved values back.
 */
#include "ImGuiTestSupport.h"

#include "common/FileSystem.h"
#include "common/Timer.h"
#include "core/Config/DataFolders.h"
#include "core/ImGui/ImGuiClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace kvex::test
{
	namespace
	{
		// Shared by all clock objects and kept between them, because the source is a plain
		// function with no object to read from.
		std::atomic<std::uint64_t> s_fakeTicks{FakeImGuiClock::Start};

		std::uint64_t ReadFakeClock()
		{
			return s_fakeTicks.load(std::memory_order_relaxed);
		}
	} // namespace

	FakeImGuiClock::FakeImGuiClock()
	{
		// The clock goes on from where the last test left it, as time does: what earlier tests
		// left behind (messages, compile times) is in the past, never in the future.
		ImGuiClock::SetSource(&ReadFakeClock);
	}

	FakeImGuiClock::~FakeImGuiClock()
	{
		ImGuiClock::SetSource(nullptr);
	}

	std::uint64_t FakeImGuiClock::Now() const
	{
		return ReadFakeClock();
	}

	void FakeImGuiClock::Set(std::uint64_t ticks)
	{
		s_fakeTicks.store(ticks, std::memory_order_relaxed);
	}

	void FakeImGuiClock::Advance(double seconds)
	{
		s_fakeTicks.fetch_add(Stopwatch::SecondsToTicks(seconds), std::memory_order_relaxed);
	}

	OverlayRecorder::OverlayRecorder()
	{
		// The callback holds this object's address, so the recorder must stay in place until its
		// destructor clears the hook.
		OverlayDrawing::SetRecorder([this](const OverlayDrawing::Record& record) { m_records.push_back(record); });
	}

	OverlayRecorder::~OverlayRecorder()
	{
		OverlayDrawing::SetRecorder({});
	}

	std::vector<OverlayDrawing::Record> OverlayRecorder::Texts() const
	{
		std::vector<OverlayDrawing::Record> texts;
		for (const OverlayDrawing::Record& record : m_records)
		{
			if (record.kind == OverlayDrawing::Record::Kind::Text)
				texts.push_back(record);
		}
		return texts;
	}

	StagedResources::StagedResources()
		: m_resources(DataFolders::Resources)
		, m_userResources(DataFolders::UserResources)
	{
		DataFolders::Resources = Folder();
		DataFolders::UserResources = Folder();
	}

	StagedResources::~StagedResources()
	{
		DataFolders::Resources = m_resources;
		DataFolders::UserResources = m_userResources;
	}

	std::string StagedResources::Folder()
	{
		return KVEX_BUILD_RESOURCES_DIR;
	}

	// Reads a file once per process. The returned reference stays valid as later names are added,
	// since map insertions don't move existing entries. A file that can't be read fails the test
	// on its first request only: the empty vector is cached and returned from then on.
	const std::vector<std::uint8_t>& StagedResources::Bytes(const std::string& name)
	{
		static std::mutex mutex;
		static std::map<std::string, std::vector<std::uint8_t>> cache;
		std::lock_guard lock(mutex);
		auto it = cache.find(name);
		if (it == cache.end())
		{
			std::optional<std::vector<std::uint8_t>> data = FileSystem::ReadWholeFileBytes(Folder() + "/" + name);
			EXPECT_TRUE(data.has_value()) << name << " is not staged under " << Folder();
			it = cache.emplace(name, data.value_or(std::vector<std::uint8_t>{})).first;
		}
		return it->second;
	}

	ImGuiManager::FontList StagedResources::StandardFontList()
	{
		const std::vector<std::uint8_t>& roboto = Bytes("fonts/Roboto-Regular.ttf");
		ImGuiManager::FontInfo info;
		info.data = roboto.data();
		info.size = roboto.size();
		return {info};
	}
} // namespace kvex::test
