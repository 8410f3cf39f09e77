// The cloud-storage client against a scripted server and media host: paging ahead, "nextIndex",
// short pages, server codes, 403 re-paging, media keys at event boundaries, seeks, bounded
// ranges, read retries and cut transfers, the single-event mode and restarts.

#include "net/cloudstorage/zorvacloudstorageclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudstorage_fakes.h"
#include "util/container/mbuffersys.h"

using csfake::Bytes;

namespace {

// A client whose "parser" takes every byte at once and which records its hooks.
class Collector : public ZorvaCloudStorageClient {
public:
    Collector(csfake::Delegate* delegate, csfake::Reader* reader, int single = 0, int direct = 0)
        : ZorvaCloudStorageClient(delegate, reader, single, direct) {
        SetDeviceId("dev-1");
    }
    int IsDrained() override {
        const int32_t n = MBUFFERSYSBufferDataSize(GetByteRing());
        if (n > 0) {
            const size_t at = received.size();
            received.resize(at + static_cast<size_t>(n));
            MBUFFERSYSBufferRead(received.data() + at, n, GetByteRing());
        }
        return 1;
    }
    int OnEventStarted(const KXWCloudStorageEvent_s* e) override {
        started.push_back(e->lTimestamp);
        return 0;
    }
    int OnEventFinished(const KXWCloudStorageEvent_s* e, const ZorvaCloudStorageKeyArea*) override {
        finished.push_back(e->lTimestamp);
        return 0;
    }
    // Steps until the client stops or fails; -18 when it is still running after `limit` steps.
    int run(int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            const int rc = Step();
            if (rc != kInProgress) {
                IsDrained();
                return rc;
            }
        }
        return kInProgress;
    }

    Bytes received;
    std::vector<int64_t> started;
    std::vector<int64_t> finished;
};

struct Rig {
    csfake::Delegate delegate;
    csfake::Reader* reader = new csfake::Reader();  // the client owns it
};

}  // namespace

// The first page asks for half the ring (20, or 1 in single-event mode), the next one goes out
// only once the ring is half empty, and a short page ends the event's paging.
TEST(ZorvaCloudStorageClient, PagingAhead) {
    struct Row {
        int single;
        int32_t limit;
        std::vector<int32_t> starts;
    };
    for (const Row& row : {Row{0, 20, {0, 20, 40}}, Row{1, 1, {}}}) {
        Rig rig;
        const Bytes first = csfake::addEvent(&rig.delegate, rig.reader, 1000000, 45, 100);
        csfake::addEvent(&rig.delegate, rig.reader, 2000000, 3, 100);
        Collector client(&rig.delegate, rig.reader, row.single);
        std::vector<int32_t> queuedAtRequest;
        size_t seen = 0;
        int rc = ZorvaCloudStorageClient::kInProgress;
        for (int i = 0; i < 20000 && rc == ZorvaCloudStorageClient::kInProgress; ++i) {
            rc = client.Step();
            if (rig.reader->pages.size() > seen) {
                seen = rig.reader->pages.size();
                queuedAtRequest.push_back(client.GetQueuedIndexes());
            }
        }
        client.IsDrained();
        ASSERT_EQ(0, rc) << row.single;
        for (const auto& page : rig.reader->pages) {
            EXPECT_EQ(row.limit, page.limit);
        }
        for (int32_t queued : queuedAtRequest) {
            EXPECT_LE(queued, row.limit);
        }
        if (row.single) {
            // The first event only, though another one follows.
            EXPECT_EQ(std::vector<int64_t>{1000000}, client.started);
            EXPECT_EQ(first, client.received);
            EXPECT_EQ(46u, rig.reader->pages.size()) << "the 46th page comes back empty";
            for (size_t i = 0; i < rig.reader->pages.size(); ++i) {
                EXPECT_EQ(static_cast<int32_t>(i), rig.reader->pages[i].start);
            }
        } else {
            std::vector<int32_t> starts;
            for (const auto& page : rig.reader->pages) {
                if (page.time == 1000000) {
                    starts.push_back(page.start);
                }
            }
            EXPECT_EQ(row.starts, starts);
            EXPECT_EQ((std::vector<int64_t>{1000000, 2000000}), client.started);
            EXPECT_EQ((std::vector<int64_t>{1000000, 2000000}), client.finished);
            EXPECT_EQ(first.size() + 300u, client.received.size());
        }
    }
}

// "nextIndex" in a reply replaces the start of the next page.
TEST(ZorvaCloudStorageClient, NextIndexReplacesPageStart) {
    Rig rig;
    csfake::addEvent(&rig.delegate, rig.reader, 1000000, 45, 10);
    rig.reader->nextIndexShift = 6;  // the server skips five indexes
    Collector client(&rig.delegate, rig.reader);
    ASSERT_EQ(0, client.run());
    ASSERT_GE(rig.reader->pages.size(), 2u);
    EXPECT_EQ(0, rig.reader->pages[0].start);
    EXPECT_EQ(25, rig.reader->pages[1].start);
}

