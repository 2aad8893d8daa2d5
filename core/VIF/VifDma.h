#pragma once

// The VIF units' EE events: the DMA steps of VIF0 and VIF1 (events 0 and 1), VIF1 draining the
// MFIFO (10), and VIF0 and VIF1 waiting for their VU to stop (17 and 18). The VIF units are not
// built yet: the handlers record their calls with the EE event scheduler.
void Vif0DmaInterrupt();
void Vif1DmaInterrupt();
void Vif1MfifoInterrupt();
void Vif0VuFinishEvent();
void Vif1VuFinishEvent();
