#pragma once

// The host services this library implements are declared with the core that calls them.
#include "core/Host.h"
