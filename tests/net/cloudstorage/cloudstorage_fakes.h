#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "comm/server/kxwcloudstoragerecords.h"
#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"

// A scripted management server and media host for the cloud-storage client: index pages served
// from per-event lists, media keys, segment files in memory with scripted failures, and a log
// of every request the client made.
namespace csfake {

using Bytes = std::vector<uint8_t>;

inline KXWCloudStorageEvent_s event(int64_t start, int32_t durationMs, const char* keyId = "") {
    KXWCloudStorageEvent_s e{};
    e.lTimestamp = start;
    e.iDuration = durationMs;
    e.lFileSize = -1;
    std::snprintf(e.szBaseUrl, sizeof(e.szBaseUrl), "http://media/%lld/",
                  static_cast<long long>(start));
    std::snprintf(e.szEncryptionKey, sizeof(e.szEncryptionKey), "%s", keyId);
    return e;
}

inline KXWCloudStorageEventIndex_s index(int32_t timeMs, int32_t frameType, const char* url,
                                         int32_t offset, int32_t size, const char* auth = "") {
    KXWCloudStorageEventIndex_s i{};
    i.iTimestamp = timeMs;
    i.iFrameType = frameType;
    i.iOffset = offset;
    i.iSize = size;
    std::snprintf(i.szUrl, sizeof(i.szUrl), "%s", url);
    std::snprintf(i.szAuth, sizeof(i.szAuth), "%s", auth);
    return i;
}

// The event list of one device, looked up as the core's index cache does.
class Delegate : public ZorvaCloudStorageDelegateBase {
public:
    std::vector<KXWCloudStorageEvent_s> events;
    int findCalls = 0;
    int exactCalls = 0;
    int nextCalls = 0;

    int FindIndex(const char*, int64_t time, KXWCloudStorageEvent_s* out, int, const int32_t*,
                  int) override {
        ++findCalls;
        int64_t previousEnd = INT64_MIN;
        for (size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            if (time < e.lTimestamp && time > previousEnd) {
                time = e.lTimestamp;
            }
            if (time >= e.lTimestamp && time < e.lTimestamp + e.iDuration) {
                *out = e;
                return static_cast<int>(i);
            }
            previousEnd = e.lTimestamp + e.iDuration;
        }
        return -1;
    }
    int GetNextIndex(const char*, int position, KXWCloudStorageEvent_s* record, int, const int32_t*,
                     int, const void*) override {
        ++nextCalls;
        const size_t next = position < 0 ? 0 : static_cast<size_t>(position) + 1;
        if (next >= events.size()) {
            return -1;
        }
        *record = events[next];
        return static_cast<int>(next);
    }
    int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char*, int64_t start, int,
                             const int32_t*, int) override {
        ++exactCalls;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].lTimestamp == start) {
                *out = events[i];
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    KXWMsgQueue* GetCommQueue() override { return nullptr; }
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override { return nullptr; }
    KXWCOMMHLZORVA* GetPlatformComm() override { return nullptr; }
    int IsCloudAccount() override { return 1; }
};

struct PageRequest {
    int64_t time;
    int32_t start;
    int32_t startTimestamp;
    int32_t limit;
};

struct OpenCall {
    std::string url;  // with the query
    int64_t offset;
    int64_t length;
};

class Reader : public ZorvaCloudStorageReader {
public:
    // Index lists by event start time.
    std::map<int64_t, std::vector<KXWCloudStorageEventIndex_s>> indexes;
    // A server error code for the pages of an event (by start time).
    std::map<int64_t, int> pageServerCode;
    // Non-zero: the replies carry "nextIndex" = the page's start + its count + this - 1.
    int nextIndexShift = 0;
    // Media keys by key id: key and IV texts.
    std::map<std::string, std::pair<std::string, std::string>> keys;
    int keyDelay = 0;  // waits before a key reply is ready
    // Segment files by full URL without the query.
    std::map<std::string, Bytes> files;
    // Failures for the next opens of a URL (without the query): each open takes one; 0 none.
    std::map<std::string, std::deque<int>> openFailures;
    // Cut the next transfer of this URL once this many bytes went out (-1 never).
    std::map<std::string, int64_t> cutAt;
    int chunk = 1500;

