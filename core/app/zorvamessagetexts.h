#pragma once

// The core's table of result texts (UTF-8), addressed by index 0 to 156. Tasks name their
// success, failure and timeout texts by index; the error-message stash answers result codes
// with them. Index 156 and every index outside the table give "系统异常".

constexpr int ZORVA_MESSAGE_TEXT_COUNT = 157;
// The longest text with its terminator fits in this many bytes (callers use 512-byte buffers).
constexpr int ZORVA_MESSAGE_TEXT_MAX = 256;

// Indexes the framework itself uses.
constexpr int ZORVA_TEXT_SUCCESS = 16;          // "操作成功"
constexpr int ZORVA_TEXT_FAILURE = 17;          // "操作失败"
constexpr int ZORVA_TEXT_CANCELED = 18;         // "操作取消"
constexpr int ZORVA_TEXT_NETWORK_TIMEOUT = 19;  // network trouble, as a timeout is shown
constexpr int ZORVA_TEXT_BUSY = 20;             // "系统忙"
constexpr int ZORVA_TEXT_NETWORK_ERROR = 21;
constexpr int ZORVA_TEXT_CERTIFICATE = 22;
constexpr int ZORVA_TEXT_NO_DEVICE = 23;
constexpr int ZORVA_TEXT_DEVICE_OFFLINE = 24;
constexpr int ZORVA_TEXT_SYSTEM_ERROR = 156;  // "系统异常"

// Copies the text of the index (the fallback rule above) into `out` with its terminator; 0, or
// -1 for a null output. Its signature is the base library's message-text lookup.
int ZorvaGetMessageText(char* out, int index);
// For callers that pass constants of the table; bound-checked all the same.
int ZorvaGetMessageTextUnchecked(char* out, int index);
// The text itself, with the same fallback.
const char* ZorvaMessageText(int index);
