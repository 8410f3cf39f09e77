#pragma once

#include <cstddef>

// Copies a request or reply text for the engine's log with its secrets masked: the values of
// members whose names carry a credential (KXWIsSecretName, util/base/kxwsecretname.h) become "***", also inside
// JSON texts carried as string values (the inner request or reply of a wrapper). A text that is not
// JSON is shown only by its size, since nothing tells which of its bytes are secret. The output is
// always terminated and cut to outSize; returns `out`.
char* KXWCommRedactForLog(const char* text, char* out, size_t outSize);
