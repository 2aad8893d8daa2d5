#pragma once

// Where users report problems; messages that ask for a report end with it.
inline constexpr const char* KVEX_ISSUE_TRACKER_URL = "https://github.com/kvex-gs/kvex-gs/issues";
