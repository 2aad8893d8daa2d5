/*
 * Defines the single shared record that RecordVMNeighbourCall writes to.
 */
#include "core/VMManager/VMNeighbourCalls.h"

IopNeighbourCallRecord VMNeighbourCalls;
