#include "VmTestHost.h"

#include "FullscreenHarness.h"

#include "common/Error.h"
#include "core/HW/MTGS.h"

namespace kvex::test
{
	VmTestHost::VmTestHost()
	{
		MTGS::SetGSThreadStandInForTest({
			[this](std::function<void()> work) {
				// Called before the lock is taken, so the hook may itself use GsTaskCount or
				// RunGsTasks.
				if (m_onGsPost)
					m_onGsPost();
				std::lock_guard lock(m_mutex);
				m_gs.push_back(std::move(work));
			},
			[this]() { RunGsTasks(); },
		});
	}

	VmTestHost::~VmTestHost()
	{
		// The harness is used here, so it must outlive this object.
		if (m_harness)
			m_harness->SetFrontEndFrames(false);
		MTGS::SetGSThreadStandInForTest({});
	}

	std::size_t VmTestHost::GsTaskCount()
	{
		std::lock_guard lock(m_mutex);
		return m_gs.size();
	}

	void VmTestHost::RunGsTasks()
	{
		for (;;)
		{
			std::vector<std::function<void()>> work;
			{
				std::lock_guard lock(m_mutex);
				// Taking the whole batch lets tasks run unlocked and post more work, which the
				// next pass picks up until the queue is empty.
				work.swap(m_gs);
			}
			if (work.empty())
				return;
			for (const std::function<void()>& function : work)
				function();
		}
	}

	void VmTestHost::Attach(FullscreenHarness& harness)
	{
		m_harness = &harness;
		harness.SetFrontEndFrames(true, [this]() { RunGsTasks(); });
	}

	BootRecorder::BootRecorder()
	{
		VMManager::SetBootRunnerForTest([this](const VMManager::VMBootParameters& params, Error* out) {
			requests.push_back(params);
			// Answers are used up in order; once none are left, each boot fails with the stored
			// error text.
			const std::int32_t answer = answers.empty() ? VMManager::BootFailed : answers.front();
			if (!answers.empty())
				answers.erase(answers.begin());
			if (answer == VMManager::BootFailed)
				Error::StoreText(out, error);
			return answer;
		});
	}

	BootRecorder::~BootRecorder()
	{
		VMManager::SetBootRunnerForTest(nullptr);
	}
} // namespace kvex::test
