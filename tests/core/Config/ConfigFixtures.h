#pragma once

#include "core/Config/OlvixConfig.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	// A configuration with every walked member away from its default (and every value
	// exactly representable in a settings file), with two DEV9 hosts and two entries in each
	// debugger list.
	OlvixConfig ChangedConfig();

	// Compares every member that the walks visit, section by section; with runtime set also the
	// members no walk visits.
	testing::AssertionResult SameWalkedMembers(const OlvixConfig& a, const OlvixConfig& b, bool runtime = false);
} // namespace kvex::test
