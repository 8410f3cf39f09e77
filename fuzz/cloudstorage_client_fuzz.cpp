// The cloud-storage client's handling of what the management server and the media host answer:
// index pages (entries, "nextIndex", server codes), media-key replies, piece reads with their
// results and bytes, driven through the data source so that the bytes go on through the
// data-unit parser into track queues; now and then a seek, a pause, a speed or a close.
//
// The first byte picks the set-up: bit 0 single-event mode, bit 1 the events carry key ids,
// bits 2-3 the number of events (1-4). Every later answer of the reader takes the next bytes
// of the input; once they are used up every request fails, so each input ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "streamservice/zorvacloudstoragedatasource.h"

namespace {

// A cursor over the fuzz input that all parts of one run share. Running out is not an error:
// byte() then yields 0xFF without moving, so a caller that must stop has to ask empty().
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0xFF; }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(u16()) << 16 | u16()); }
    // Up to n bytes, as they are.
    size_t take(uint8_t* out, size_t n) {
        // The inner min keeps the subtraction from wrapping. With 10 bytes, the cursor at 8 and n
        // = 5, k is 2.
        const size_t k = std::min(n, size_ - std::min(at_, size_));
        if (k > 0) {
            std::memcpy(out, data_ + at_, k);
            at_ += k;
        }
        return k;
    }
    // The first byte gives the length modulo most + 1, capped to leave room for the terminator.
    // With most = 12, a byte of 27 gives one character.
    void text(char* out, size_t capacity, size_t most) {
        const size_t n = std::min<size_t>(byte() % (most + 1), capacity - 1);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = byte();
            // A zero byte would end the text early, so it becomes a letter and the length stays n.
            out[i] = static_cast<char>(c == 0 ? 'a' : c);
        }
        out[n] = '\0';
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class Events : public ZorvaCloudStorageDelegateBase {
public:
    std::vector<KXWCloudStorageEvent_s> events;
    int FindIndex(const char*, int64_t time, KXWCloudStorageEvent_s* out, int, const int32_t*,
                  int) override {
        // Takes the first event that ends after the time, so a time in the gap between two events
        // finds the later one. This relies on the list being in ascending order.
        for (size_t i = 0; i < events.size(); ++i) {
            if (time < events[i].lTimestamp + events[i].iDuration) {
                *out = events[i];
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int GetNextIndex(const char*, int position, KXWCloudStorageEvent_s* record, int, const int32_t*,
                     int, const void*) override {
        // A negative position means "from the start"; the last position yields -1.
        const size_t next = position < 0 ? 0 : static_cast<size_t>(position) + 1;
        if (next >= events.size()) {
            return -1;
        }
        *record = events[next];
        return static_cast<int>(next);
    }
    int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char*, int64_t start, int,
                             const int32_t*, int) override {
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

// Read picks from these with a 3-bit mask and WaitResponse from the next table with a 2-bit one,
// so the tables must keep eight and four entries.
constexpr int kReadErrors[] = {-3, -1047, -1048, -1049, -1050, -1051, -1052, -1};
constexpr int kServerCodes[] = {-81800, -1, -20001, 0};

class ScriptedReader : public ZorvaCloudStorageReader {
public:
    explicit ScriptedReader(Input* in) : in_(in) {}
    int Close() override { return 0; }
    int GetKind() override { return 1; }
    int Open(const char* url, int64_t, int64_t) override {
        // Touch the whole URL: it must be a terminated text within the reader's limit.
        if (std::strlen(url) > static_cast<size_t>(kMaxUrlLength)) {
            __builtin_trap();
        }
        // Past the end byte() gives 0xFF, so opening fails then too.
        return in_->byte() == 0xFF ? -1 : 0;
    }
    int Read(char* buffer, int capacity, int* bytes) override {
        *bytes = 0;
        // This test must come before byte(): the 0xFF of a used-up input would otherwise select
        // the data branch with bit 3 set and report success with no bytes.
        if (in_->empty()) {
            return -1;
        }
        const uint8_t r = in_->byte();
        // The low three bits choose the outcome: 0 gives -18, 1 an error, the rest data. Bit 3
        // then decides how a data read ends, so 0x0A returns 0 and 0x02 returns -18.
        if ((r & 7) == 0) {
            return -18;
        }
        if ((r & 7) == 1) {
            return kReadErrors[in_->byte() & 7];
        }
        const int want = std::min<int>(in_->u16(), capacity);
        if (buffer != nullptr && want > 0) {
            *bytes = static_cast<int>(
                in_->take(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(want)));
        }
        return (r & 8) != 0 ? 0 : -18;
    }
    int WaitResponse(int, int* serverCode) override {
        if (in_->empty()) {
            return -1;
        }
        switch (in_->byte() & 3) {
            case 0:
                return -18;
            case 1:
                return 0;
            case 2:
                *serverCode = kServerCodes[in_->byte() & 3];
                return -10;
            default:
                return -1;
        }
    }
    int RequestIndexPage(const char*, int64_t, int32_t, int32_t, int32_t) override {
        // Page and key requests draw from one counter, so their ids do not collide. A used-up
        // input still gets an id here and fails later in WaitResponse.
        return in_->byte() == 0xFE ? -1 : next_++;
    }
    int GetIndexAt(int, int, KXWCloudStorageEventIndex_s* index) override {
        const uint8_t r = in_->byte();
        // Without the empty() test a used-up input would keep producing entries, since 0xFF is
        // neither 0 nor 0xFE.
        if (r == 0 || in_->empty()) {
            return 0;
        }
        if (r == 0xFE) {
            return -1041;
        }
        index->iTimestamp = in_->i32();
        index->iOffset = in_->u16();
        index->iSize = in_->u16();
        index->iFrameType = r & 1;
        in_->text(index->szUrl, sizeof(index->szUrl), 12);
        in_->text(index->szAuth, sizeof(index->szAuth), 8);
        return -18;
    }
    int GetNextIndex(int, int32_t* next) override {
        // An even byte means there is no next index. Otherwise the value passes through int16_t,
        // so 0xFFFF arrives as -1.
        if ((in_->byte() & 1) == 0) {
            return -1;
        }
        *next = static_cast<int16_t>(in_->u16());
        return 0;
    }
    int RequestDecryptKey(const char*) override { return in_->byte() == 0xFE ? -1 : next_++; }
    int ParseDecryptKey(int, KXWCloudStorageMediaKey_s* key) override {
        if (in_->byte() == 0) {
            return -1;
        }
        // Up to 40 arbitrary non-zero characters, not necessarily hex digits.
        in_->text(key->szDecryptKey, sizeof(key->szDecryptKey), 40);
        in_->text(key->szIv, sizeof(key->szIv), 40);
        return 0;
    }

private:
    Input* in_;
    int next_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 18)) {
        return 0;
    }
    auto copy = zorvafuzz::exactCopy(data, size);
    Input in(copy.get(), size);
    const uint8_t setup = in.byte();
    Events events;
    const int count = 1 + ((setup >> 2) & 3);
    for (int i = 0; i < count; ++i) {
        KXWCloudStorageEvent_s e{};
        // Events start 60 s apart and last 30 s, which leaves a 30 s gap after each.
        e.lTimestamp = 1700000000000LL + i * 60000;
        e.iDuration = 30000;
        e.iReserved = i == 3 ? 1 : 0;  // the last of four is an alarm record
        e.lLeading = e.lTimestamp - 2000;
        std::snprintf(e.szBaseUrl, sizeof(e.szBaseUrl), "http://127.0.0.1:9/e%d/", i);
        if (setup & 2) {
            // Dividing by two gives events 0 and 1 the same key id and events 2 and 3 another, so
            // both an unchanged and a changed key occur.
            std::snprintf(e.szEncryptionKey, sizeof(e.szEncryptionKey), "key-%d", i / 2);
        }
        events.events.push_back(e);
    }
    // Declared outside the block below so that both rings outlive the source, which holds their
    // pointers.
    zorvafuzz::Ring video(1 << 20);
    zorvafuzz::Ring audio(1 << 16);
    {
        ZorvaCloudStorageDataSource source(&events, "dev-1", new ScriptedReader(&in), setup & 1, 0);
        source.outputs[0] = KXPlayerOutputSlot{video.get(), audio.get(), nullptr, 1, 0};
        source.Start(-1, -1, 0, 0, nullptr, 0);
        for (int step = 0; step < 4000; ++step) {
            // Runs first at step 96, then every 97 steps. A used-up input gives 0xFF, whose low
            // bits select no action.
            if (step % 97 == 96) {
                const uint8_t control = in.byte();
                switch (control & 7) {
                    case 1:
                        // Lands 0 to 31 seconds after the first event's start, so 30 and 31 fall
                        // past its end.
                        source.Start(1700000000 + (control >> 3), -1, 0, 0, nullptr, 0);
                        break;
                    case 2:
                        source.Pause();
                        source.Start(-1, -1, 0, 0, nullptr, 0);
                        break;
                    case 3:
                        source.SetSpeed(control >> 6 ? 4 : 1, 1, 1);
                        break;
                    case 4:
                        source.Close();
                        source.Start(-1, -1, 0, 0, nullptr, 0);
                        break;
                    default:
                        break;
                }
            }
            int didWork = 0;
            const int rc = source.Process(&didWork);
            video.drain();
            audio.drain();
            // After the input is used up the loop still runs to step 200, which lets the source
            // work through the failures that follow.
            if (rc < 0 || rc == kKXSourceEnd || (in.empty() && step > 200)) {
                break;
            }
        }
        KXPlayerMsg msg{};
        source.GetEvent(&msg, 0);
        source.Close();
    }
    // Runs once the source has been destroyed, so it also meets what closing wrote.
    video.drain(true);
    audio.drain(true);
    return 0;
}
