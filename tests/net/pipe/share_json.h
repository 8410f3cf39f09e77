#pragma once

// The share JSON a requester hangs on its pipe request and frees when it goes, and a count of
// the cJSON blocks alive, so a test sees every copy made for a holder freed exactly once.

#include <atomic>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "net/pipe/zorvanetworkpiperequest.h"

namespace sharetest {

// What a requester owns beside its request: a share list and a share-info array naming `id`.
class ShareJson {
public:
    explicit ShareJson(const std::string& id, int seq = 4)
        : list_(cJSON_Parse(listText(id).c_str())), info_(cJSON_Parse(infoText(id, seq).c_str())) {}
    ~ShareJson() {
        cJSON_Delete(list_);
        cJSON_Delete(info_);
    }
    ShareJson(const ShareJson&) = delete;
    ShareJson& operator=(const ShareJson&) = delete;

    // The request carries the JSON by pointer, with the share flag set.
    void fill(ZORVANETWORKPIPEREQUEST* request) const {
        request->ucShare = 1;
        request->pShareList = list_;
        request->pShareInfo = info_;
    }
    bool valid() const { return list_ != nullptr && info_ != nullptr; }

    // The texts as cJSON prints them unformatted.
    static std::string listText(const std::string& id) { return "[{\"shareId\":\"" + id + "\"}]"; }
    static std::string infoText(const std::string& id, int seq = 4) {
        return "[{" + idField(id) + ",\"seq_num\":" + std::to_string(seq) + "}]";
    }
    // The share-info entry's id as it appears in a start request or a share-info text.
    static std::string idField(const std::string& id) { return "\"share_id\":\"" + id + "\""; }

private:
    cJSON* list_;
    cJSON* info_;
};

inline std::atomic<long>& liveBlocks() {
    static std::atomic<long> count{0};
    return count;
}
inline void* countedMalloc(size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) {
        ++liveBlocks();
    }
    return block;
}
inline void countedFree(void* block) {
    if (block != nullptr) {
        --liveBlocks();
    }
    std::free(block);
}

// Counts cJSON's allocations while it lives. Install it before any thread that uses cJSON runs
// (cJSON's hooks are one unguarded global), and only around code that gives every block back
// through cJSON (cJSON_Delete, cJSON_free): a text printed by cJSON and freed with free() would
// count as live.
class JsonBlockCount {
public:
    JsonBlockCount() {
        liveBlocks() = 0;
        cJSON_Hooks hooks{countedMalloc, countedFree};
        cJSON_InitHooks(&hooks);
    }
    ~JsonBlockCount() { cJSON_InitHooks(nullptr); }
    JsonBlockCount(const JsonBlockCount&) = delete;
    JsonBlockCount& operator=(const JsonBlockCount&) = delete;

    // Blocks allocated and not yet freed since the count began.
    long live() const { return liveBlocks().load(); }
};

}  // namespace sharetest