    std::vector<PageRequest> pages;
    std::vector<std::string> keyRequests;
    std::vector<OpenCall> opens;
    std::string indexServer = "198.51.100.7:443";
    std::string mediaServer = "203.0.113.9:80";

    int Close() override { return 0; }
    int GetKind() override { return 1; }
    int Open(const char* url, int64_t offset, int64_t length) override {
        opens.push_back({url, offset, length});
        std::string bare = url;
        const size_t q = bare.find('?');
        if (q != std::string::npos) {
            bare.resize(q);
        }
        m_url = bare;
        m_failure = 0;
        auto f = openFailures.find(bare);
        if (f != openFailures.end() && !f->second.empty()) {
            m_failure = f->second.front();
            f->second.pop_front();
        }
        const auto file = files.find(bare);
        m_data = file != files.end() ? &file->second : nullptr;
        m_pos = offset;
        m_end = m_data == nullptr ? 0
                : length < 0      ? static_cast<int64_t>(m_data->size())
                                  : std::min<int64_t>(offset + length, m_data->size());
        return 0;
    }
    int Read(char* buffer, int capacity, int* bytes) override {
        *bytes = 0;
        if (m_failure != 0) {
            return m_failure;
        }
        if (m_data == nullptr) {
            return -1049;
        }
        if (buffer == nullptr || capacity <= 0) {
            return -18;
        }
        int64_t n = std::min<int64_t>({static_cast<int64_t>(capacity), chunk, m_end - m_pos});
        auto cut = cutAt.find(m_url);
        bool cutNow = false;
        if (cut != cutAt.end() && cut->second >= 0 && m_pos + n >= cut->second) {
            n = cut->second - m_pos;
            cutNow = true;
            cutAt.erase(cut);
        }
        if (n > 0) {
            std::memcpy(buffer, m_data->data() + m_pos, static_cast<size_t>(n));
            m_pos += n;
            *bytes = static_cast<int>(n);
        }
        if (cutNow) {
            return -1;  // the connection broke mid-body
        }
        return m_pos >= m_end ? 0 : -18;
    }
    int WaitResponse(int requestId, int* serverCode) override {
        auto r = m_requests.find(requestId);
        if (r == m_requests.end()) {
            return -1;
        }
        if (r->second.isKey) {
            if (r->second.wait > 0) {
                --r->second.wait;
                return -18;
            }
            if (keys.find(r->second.keyId) == keys.end()) {
                *serverCode = -1;
                return -10;
            }
            return 0;
        }
        const auto code = pageServerCode.find(r->second.page.time);
        if (code != pageServerCode.end()) {
            *serverCode = code->second;
            return -10;
        }
        return 0;
    }
    int RequestIndexPage(const char*, int64_t time, int32_t start, int32_t startTimestamp,
                         int32_t limit) override {
        pages.push_back({time, start, startTimestamp, limit});
        Request r{};
        r.page = pages.back();
        const auto& list = indexes[time];
        int32_t begin = start < 0 ? 0 : start;
        if (start < 0 && startTimestamp >= 0) {
            // From the last key-frame piece at or before the time.
            begin = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].iTimestamp <= startTimestamp && list[i].iFrameType == 0) {
                    begin = static_cast<int32_t>(i);
                }
            }
        }
        r.begin = begin;
        const int id = m_nextId++;
        m_requests[id] = r;
        return id;
    }
    int GetIndexAt(int requestId, int i, KXWCloudStorageEventIndex_s* out) override {
        const Request& r = m_requests.at(requestId);
        const auto& list = indexes[r.page.time];
        const size_t at = static_cast<size_t>(r.begin) + static_cast<size_t>(i);
        if (i >= r.page.limit || at >= list.size()) {
            return 0;
        }
        *out = list[at];
        return -18;
    }
    int GetNextIndex(int requestId, int32_t* next) override {
        if (nextIndexShift == 0) {
            return -1;
        }
        const Request& r = m_requests.at(requestId);
        const int32_t size = static_cast<int32_t>(indexes[r.page.time].size());
        *next = std::min(size, r.begin + r.page.limit) + nextIndexShift - 1;
        return 0;
    }
    int RequestDecryptKey(const char* keyId) override {
        keyRequests.push_back(keyId);
        Request r{};
        r.isKey = true;
        r.keyId = keyId;
        r.wait = keyDelay;
        const int id = m_nextId++;
        m_requests[id] = r;
        return id;
    }
    int ParseDecryptKey(int requestId, KXWCloudStorageMediaKey_s* key) override {
        const Request& r = m_requests.at(requestId);
        const auto k = keys.find(r.keyId);
        if (k == keys.end()) {
            return -1;
        }
        key->iType = 1;
        std::snprintf(key->szDecryptKey, sizeof(key->szDecryptKey), "%s", k->second.first.c_str());
        std::snprintf(key->szIv, sizeof(key->szIv), "%s", k->second.second.c_str());
        return 0;
    }
    const char* GetIndexServerAddress() const override { return indexServer.c_str(); }
    const char* GetMediaServerAddress() const override { return mediaServer.c_str(); }

