#include "core/IOP/Pgif.h"

void PgifInit()
{
}