// Server codes of an index page: "nothing indexed" becomes -1049 (the base client accepts no
// error), any other code is returned as it is.
TEST(ZorvaCloudStorageClient, IndexPageServerCodes) {
    for (const auto& row : {std::pair<int, int>{-81800, -1049}, {-81002, -81002}}) {
        Rig rig;
        csfake::addEvent(&rig.delegate, rig.reader, 1000000, 3, 10);
        rig.reader->pageServerCode[1000000] = row.first;
        Collector client(&rig.delegate, rig.reader);
        EXPECT_EQ(row.second, client.run()) << row.first;
        EXPECT_EQ(1u, rig.reader->pages.size()) << "a server code is not retried";
    }
}

// A 403 on the second piece fetches the pages again from that index, with fresh URLs, and every
// byte still arrives once.
TEST(ZorvaCloudStorageClient, ForbiddenPieceRefetchesIndexes) {
    Rig rig;
    const Bytes all = csfake::addEvent(&rig.delegate, rig.reader, 1000000, 5, 300);
    rig.reader->openFailures["http://media/1000000/p1.bin"] = {-1048};
    Collector client(&rig.delegate, rig.reader);
    ASSERT_EQ(0, client.run());
    ASSERT_EQ(2u, rig.reader->pages.size());
    EXPECT_EQ(0, rig.reader->pages[0].start);
    EXPECT_EQ(1, rig.reader->pages[1].start);
    EXPECT_EQ(all, client.received);
    EXPECT_EQ(std::vector<int64_t>{1000000}, client.finished);
}

// Keys: one request per key id; an event whose key has not arrived keeps the client at its end
// (-18) until the key is there.
TEST(ZorvaCloudStorageClient, KeyPerKeyIdAndWaitAtBoundary) {
    Rig rig;
    csfake::addEvent(&rig.delegate, rig.reader, 1000000, 2, 100, 1, "k1");
    csfake::addEvent(&rig.delegate, rig.reader, 2000000, 2, 100, 1, "k1");
    csfake::addEvent(&rig.delegate, rig.reader, 3000000, 2, 100, 1, "k2");
    rig.reader->keys["k1"] = {"00112233445566778899aabbccddeeff",
                              "0f0e0d0c0b0a09080706050403020100"};
    rig.reader->keys["k2"] = {"ffeeddccbbaa99887766554433221100",
                              "000102030405060708090a0b0c0d0e0f"};
    rig.reader->keyDelay = 200;
    Collector client(&rig.delegate, rig.reader);
    bool sawWait = false;
    int rc = ZorvaCloudStorageClient::kInProgress;
    for (int i = 0; i < 20000 && rc == ZorvaCloudStorageClient::kInProgress; ++i) {
        rc = client.Step();
        client.IsDrained();
        if (client.received.size() == 600u && client.finished.size() == 2u) {
            // Everything of the third event is read, its key is still on its way.
            sawWait = true;
            EXPECT_STRNE("k2", client.GetKeyArea().keyId);
        }
    }
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(sawWait);
    EXPECT_EQ((std::vector<std::string>{"k1", "k2"}), rig.reader->keyRequests);
    EXPECT_STREQ("k2", client.GetKeyArea().keyId);
    EXPECT_STREQ("ffeeddccbbaa99887766554433221100", client.GetKeyArea().key.szDecryptKey);
    EXPECT_EQ(3u, client.finished.size());
}

// Seeks: inside the current event no lookup; between events the next event's start; in the
// middle of a piece the last key-frame piece before it, read with a bounded range.
TEST(ZorvaCloudStorageClient, Seek) {
    Rig rig;
    csfake::addEvent(&rig.delegate, rig.reader, 1000000, 10, 200, 5);
    csfake::addEvent(&rig.delegate, rig.reader, 1020000, 10, 200, 5);
    Collector client(&rig.delegate, rig.reader);
    for (int i = 0; i < 10 && client.started.empty(); ++i) {
        client.Step();
    }
    ASSERT_EQ(std::vector<int64_t>{1000000}, client.started);

    // Inside the current event, in the middle of piece 6 (key-frame piece 5).
    const int lookups = rig.delegate.findCalls + rig.delegate.exactCalls;
    EXPECT_EQ(1000000, client.Seek(1006500, 1));
    EXPECT_EQ(lookups, rig.delegate.findCalls + rig.delegate.exactCalls);
    const size_t opened = rig.reader->opens.size();
    bool pendingWhileKeyPiece = false;
    for (int i = 0; i < 200 && rig.reader->opens.size() < opened + 2; ++i) {
        client.Step();
        if (rig.reader->opens.size() == opened + 1) {
            pendingWhileKeyPiece = pendingWhileKeyPiece || client.IsSeekPending();
        }
    }
    ASSERT_GE(rig.reader->opens.size(), opened + 2);
    EXPECT_EQ(6500, rig.reader->pages.back().startTimestamp);
    EXPECT_EQ(-1, rig.reader->pages.back().start);
    const csfake::OpenCall& key = rig.reader->opens[opened];
    EXPECT_EQ("http://media/1000000/p5.bin?sig=abc", key.url);
    EXPECT_EQ(0, key.offset);
    EXPECT_EQ(200, key.length) << "the key-frame piece is read with a bounded range";
    EXPECT_TRUE(pendingWhileKeyPiece);
    EXPECT_EQ("http://media/1000000/p7.bin?sig=abc", rig.reader->opens[opened + 1].url);
    EXPECT_EQ(-1, rig.reader->opens[opened + 1].length);
    EXPECT_FALSE(client.IsSeekPending());

    // Between the events: the next one's start, paged from its first index.
    EXPECT_EQ(1020000, client.Seek(1015000, 0));
    EXPECT_EQ(1, client.GetCurrentPosition());
    for (int i = 0; i < 50 && rig.reader->pages.back().time != 1020000; ++i) {
        client.Step();
    }
    EXPECT_EQ(1020000, rig.reader->pages.back().time);
    EXPECT_EQ(0, rig.reader->pages.back().start);
    EXPECT_EQ(-1, rig.reader->pages.back().startTimestamp);

    // An exact start is tried first when asked for, then the event lookup.
    const int exact = rig.delegate.exactCalls;
    EXPECT_EQ(1000000, client.Seek(1000000, 1));
    EXPECT_EQ(exact + 1, rig.delegate.exactCalls);
    EXPECT_EQ(-1, client.Seek(5000000, 0));
}

