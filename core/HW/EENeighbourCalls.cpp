/*
 * Holds the single record that RecordEENeighbourCall writes its calls into.
 */
#include "core/HW/EENeighbourCalls.h"

IopNeighbourCallRecord EENeighbourCalls;
