#pragma once

#include <cstdint>

// Width of every id text of the project/region tree and its device entries (64 characters and
// the terminator): the server's ids are up to 64 characters, and an id cut shorter names
// another node.
constexpr int ZORVA_TREE_ID_SIZE = 65;

// One storage (recorder or cloud storage) that records a device of the tree.
struct ZorvaStorage_s {
    int32_t iStorageType;
    char pcStorageId[ZORVA_TREE_ID_SIZE];
    char pcStorageName[128];
    char pcProtocol[32];  // the storage's stream protocol, such as "multitrans"
};
