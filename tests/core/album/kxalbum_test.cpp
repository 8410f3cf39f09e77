// The album library core: the request table (full table, cancels, queued requests, error
// replies and the authentication retry), section sorting and the position accessors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "album_fakes.h"
#include "core/album/kxalbum.h"
#include "util/base/kxwidgenerator.h"

namespace {

using albumtest::block;
using albumtest::Queue;
using albumtest::TestAlbum;

class AlbumTest : public testing::Test {
protected:
    void SetUp() override {
        KXWIdGeneratorCreate(&ids_, 4);
        album_.Init(&replies_.q, &results_.q, &ids_, nullptr, false);
    }
    void TearDown() override { KXWIdGeneratorDestroy(&ids_); }

    KXWIdGenerator ids_{};
    Queue replies_;
    Queue results_;
    TestAlbum album_;
};

// 256 requests that stay queued fill the table; the 257th is refused and its block freed (the
// leak checker would report it otherwise), and a free entry takes a request again.
TEST_F(AlbumTest, FullTableRefusesAndFreesTheBlock) {
    std::vector<int> taken;
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        const int id = album_.SubmitRequest(1, block(2), 2, nullptr, false, false, false);
        ASSERT_GE(id, 0) << i;
        EXPECT_EQ(4, KXWIdGetPrefix(id));
        taken.push_back(id);
    }
    EXPECT_EQ(-1, album_.SubmitRequest(1, block(3), 3, nullptr, false, false, false));
    EXPECT_EQ(0, album_.IsIdle());
    album_.ReleaseRequest(album_.GetRequest(album_.FindRequest(taken[17])));
    EXPECT_EQ(-1, album_.FindRequest(taken[17]));
    EXPECT_GE(album_.SubmitRequest(1, block(), 1, nullptr, false, false, false), 0);
}

// A request submitted without handle-now stays queued until its queued hook moves it on: in an
// album whose hook leaves it, it never ends and posts nothing.
TEST_F(AlbumTest, QueuedRequestStaysQueued) {
    const int id = album_.SubmitRequest(5, block(), 1, nullptr, false, false, false);
    for (int pass = 0; pass < 5; ++pass) {
        album_.Pass();
    }
    const int index = album_.FindRequest(id);
    ASSERT_GE(index, 0);
    EXPECT_EQ(KXALBUM_REQUEST_QUEUED, album_.GetRequest(index)->state);
    EXPECT_EQ(5, album_.queued.load());
    EXPECT_EQ(0, album_.requests.load());
    EXPECT_EQ(0, results_.count());
}

// Submitting with cancel-same-type cancels the earlier request of that type although it awaits
// a reply: it ends without a message, while the new one and a request of another type go on.
TEST_F(AlbumTest, CancelSameTypeEndsAnAwaitingRequestSilently) {
    album_.handleState = KXALBUM_REQUEST_AWAITING;
    album_.awaited = 777;
    const int first = album_.SubmitRequest(7, block(), 1, nullptr, false, true, false);
    const int other = album_.SubmitRequest(8, block(), 1, nullptr, false, true, false);
    album_.Pass();
    ASSERT_EQ(KXALBUM_REQUEST_AWAITING, album_.GetRequest(album_.FindRequest(first))->state);

    const int second = album_.SubmitRequest(7, block(), 1, nullptr, true, true, false);
    album_.Pass();
    EXPECT_EQ(-1, album_.FindRequest(first));
    EXPECT_GE(album_.FindRequest(second), 0);
    EXPECT_GE(album_.FindRequest(other), 0);
    EXPECT_EQ(0, album_.messages.load());
    EXPECT_EQ(0, results_.count());

    // The reply of the cancelled request, arriving late, is never taken for another one.
    KXWMsgQueuePost(777, 0, 0, 0, 0, &replies_.q);
    album_.CancelRequestsOfType(8);
    album_.Pass();
    EXPECT_EQ(-1, album_.FindRequest(other));
}

// Replies: a good one goes to the reply hook; an error one ends the request with (code,
// detail) unless the entry routes errors to the hook. The message carries the request id.
TEST_F(AlbumTest, RepliesEndOrReachTheHook) {
    struct Row {
        int32_t code;
        int32_t detail;
        bool errorsToHandler;
        int hookCalls;
        int32_t posted;  // iParam0 of the message
    };
    const Row rows[] = {
        {0, 3, false, 1, 0}, {-2, 0, false, 0, -2}, {0, -5, false, 0, 0}, {-10, -5, true, 1, -10}};
    int awaited = 100;
    for (const Row& row : rows) {
        TestAlbum album;
        album.Init(&replies_.q, &results_.q, &ids_, nullptr, false);
        album.handleState = KXALBUM_REQUEST_AWAITING;
        album.awaited = ++awaited;
        const int id =
            album.SubmitRequest(1, block(), 1, nullptr, false, true, row.errorsToHandler);
        album.Pass();
        KXWMsgQueuePost(awaited, 0, row.code, row.detail, 0, &replies_.q);
        album.Pass();
        EXPECT_EQ(row.hookCalls, album.replies.load()) << row.code << " " << row.detail;
        EXPECT_EQ(-1, album.FindRequest(id));
        KXWMsgRecord m{};
        ASSERT_EQ(0, KXWMsgQueueTake(&m.msg, &results_.q));
        EXPECT_EQ(id, m.msg.iID);
        EXPECT_EQ(row.posted, m.msg.iParam0);
        EXPECT_EQ(1, KXWMsgQueueIsEmpty(1, &replies_.q));
    }
}

