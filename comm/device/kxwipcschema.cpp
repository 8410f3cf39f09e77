/*
 * Turns the schema and message lines compiled into the program into two blocks of fixed-size
 * records and hands both to a CommConfig in one call. Each line accessor builds its vector on
 * first use and returns the same one afterwards. The packed blocks are locals of the load call and
 * are freed when it returns.
 */
#include "comm/device/kxwipcschema.h"

#include <cstring>

#include "comm/engine/commconfig.h"

namespace {

const char* const kSchemaLines[] = {
#include "comm/schema/ipc_schema.inc"
};

const char* const kMessageLines[] = {
#include "comm/schema/ipc_messages.inc"
};

constexpr size_t kSchemaRecordSize = 256;
constexpr size_t kMessageRecordSize = 512;

// Lines packed as fixed-size records ended by the "EOF" record, the form the loader reads.
std::vector<char> packRecords(const std::vector<const char*>& lines, size_t size) {
    // One record more than there are lines, for the end mark: 3 lines of 256 give 1024 bytes, with
    // "EOF" at offset 768.
    std::vector<char> records((lines.size() + 1) * size, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        // The last byte stays zero to end the text, so a 300-character schema line keeps its first
        // 255.
        const size_t length = std::min(std::strlen(lines[i]), size - 1);
        std::memcpy(&records[i * size], lines[i], length);
    }
    std::memcpy(&records[lines.size() * size], "EOF", 4);
    return records;
}

}  // namespace

const std::vector<const char*>& KXWIPCSchemaLines() {
    static const std::vector<const char*> lines(std::begin(kSchemaLines), std::end(kSchemaLines));
    return lines;
}

const std::vector<const char*>& KXWIPCMessageLines() {
    static const std::vector<const char*> lines(std::begin(kMessageLines), std::end(kMessageLines));
    return lines;
}

int KXWLoadIPCSchema(CommConfig* config) {
    if (config == nullptr) {
        return -1;
    }
    const std::vector<char> schema = packRecords(KXWIPCSchemaLines(), kSchemaRecordSize);
    const std::vector<char> messages = packRecords(KXWIPCMessageLines(), kMessageRecordSize);
    return config->LoadFromMemory(schema.data(), messages.data(),
                                  static_cast<int>(kSchemaRecordSize),
                                  static_cast<int>(kMessageRecordSize));
}
