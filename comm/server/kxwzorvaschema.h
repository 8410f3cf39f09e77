#pragma once

#include <string_view>

// The management server's protocol tables, compiled into the library from comm/schema/ by
// comm_embed_schema; load them with CommConfigLoadFromText (comm/engine/commschematext.h).
namespace commschema {
// The self-hosted management server's methods and its message tables.
std::string_view zorvaServerSchema();
std::string_view zorvaServerMessages();
// The hosted management service's methods (those a cloud account uses) and its message tables.
std::string_view zorvaCloudSchema();
std::string_view zorvaCloudMessages();
}  // namespace commschema