// A reply whose detail is the failed-authentication code goes back to ready when the message
// hook keeps the message back, and is handled again; when the hook lets the message go, it is
// posted and the entry released.
TEST_F(AlbumTest, AuthenticationFailureRetriesWhenTheMessageIsKeptBack) {
    for (bool keep : {true, false}) {
        TestAlbum album;
        album.Init(&replies_.q, &results_.q, &ids_, nullptr, false);
        album.handleState = KXALBUM_REQUEST_AWAITING;
        album.awaited = keep ? 501 : 502;
        album.keepMessage = keep;
        const int id = album.SubmitRequest(1, block(), 1, nullptr, false, true, false);
        album.Pass();
        KXWMsgQueuePost(album.awaited, 0, 0, KXALBUM_AUTH_RETRY_DETAIL, 0, &replies_.q);
        album.Pass();
        if (keep) {
            const int index = album.FindRequest(id);
            ASSERT_GE(index, 0);
            EXPECT_EQ(KXALBUM_REQUEST_READY, album.GetRequest(index)->state);
            EXPECT_EQ(0, results_.count());
            album.Pass();
            EXPECT_EQ(2, album.requests.load());
        } else {
            EXPECT_EQ(-1, album.FindRequest(id));
            KXWMsgRecord m{};
            ASSERT_EQ(0, KXWMsgQueueTake(&m.msg, &results_.q));
            EXPECT_EQ(id, m.msg.iID);
            EXPECT_EQ(KXALBUM_AUTH_RETRY_DETAIL, m.msg.iParam1);
            EXPECT_EQ(1, album.requests.load());
        }
    }
}

// A full result queue refuses the message: the older unread results stay as they were.
TEST_F(AlbumTest, FullResultQueueKeepsOlderResults) {
    KXWMsgQueue small{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 1, 512, &small));
    KXWMsgQueuePost(42, 0, 0, 0, 0, &small);
    album_.SubmitRequest(1, block(), 1, &small, false, true, false);
    album_.Pass();
    EXPECT_EQ(1, album_.IsIdle());
    KXWMsgRecord m{};
    ASSERT_EQ(0, KXWMsgQueueTake(&m.msg, &small));
    EXPECT_EQ(42, m.msg.iID);
    KXWMsgQueueDestroy(&small);
}

// A section of the given time; its kind names it in the order texts (0 = A).
KXAlbumSection* section(int64_t time, int32_t kind) {
    auto* s = new KXAlbumSection();
    s->time = time;
    s->kind = kind;
    return s;
}

std::string kinds(KXAlbumList* list) {
    std::string text;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        text += static_cast<char>('A' + list->Get(i)->kind);
    }
    return text;
}

// Sorting by time: ascending keeps equal times in order; descending moves a section only past
// a strictly earlier neighbour and then also past the equal ones; other orders change nothing;
// the item hook runs once per section, after the sort.
TEST_F(AlbumTest, SortByTimeFollowsTheEqualTimeRules) {
    struct Row {
        int32_t order;
        const char* expected;
    };
    // Sections A=3, B=5, C=5, D=3.
    const Row rows[] = {
        {KXALBUM_SORT_ASCENDING, "ADBC"}, {KXALBUM_SORT_DESCENDING, "CBAD"}, {3, "ABCD"}};
    for (const Row& row : rows) {
        TestAlbum album;
        KXAlbumList* list = album.GetSections();
        list->Add(section(3, 0));
        list->Add(section(5, 1));
        list->Add(section(5, 2));
        list->Add(section(3, 3));
        album.SetSortOrder(row.order);
        EXPECT_EQ(row.expected, kinds(list)) << row.order;
        EXPECT_EQ("0 1 2 3 ", album.sortedSections);
    }
    TestAlbum empty;
    empty.SortSections();
    EXPECT_EQ("", empty.sortedSections);
}

KXAlbumItemInfo* file(const char* name, int64_t time) {
    auto* info = new KXAlbumItemInfo();
    info->type = KXALBUM_ITEM_VIDEO;
    info->time = time;
    info->size = 1000 + time;
    info->duration = static_cast<int32_t>(time);
    std::strcpy(info->name, name);
    return info;
}

