#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSRecords.h"

#include <cstdint>
#include <vector>

class GSLocalMemory;

// What the texture cache needs of the renderer that owns it. The hardware renderer implements it;
// the cache reaches the renderer through nothing else, so that it can be built and tested on its
// own. Options are read from the record the host answers at the moment a value is needed, never
// copied.
class GSTextureCacheHost
{
public:
	virtual ~GSTextureCacheHost() = default;

	// The GS local memory the cache mirrors.
	virtual GSLocalMemory& LocalMemory() = 0;
	// The GS options record of the front end.
	virtual const OlvixConfig::GraphicsOptions& Options() const = 0;
	// The renderer's current upscale factor (texture pixels per GS pixel of new targets).
	virtual float UpscaleMultiplier() const = 0;
	// The GS state's draw counter (draws issued so far).
	virtual uint64_t DrawCounter() const = 0;
	// The writes into GS memory of the current frame, oldest first. Target creation erases the
	// records whose contents it has taken over.
	virtual std::vector<GSTransferRecord>& TransferRecords() = 0;
	// Whether a full-motion video is playing (the core tells; none while it cannot).
	virtual bool FmvActive() const { return false; }
};
