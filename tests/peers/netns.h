#pragma once

#include <string>

// A network namespace of the test's own, for tests whose programs must see a machine address
// that is known in advance and must reach nothing outside: the namespace has its loopback up
// and one veth pair, whose first end holds kNetnsAddress/24. Everything stays inside it.
namespace peers {

constexpr const char* kNetnsAddress = "10.77.0.1";

// Moves the calling thread into a fresh network namespace (as root `unshare -n`, otherwise a
// user namespace too, as `unshare -rn` does) and sets it up; threads and programs started from
// this thread afterwards are inside it too. Call it before the test starts any thread. Once per
// process: later calls return the first one's result. The address, or an empty text when the
// namespace cannot be made (the caller skips).
std::string enterNetworkNamespace();

}  // namespace peers
