#pragma once

#include <cstdint>
#include <mutex>

// What the SMAP's register side (Smap.cpp) and its frame paths (SmapFrames.cpp) share.

// The receive side's two locks. Inside the net core's receive lock the receive path takes the
// reset lock (descriptors, receive index and write pointer), then the frame-count lock (the
// receive frame count and the guest's read pointer); the receive FIFO reset takes both at once.
std::mutex& SmapResetLock();
std::mutex& SmapFrameCountLock();

// Sends every READY transmit descriptor from the current index on: the TxMODE0 action.
void SmapTransmitFrames();

// The receive write pointer, for messages.
unsigned SmapRxWritePointer();
