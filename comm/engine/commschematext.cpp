/*
 * Builds the loader's record arrays in memory from newline-separated text and passes them to the
 * config in one call. The schema is converted first, and a failed conversion of either text
 * returns before the config is touched. The record buffers are local and last only until that call
 * returns.
 */
#include "comm/engine/commschematext.h"

#include <cstring>

#include "comm/engine/commconfig.h"
#include "util/base/kxwlog.h"

namespace {
constexpr int kSchemaRecordSize = 256;
constexpr int kMessageRecordSize = 512;
}  // namespace

std::vector<char> CommTextToRecords(std::string_view text, int recordSize) {
    // Four bytes are the least that hold "EOF" with its NUL.
    if (recordSize < 4) {
        return {};
    }
    const size_t size = static_cast<size_t>(recordSize);
    std::vector<char> records;
    size_t start = 0;
    // A blank line still becomes a record, but a final newline adds none: "a\n\nb\n" at size 256
    // gives "a", "", "b" and "EOF", 1024 bytes.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only the first 255 bytes of a record are read as its line, whatever the record size.
        if (line.size() >= size || line.size() >= static_cast<size_t>(KXWCOMM_LINE_SIZE)) {
            KXWLogPrint(1, 2, "schema line too long for its record, [%.40s...]\n",
                        std::string(line).c_str());
            // One overlong line drops the records already built, so a caller never gets a partial
            // table.
            return {};
        }
        const size_t at = records.size();
        records.resize(at + size, '\0');
        std::memcpy(&records[at], line.data(), line.size());
        start = end + 1;
    }
    const size_t at = records.size();
    records.resize(at + size, '\0');
    std::memcpy(&records[at], "EOF", 4);
    return records;
}

int CommConfigLoadFromText(CommConfig* config, std::string_view schema, std::string_view messages) {
    if (config == nullptr) {
        return -1;
    }
    const std::vector<char> schemaRecords = CommTextToRecords(schema, kSchemaRecordSize);
    // Even an empty text yields the "EOF" record, so an empty vector can only mean failure.
    if (schemaRecords.empty()) {
        return -1;
    }
    std::vector<char> messageRecords;
    if (!messages.empty()) {
        messageRecords = CommTextToRecords(messages, kMessageRecordSize);
        if (messageRecords.empty()) {
            return -1;
        }
    }
    return config->LoadFromMemory(schemaRecords.data(),
                                  messageRecords.empty() ? nullptr : messageRecords.data(),
                                  kSchemaRecordSize, kMessageRecordSize);
}
