// Reading the segments of a 1,000-segment alarm-clip index reply: the engine's parse of the
// reply and the element-by-element reads of the cloud-storage reader (OnGetAlarmIndexesList),
// beside a cJSON parse and walk of the same text into the same records. The ratio printed is
// ours per second / cJSON's per second (1 = as fast).

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "util/base/kxwlog.h"
#include "bench_gbench_turns.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"

namespace {

// Sets the length of the reply, of both record vectors and of the item counts. The nextIndex in
// the reply and the check on entries[999] are written out for 1000 and have to change with it.
constexpr int kSegments = 1000;

// Builds six parallel arrays in which position i describes segment i. For i = 10 they hold
// timestamp 1704067220, offset 655360, size 60010, a URL ending in seg/10.dat, frame type I, and
// an auth of 100 letters followed by 10.
std::string indexReply() {
    std::string timestamps, offsets, sizes, urls, frames, auths;
    for (int i = 0; i < kSegments; ++i) {
        const char* sep = i == 0 ? "" : ",";
        timestamps += sep + std::to_string(1704067200 + i * 2);
        offsets += sep + std::to_string(i * 65536);
        sizes += sep + std::to_string(60000 + i);
        // sep is a plain pointer, and two character pointers cannot be added, so it is made a
        // std::string before a literal is joined to it. The lines above need no such step because
        // to_string already gives a string.
        urls += std::string(sep) + "\"https://storage.example/seg/" + std::to_string(i) + ".dat\"";
        // Every tenth segment is I, which gives 100 of them against 900 VI, so both outcomes of
        // the frame type test occur.
        frames += std::string(sep) + (i % 10 == 0 ? "\"I\"" : "\"VI\"");
        auths += std::string(sep) + "\"auth-" + std::string(100, 'a') + std::to_string(i) + "\"";
    }
    return R"({"error_code":0,"result":{"timestamp":"1704067200000","baseUrl":"https://b",)"
           R"("duration":2000000,"encryptionKey":"k","nextIndex":1000,"timestamps":[)" +
           timestamps + "],\"offsets\":[" + offsets + "],\"sizes\":[" + sizes + "],\"urls\":[" +
           urls + "],\"frameTypes\":[" + frames + "],\"auths\":[" + auths + "]}}";
}

// Holds a client together with the schema it is given by address. The schema is declared first, so
// it is built before the client and destroyed after it.
struct Hosted {
    CommConfig schema;
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;
    Hosted() {
        CommConfigLoadFromText(&schema, commschema::zorvaCloudSchema(),
                               commschema::zorvaCloudMessages());
        // The schema is filled before the client gets it. The benchmark passes its own reply text
        // to the parser and does not wait for an answer from this host.
        client = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema, "192.0.2.1", 443);
        client->GetComm()->SetLogLevel(0);
    }
};

void BM_AlarmIndexes_Ours(benchmark::State& state) {
    KXWLogSetLevel(0);
    Hosted hosted;
    KXWCOMMUNICATION* comm = hosted.client->GetComm();
    const std::string reply = indexReply();
    std::vector<KXWCloudStorageEventIndex_s> entries(kSegments);
    for (auto _ : state) {
        // The returned id ties the steps together: it finds the queued method, names the parsed
        // values for the reads and finally selects what to remove.
        const int id = hosted.client->GetAlarmIndexesByPage("d-1", 1, -1, -1, 20000, 100, nullptr);
        // The lookup runs under the context's lock, while the method pointer stays in use after
        // the unlock, up to FinishMethod.
        comm->Lock();
        CommMethod* method = comm->FindMethodLocked(id);
        comm->Unlock();
        comm->ParseResponse(reply.c_str(), method);
        // The length of the urls array sets the number of reads; for this reply it is 1000, which
        // is also the size of entries.
        const int count = comm->GetArrayCount("urls", id, "getAlarmIndexesByPage");
        for (int i = 0; i < count; ++i) {
            hosted.client->OnGetAlarmIndexesList(&entries[static_cast<size_t>(i)], i, id);
        }
        // Comes after the last read and ends the use of method, so each iteration starts with a
        // new request and a new id.
        comm->FinishMethod(method, 0, 0);
        // The keys the segment reader does not ask stay in the store until they expire.
        comm->m_responseValues.RemoveComm(id);
        benchmark::DoNotOptimize(entries.data());
    }
    // The 31 characters are the last segment's URL up to its number, without the .dat. A run that
    // read fewer segments would not have put it in this slot.
    if (std::strncmp(entries[999].szUrl, "https://storage.example/seg/999", 31) != 0) {
        state.SkipWithError("segments not read");
    }
    // Counts segments, not replies, so that items_per_second, the counter main compares, is
    // segments per second on both sides.
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_AlarmIndexes_Ours)->Unit(benchmark::kMillisecond);

