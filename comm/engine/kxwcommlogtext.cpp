/*
 * Makes a masked copy of a JSON text for the log: the text is parsed into a tree, redactItem
 * rewrites the tree in place, and the result is printed into the caller's buffer. String values go
 * to redactNestedText, which parses those that hold JSON themselves and calls redactItem on them
 * one level deeper. The depth counts such texts within texts, not the nesting of objects and
 * arrays.
 */
#include "comm/engine/kxwcommlogtext.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSecretWords[] = {"pass", "pwd",   "token",  "stok", "secret",
                                        "sign", "nonce", "cookie", "key",  "cipher"};
// Wrapped texts nest at most a few levels; deeper ones are masked whole.
constexpr int kMaxDepth = 4;

// Looks for the words anywhere in the name and in either case, so accessToken and USER_PWD match,
// and so does monkey, because it contains key.
bool isSecretName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    for (const char* word : kSecretWords) {
        const size_t length = std::strlen(word);
        for (const char* p = name; *p != '\0'; ++p) {
            if (strncasecmp(p, word, length) == 0) {
                return true;
            }
        }
    }
    return false;
}

void redactItem(cJSON* item, int depth);

// A string value that is itself a JSON object or array is redacted inside and printed back.
void redactNestedText(cJSON* item, int depth) {
    const char* text = item->valuestring;
    if (text == nullptr) {
        return;
    }
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') {
        ++text;
    }
    if (*text != '{' && *text != '[') {
        return;
    }
    // Strings of the outermost text arrive with depth 0, so four layers of wrapped text are
    // opened, at depths 0 to 3, and a fifth is masked unread.
    if (depth >= kMaxDepth) {
        cJSON_SetValuestring(item, "***");
        return;
    }
    cJSON* inner = cJSON_Parse(text);
    if (inner == nullptr) {
        return;
    }
    redactItem(inner, depth + 1);
    char* printed = cJSON_PrintUnformatted(inner);
    cJSON_Delete(inner);
    if (printed != nullptr) {
        cJSON_SetValuestring(item, printed);
        std::free(printed);
    }
}

void redactItem(cJSON* item, int depth) {
    for (cJSON* child = item->child; child != nullptr; child = child->next) {
        if (cJSON_IsObject(item) && isSecretName(child->string)) {
            if (cJSON_IsString(child)) {
                cJSON_SetValuestring(child, "***");
                continue;
            }
            // A secret that is not a text (a number, an object) becomes the masked text under
            // its own name.
            cJSON* masked = cJSON_CreateString("***");
            const size_t nameSize = std::strlen(child->string) + 1;
            // The name comes from cJSON's own allocator because cJSON_Delete later frees it
            // together with the tree.
            char* name = masked != nullptr ? static_cast<char*>(cJSON_malloc(nameSize)) : nullptr;
            if (name == nullptr) {
                cJSON_Delete(masked);
                cJSON_SetValuestring(child, "***");
                continue;
            }
            std::memcpy(name, child->string, nameSize);
            masked->string = name;
            cJSON_ReplaceItemViaPointer(item, child, masked);
            // The replaced child has been freed, so the walk has to take its next pointer from the
            // item now in its place.
            child = masked;
            continue;
        }
        if (cJSON_IsString(child)) {
            redactNestedText(child, depth);
        } else if (cJSON_IsObject(child) || cJSON_IsArray(child)) {
            redactItem(child, depth);
        }
    }
}

}  // namespace

char* KXWCommRedactForLog(const char* text, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return out;
    }
    // Written first, so that a null text or a failed print leaves an empty string in the buffer.
    out[0] = '\0';
    if (text == nullptr) {
        return out;
    }
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr) {
        std::snprintf(out, outSize, "(%zu bytes, not JSON)", std::strlen(text));
        return out;
    }
    redactItem(root, 0);
    char* printed = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (printed != nullptr) {
        std::snprintf(out, outSize, "%s", printed);
        std::free(printed);
    }
    return out;
}
