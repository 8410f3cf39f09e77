#pragma once

#include <vector>

class CommConfig;

// The device schema compiled into the program: its comm table (modules, sections, keys and
// value rules) and its message table (device error texts and value-rule texts), kept as data
// under comm/schema/ and loaded into a CommConfig that every device context shares.

// Loads both tables into an empty config. 0, or -1 (what loaded stays; Clear it).
int KXWLoadIPCSchema(CommConfig* config);

// The table lines as compiled in, for tools and tests that read them.
const std::vector<const char*>& KXWIPCSchemaLines();
const std::vector<const char*>& KXWIPCMessageLines();
