#pragma once

#include <cstdint>

// The middleware's private pseudo-random generator: numbers of 0 to 32767, as the bridge and
// STUN port ranges assume. Safe from any thread.
int p2p_mw_rand15();
// Reseeds the generator with the given value.
void p2p_mw_srand(uint32_t seed);
// Reseeds the generator with a value of this process's own (the middleware's initialisation):
// processes started in the same second must not walk one sequence of bridge ports, each
// finding the ports the others hold.
void p2p_mw_reseed();
