#pragma once

#include <cstddef>
#include <cstdint>

// The catalogue of the management server's API methods as the client addresses them: for each
// request operation its wire method, module path, version, timeout, whether its path begins
// with the product word, and where its reply keeps its values (0 inside the "result" object,
// 4 the top-level "result" list). The schema (comm/schema/zorvaserver.schema) declares the
// keys of the methods the client builds; this table is where the builders take the rest.
struct KXWZorvaMethod_s {
    const char* pcOperation;  // the request operation of KXWCOMMHLZORVA
    const char* pcMethod;     // wire method, also the comm name in the schema
    const char* pcModule;     // module path segment (may hold slashes)
    int32_t iVersion;
    int32_t iTimeout;      // ms
    int32_t iProductWord;  // 1: "/zorva/…", 0: "/vurn/…"
    int32_t iListType;     // 0 or 4
};

// The whole catalogue, `*count` entries.
const KXWZorvaMethod_s* KXWZorvaMethodTable(int* count);
// The entry of an operation; `version` picks among entries of one operation (the two sign-in
// forms), 0 takes the first. Null when there is none.
const KXWZorvaMethod_s* KXWZorvaFindMethod(const char* operation, int version = 0);

// The hosted service's own rows: the methods only it has, and those it addresses otherwise (its
// sign-in always of version 1, the region statistics under the relay word, the thumbnails of
// module "thumbnail"). The push sign-in travels on the push channel and has no module.
const KXWZorvaMethod_s* KXWZorvaHostedMethodTable(int* count);
// The hosted row of an operation, else the self-hosted one (KXWZorvaFindMethod, first entry).
const KXWZorvaMethod_s* KXWZorvaFindHostedMethod(const char* operation);

constexpr const char* KXWZORVA_PATH_WORD_PRODUCT = "zorva";
constexpr const char* KXWZORVA_PATH_WORD_RELAY = "vurn";

// The URL path a method is sent to, without the method (the engine appends "/" and the method):
// "/<word>/<module>" for "login" and for a method that already holds "v<version>/", else
// "/<word>/<module>/v<version>" with "/app" after it when the app flag is 1. Returns the
// length, or -1 for a null argument or a path that does not fit `size` bytes with its NUL.
int KXWZorvaMakeUrlPath(char* out, size_t size, const char* method, const char* module, int version,
                        int appFlag, int productWord);
