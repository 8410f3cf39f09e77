// A region's stored device list: the straight reading of the written form must either refuse
// the text or give exactly what the JSON reading gives, entry for entry.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "records/zorvaregiondevice.h"
#include "util/store/kxjson.h"

namespace {

// Every field of an entry, the password and the storages included.
std::string everything(const ZorvaRegionDevice& d) {
    std::string text;
    KXJsonTextWriter writer(&text);
    d.ToJsonText(writer);
    return text + "|" + d.pcPassword;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = zorvafuzz::exactText(data, size);
    KXArrayList<ZorvaRegionDevice> straight;
    if (!ZorvaRegionDevice::ReadJsonTextList(text.get(), &straight)) {
        if (straight.Count() != 0) {
            __builtin_trap();  // a refused text appends nothing
        }
        return 0;
    }
    std::vector<std::string> parsed;
    KXJsonReader reader;
    reader.ParseWithoutIntegerTexts(text.get());
    if (!cJSON_IsArray(reader.root())) {
        __builtin_trap();  // every accepted text is a JSON array
    }
    for (int i = 0; reader.EnterElement(i) != nullptr; ++i) {
        if (cJSON_IsObject(reader.cursor())) {
            ZorvaRegionDevice d;
            d.FromJson(reader);
            parsed.push_back(everything(d));
        }
        reader.Leave();
    }
    if (parsed.size() != static_cast<size_t>(straight.Count())) {
        __builtin_trap();
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
        if (everything(*straight.Get(static_cast<int32_t>(i))) != parsed[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
