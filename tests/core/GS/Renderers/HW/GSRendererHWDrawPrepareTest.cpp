// The targets of a draw made ready for it through the pipeline.

#include "GSRendererHWDrawStream.h"

#include <gtest/gtest.h>

using namespace kvex::test;
