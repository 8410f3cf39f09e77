#pragma once

#include <cstdint>

// The middleware's private pseudo-random generator: numbers of 0 to 32767, as the bridge and
// STUN port ranges assume. Safe from any thread.
int p2p_mw_rand15();
// Reseeds the generator (the middleware's initialisation seeds it with the time).
void p2p_mw_srand(uint32_t seed);