private:
    struct Request {
        bool isKey = false;
        PageRequest page{};
        int32_t begin = 0;
        std::string keyId;
        int wait = 0;
    };
    std::map<int, Request> m_requests;
    int m_nextId = 1;
    std::string m_url;
    const Bytes* m_data = nullptr;
    int64_t m_pos = 0;
    int64_t m_end = 0;
    int m_failure = 0;
};

// An event of `pieces` pieces of `size` bytes, one per second, the first of every `gop` pieces a
// key-frame piece. With a file name all pieces lie one after another in that file, else each
// piece is a file of its own ("p<i>.bin"). The bytes are a pattern; returns the event's bytes.
inline Bytes addEvent(Delegate* delegate, Reader* reader, int64_t start, int pieces, int size,
                      int gop = 1, const char* keyId = "", const char* file = nullptr) {
    KXWCloudStorageEvent_s e = event(start, pieces * 1000, keyId);
    delegate->events.push_back(e);
    auto& list = reader->indexes[start];
    Bytes all;
    for (int i = 0; i < pieces; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "%s", file != nullptr ? file : "");
        if (file == nullptr) {
            std::snprintf(name, sizeof(name), "p%d.bin", i);
        }
        Bytes& data = reader->files[std::string(e.szBaseUrl) + name];
        list.push_back(index(i * 1000, i % gop == 0 ? 0 : 1, name,
                             static_cast<int32_t>(data.size()), size, "sig=abc"));
        for (int k = 0; k < size; ++k) {
            const auto b = static_cast<uint8_t>(start / 1000 * 31 + i * 7 + k);
            data.push_back(b);
            all.push_back(b);
        }
    }
    return all;
}

// Puts the given bytes as one event: piece i is `pieces[i]`, in a file of its own.
inline void addEventPieces(Delegate* delegate, Reader* reader, const KXWCloudStorageEvent_s& e,
                           const std::vector<Bytes>& pieces) {
    delegate->events.push_back(e);
    auto& list = reader->indexes[e.lTimestamp];
    for (size_t i = 0; i < pieces.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "p%zu.bin", i);
        reader->files[std::string(e.szBaseUrl) + name] = pieces[i];
        list.push_back(index(static_cast<int32_t>(i) * 1000, 0, name, 0,
                             static_cast<int32_t>(pieces[i].size())));
    }
}

}  // namespace csfake
