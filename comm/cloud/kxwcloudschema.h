#pragma once

#include <string_view>

// The cloud-account service's protocol tables, compiled into the library from comm/schema/ by
// comm_embed_schema; load them with CommConfigLoadFromText (comm/engine/commschematext.h).
namespace commschema {
// The service's 108 methods and its message tables.
std::string_view cloudAccountSchema();
std::string_view cloudAccountMessages();
}  // namespace commschema