// Two sections of 2 and 1 items: next, previous, flat-index and position at the edges.
TEST_F(AlbumTest, PositionAccessorsAtTheEdges) {
    KXAlbumList* list = album_.GetSections();
    KXAlbumSection* first = section(10, 0);
    first->AddInfo(file("a.mp4", 1));
    first->AddInfo(file("b.mp4", 2));
    KXAlbumSection* second = section(20, 1);
    second->AddInfo(file("c.mp4", 3));
    list->Add(first);
    list->Add(second);

    uint32_t s = 9, i = 9;
    EXPECT_EQ(0, album_.GetNextPosition(0, 1, &s, &i));
    EXPECT_EQ(1u, s);
    EXPECT_EQ(0u, i);
    EXPECT_EQ(-1, album_.GetNextPosition(1, 0, &s, &i));
    EXPECT_EQ(-1, album_.GetNextPosition(0, 0, nullptr, &i));
    EXPECT_EQ(0, album_.GetPrevPosition(1, 0, &s, &i));
    EXPECT_EQ(0u, s);
    EXPECT_EQ(1u, i);
    EXPECT_EQ(-1, album_.GetPrevPosition(0, 0, &s, &i));
    EXPECT_EQ(2, album_.GetFlatIndex(1, 0));
    EXPECT_EQ(-1, album_.GetFlatIndex(1, 1));
    EXPECT_EQ(0, album_.GetPosition(2, &s, &i));
    EXPECT_EQ(1u, s);
    EXPECT_EQ(0u, i);
    EXPECT_EQ(-1, album_.GetPosition(3, &s, &i));

    EXPECT_EQ(3u, album_.GetTotalItemCount());
    EXPECT_EQ(0u, album_.GetItemCount(2));
    EXPECT_EQ(0, album_.GetSectionTime(2));
    EXPECT_EQ(20, album_.GetSectionTime(1));
    EXPECT_FALSE(album_.IsItemIndexValid(0, 2));
    EXPECT_FALSE(album_.IsSectionIndexValid(0xFFFFFFFFu));
    char name[KXALBUM_NAME_SIZE] = {};
    EXPECT_EQ(0, album_.GetItemName(0, 1, name));
    EXPECT_STREQ("b.mp4", name);
    int64_t size = 0;
    EXPECT_EQ(0, album_.GetItemSize(1, 0, &size));
    EXPECT_EQ(1003, size);
    int32_t type = 0;
    EXPECT_EQ(0, album_.GetItemType(1, 0, &type));
    EXPECT_EQ(KXALBUM_ITEM_VIDEO, type);
    EXPECT_EQ(-1, album_.GetItemDuration(1, 0, nullptr));
    // A record that is no file (a subclass's own) has no file fields.
    second->AddInfo(new KXAlbumItemBasicInfo());
    int64_t time = 0;
    EXPECT_EQ(-1, album_.GetItemTime(1, 1, &time));
}

// Removing items: the purge keeps the order of the others and drops sections left empty;
// removing the last item of a section drops the section; clearing keeps the sections.
TEST_F(AlbumTest, PurgeAndRemoveDropEmptySections) {
    KXAlbumList list;
    KXAlbumSection* first = section(1, 0);
    first->AddInfo(file("a", 1));
    first->AddInfo(file("b", 2));
    first->AddInfo(file("c", 3));
    KXAlbumSection* second = section(2, 1);
    second->AddInfo(file("d", 4));
    KXAlbumSection* third = section(3, 2);
    third->AddInfo(file("e", 5));
    list.Add(first);
    list.Add(second);
    list.Add(third);
    first->Get(1)->deleted = 1;
    second->Get(0)->deleted = 1;
    list.PurgeDeleted();
    ASSERT_EQ(2, list.GetCount());
    EXPECT_EQ("AC", kinds(&list));
    EXPECT_STREQ("c", static_cast<KXAlbumItemInfo*>(first->Get(1)->info)->name);

    EXPECT_EQ(-1, list.RemoveItem(1, 1));
    EXPECT_EQ(0, list.RemoveItem(1, 0));
    EXPECT_EQ("A", kinds(&list));
    list.ClearItems();
    EXPECT_EQ(1, list.GetCount());
    EXPECT_EQ(0, list.Get(0)->GetCount());

    KXAlbumItemInfo source;
    std::strcpy(source.name, "f");
    source.size = 1006;
    source.type = KXALBUM_ITEM_PICTURE;
    KXAlbumItemInfo copy;
    copy = source;
    EXPECT_STREQ("f", copy.name);
    EXPECT_EQ(1006, copy.size);
    EXPECT_EQ(KXALBUM_ITEM_PICTURE, copy.type);
}

}  // namespace
