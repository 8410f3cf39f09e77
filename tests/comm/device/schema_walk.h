#pragma once

// The schema walk of a built request: every member names a module, section or key that the
// device schema declares.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "comm/engine/kxwcommunication.h"

namespace ipcwalk {

// Every member of a request body names a module, section or key the device schema declares.
inline void expectDeclared(KXWCOMMUNICATION* comm, const std::string& text) {
    const CommConfig* schema = comm->GetCommConfig();
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr) << text;
    for (const cJSON* module = root->child; module != nullptr; module = module->next) {
        if (std::strcmp(module->string, "method") == 0) {
            continue;
        }
        const int commIdx = schema->GetCommIndex(module->string);
        EXPECT_GE(commIdx, 0) << module->string;
        const cJSON* table = cJSON_GetObjectItemCaseSensitive(module, "table");
        for (const cJSON* item = module->child; item != nullptr; item = item->next) {
            const char* name = item->string;
            if (std::strcmp(name, "name") == 0 && cJSON_IsArray(item)) {
                continue;  // the sections of a get, the instances of a delete
            }
            if (table != nullptr &&
                (std::strcmp(name, "table") == 0 || std::strcmp(name, "name") == 0)) {
                continue;
            }
            if (cJSON_IsObject(item)) {
                std::string group =
                    table != nullptr && std::strcmp(name, "para") == 0 ? table->valuestring : name;
                // A set of one instance of a table section names it "<section>_<instance>".
                const size_t cut = group.find_last_of('_');
                if (schema->GetGroupIndex(group.c_str(), commIdx) < 0 && cut != std::string::npos &&
                    group.find_first_not_of("0123456789", cut + 1) == std::string::npos) {
                    group.resize(cut);
                }
                EXPECT_GE(schema->GetGroupIndex(group.c_str(), commIdx), 0) << group;
                for (const cJSON* key = item->child; key != nullptr; key = key->next) {
                    EXPECT_NE(schema->GetSubkeyByName(key->string, group.c_str(), module->string),
                              nullptr)
                        << module->string << " " << group << " " << key->string;
                }
            } else {
                // A command of section "null" goes out as a top-level member.
                EXPECT_TRUE(schema->GetEntryByName(name, module->string) != nullptr ||
                            schema->GetSubkeyByName(name, "null", module->string) != nullptr)
                    << module->string << " " << name;
            }
        }
    }
    cJSON_Delete(root);
}

// A module's section (null: its top-level keys) and the keys, space-separated, read from it.
struct ReadPath {
    const char* module;
    const char* section;
    const char* keys;
};

// Every key of every path resolves in the schema.
template <class Paths>
void expectReadPathsResolve(const CommConfig& schema, const Paths& paths) {
    for (const ReadPath& path : paths) {
        std::istringstream keys(path.keys);
        std::string key;
        while (keys >> key) {
            SCOPED_TRACE(std::string(path.module) + " " +
                         (path.section != nullptr ? path.section : "-") + " " + key);
            if (path.section == nullptr) {
                EXPECT_NE(schema.GetEntryByName(key.c_str(), path.module), nullptr);
            } else {
                EXPECT_NE(schema.GetSubkeyByName(key.c_str(), path.section, path.module), nullptr);
            }
        }
    }
}

}  // namespace ipcwalk
