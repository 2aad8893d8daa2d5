#pragma once

// The command worker: carries out the current command (codes 1-8) until it completes or must
// wait for input or output room; each call goes on from where the last one stopped.
void IpuRunCommand();