// The bounded-range flag reads each piece with its own range; several indexes in one file read
// open-ended are one transfer.
TEST(ZorvaCloudStorageClient, BoundedAndOpenEndedRanges) {
    for (int bounded : {0, 1}) {
        Rig rig;
        const Bytes all =
            csfake::addEvent(&rig.delegate, rig.reader, 1000000, 6, 250, 1, "", "seg.bin");
        Collector client(&rig.delegate, rig.reader);
        client.SetBoundedRange(bounded);
        ASSERT_EQ(0, client.run());
        EXPECT_EQ(all, client.received);
        if (bounded) {
            ASSERT_EQ(6u, rig.reader->opens.size());
            for (size_t i = 0; i < 6; ++i) {
                EXPECT_EQ(static_cast<int64_t>(i) * 250, rig.reader->opens[i].offset);
                EXPECT_EQ(250, rig.reader->opens[i].length);
            }
        } else {
            ASSERT_EQ(1u, rig.reader->opens.size());
            EXPECT_EQ(-1, rig.reader->opens[0].length);
        }
    }
}

// Piece reads: 503 three times ends with -1051, twice is read on the third attempt; a transfer
// cut mid-body is read on from the offset it reached.
TEST(ZorvaCloudStorageClient, ReadRetries) {
    struct Row {
        std::deque<int> failures;
        int64_t cut;
        int result;
        size_t opens;
    };
    for (const Row& row : {Row{{-1051, -1051, -1051}, -1, -1051, 3}, Row{{-1051, -1051}, -1, 0, 4},
                           Row{{}, 700, 0, 3}}) {
        Rig rig;
        const Bytes all = csfake::addEvent(&rig.delegate, rig.reader, 1000000, 2, 1000);
        rig.reader->openFailures["http://media/1000000/p0.bin"] = row.failures;
        if (row.cut >= 0) {
            rig.reader->cutAt["http://media/1000000/p0.bin"] = row.cut;
        }
        Collector client(&rig.delegate, rig.reader);
        EXPECT_EQ(row.result, client.run());
        EXPECT_EQ(row.opens, rig.reader->opens.size());
        if (row.result == 0) {
            EXPECT_EQ(all, client.received);
        }
        if (row.cut >= 0) {
            EXPECT_EQ("http://media/1000000/p0.bin?sig=abc", rig.reader->opens[1].url);
            EXPECT_EQ(row.cut, rig.reader->opens[1].offset);
        }
    }
}

// Restart pages again from the given index with no current event; Reset leaves state 0.
TEST(ZorvaCloudStorageClient, ResetAndRestart) {
    Rig rig;
    csfake::addEvent(&rig.delegate, rig.reader, 1000000, 3, 10);
    Collector client(&rig.delegate, rig.reader);
    EXPECT_EQ(ZorvaCloudStorageClient::kStatePieceDone, client.GetClientState());
    EXPECT_EQ(1, client.IsDraining());
    client.Reset();
    EXPECT_EQ(ZorvaCloudStorageClient::kStateIdle, client.GetClientState());
    EXPECT_EQ(0, client.Step());
    client.Restart(2);
    EXPECT_EQ(ZorvaCloudStorageClient::kStateChoose, client.GetClientState());
    EXPECT_EQ(-1, client.GetCurrentPosition());
    EXPECT_EQ(2, client.GetNextPageStart());
    EXPECT_EQ(0, client.run());
    EXPECT_EQ(10u, client.received.size()) << "only the index from 2 on";
    EXPECT_EQ(nullptr, Collector(&rig.delegate, new csfake::Reader()).GetServerAddress());
}
