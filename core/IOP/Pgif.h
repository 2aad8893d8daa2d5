#pragma once

// The PS1 GPU interface between the IOP and the EE. So far its reset, which the EE reset runs;
// the FIFOs and registers are not built yet, so it has nothing to reset.
void PgifInit();
