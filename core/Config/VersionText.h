#pragma once

// The build's version, as the project's build sets it (for example "0.1").
extern const char VersionText[];
