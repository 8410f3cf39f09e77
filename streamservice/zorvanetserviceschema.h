#pragma once

#include <string_view>

class CommConfig;

// The player protocol of the device's media service, compiled into the library from
// comm/schema/netservice.schema by comm_embed_schema. It has no message tables.
namespace commschema {
std::string_view netServiceSchema();
std::string_view netServiceMessages();
}  // namespace commschema

// Loads the player protocol into `config` (once for all session-service instances, which only
// read it afterwards). 0, or -1 when the loader refuses it.
int ZorvaNetServiceLoadSchema(CommConfig* config);
