// What only the shipped library holds besides its static parts (gslib/CMakeLists.txt).

#include "gslib/kvexgs.h"

// Read by the graphics drivers of machines with two GPUs: run this process on the fast one.
extern "C" {
KVEXGS_API uint32_t NvOptimusEnablement = 1;
KVEXGS_API uint32_t AmdPowerXpressRequestHighPerformance = 1;
}
