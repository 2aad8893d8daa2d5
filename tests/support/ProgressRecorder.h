/*
 * Records the range and position updates a piece of work reports and answers its cancel questions
 * from a flag the test sets, while messages are dropped and confirmations refused.
 */
#pragma once

#include "common/ProgressCallback.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kvex::test
{
	// A progress receiver that keeps what it is told and cancels when the test says so.
	class ProgressRecorder final : public ProgressCallback
	{
	public:
		bool cancel = false;
		// Grows with every WasCancelled() call, whether or not it answered true.
		int cancel_checks = 0;
		std::uint32_t range = 0;
		// (range, position) at every SetPosition.
		std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;

		std::uint32_t LastPosition() const { return positions.empty() ? 0 : positions.back().second; }

		bool WasCancelled() override
		{
			cancel_checks++;
			return cancel;
		}
		bool CanBeCancelled() override { return true; }
		void SetCancelAllowed(bool) override {}
		void SetStatus(const char*) override {}
		void SetRange(std::uint32_t value) override { range = value; }
		void SetPosition(std::uint32_t value) override { positions.emplace_back(range, value); }
		// Steps on from the last recorded position, or from 0 when there is none: after
		// SetRange(10) and SetPosition(3) it adds (10, 4).
		void Advance() override { positions.emplace_back(range, LastPosition() + 1); }
		void ShowError(const char*) override {}
		void ShowWarning(const char*) override {}
		void ShowInfo(const char*) override {}
		void ShowDebugInfo(const char*) override {}
		void ShowModalError(const char*) override {}
		bool AskConfirmation(const char*) override { return false; }
		void ShowModalInfo(const char*) override {}
	};
} // namespace kvex::test
