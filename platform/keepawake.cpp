/*
 * Stubs that touch no system state; those with a result return 0.
 */
#include "platform/keepawake.h"

namespace platform {

unsigned keepAwake() { return 0; }

void restoreScreenSaver() {}

int beginTimerPeriod(unsigned) { return 0; }

int endTimerPeriod(unsigned) { return 0; }

}  // namespace platform
