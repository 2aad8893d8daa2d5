#include "core/IPU/IpuWorker.h"

// The decode and conversion commands are not carried out yet: a command stays busy.
void IpuRunCommand()
{
}
