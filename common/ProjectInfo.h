#pragma once

// Where users report problems: the README's "Reporting problems" section, which says what to send
// and where. Messages that ask for a report end with this text.
inline constexpr const char* KVEX_REPORT_PROBLEMS_SECTION = "Reporting problems";
inline constexpr const char* KVEX_REPORT_PROBLEMS_TO = "kvex-gs (see \"Reporting problems\" in its README.md)";