void BM_AlarmIndexes_CJson(benchmark::State& state) {
    const std::string reply = indexReply();
    std::vector<KXWCloudStorageEventIndex_s> entries(kSegments);
    for (auto _ : state) {
        // The request's fields, as our side sets them in its request store before the reply.
        cJSON* request = cJSON_CreateObject();
        cJSON_AddStringToObject(request, "devId", "d-1");
        cJSON_AddStringToObject(request, "alarmTimestamp", "1");
        cJSON_AddNumberToObject(request, "limit", 100);
        cJSON_AddNumberToObject(request, "maxOffset", 20000);
        benchmark::DoNotOptimize(request);
        cJSON* root = cJSON_Parse(reply.c_str());
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(root, "result");
        // cJSON keeps an array as a linked list. Taking the first child and following next visits
        // each element once, whereas a lookup by index would walk from the head every time.
        const cJSON* t = cJSON_GetObjectItemCaseSensitive(result, "timestamps")->child;
        const cJSON* o = cJSON_GetObjectItemCaseSensitive(result, "offsets")->child;
        const cJSON* s = cJSON_GetObjectItemCaseSensitive(result, "sizes")->child;
        const cJSON* u = cJSON_GetObjectItemCaseSensitive(result, "urls")->child;
        const cJSON* f = cJSON_GetObjectItemCaseSensitive(result, "frameTypes")->child;
        const cJSON* a = cJSON_GetObjectItemCaseSensitive(result, "auths")->child;
        // Only u is tested for the end. The other five pointers rely on indexReply giving all six
        // arrays the same length.
        for (size_t i = 0; u != nullptr && i < entries.size(); ++i) {
            KXWCloudStorageEventIndex_s& e = entries[i];
            // valueint is an int, and the largest timestamp, 1704069198, still fits below
            // 2147483647.
            e.iTimestamp = t->valueint;
            e.iOffset = o->valueint;
            e.iSize = s->valueint;
            e.iFrameType = std::strcmp(f->valuestring, "VI") == 0 ? 1 : 0;
            std::snprintf(e.szUrl, sizeof(e.szUrl), "%s", u->valuestring);
            std::snprintf(e.szAuth, sizeof(e.szAuth), "%s", a->valuestring);
            // All six pointers move together, or the fields of different segments would mix in one
            // record.
            t = t->next, o = o->next, s = s->next, u = u->next, f = f->next, a = a->next;
        }
        // Frees every node the six pointers walked through; the records stay valid because the
        // strings were copied into them.
        cJSON_Delete(root);
        cJSON_Delete(request);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_AlarmIndexes_CJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both sides in turn, the best rate of each kept.
    const bench::Fastest best = bench::bestCountersInTurn(
        "BM_AlarmIndexes_Ours", "BM_AlarmIndexes_CJson", "items_per_second", true);
    // Both values are segments per second, so ours / cjson above 1 means the engine is faster.
    const double ours = best.ours;
    const double cjson = best.peer;
    std::printf("\n%-28s %14s %14s %8s\n", "pair", "ours /s", "cJSON /s", "ratio");
    // A peer rate of zero prints a ratio of 0.00 instead of dividing by zero.
    std::printf("%-28s %14.0f %14.0f %8.2f\n", "alarm index segments", ours, cjson,
                cjson > 0 ? ours / cjson : 0.0);
    // Both sides set the request's fields, parse the same reply and fill the same records: ours
    // is to be ahead.
    bench::printRatioOf(
        {"comm_server_alarm_indexes_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart}, ours,
        cjson);
    benchmark::Shutdown();
    return 0;
}
