#pragma once

#include <string_view>

// The one list of names whose values are secrets (passwords, tokens, keys, session ids,
// verification and bind codes...). Every log redactor asks it, so a name masked in a URL query
// is masked in a JSON text and in the value log too.
//
// A name is split into words at case changes (userPassword), separators (access_token) and
// digits; each word, and each pair of neighbouring words joined (veri + code), is matched
// case-insensitively against the list. Names such as keyword, signal, errorCode or deviceId
// stay visible. The bare names "iv" (an initialisation vector) and "code" (a reset or
// verification code) are secrets as whole names only.
bool KXWIsSecretName(std::string_view name);
