/*
 * Runs playback as a state machine: each Step polls the index page, then the media key, then
 * advances the current state. In the usual cycle stepChoose opens a piece, stepRead copies its
 * bytes into the byte ring, and once that ring is drained stepChoose drops the finished index and
 * opens the next. Seek enters the cycle through stepSeek, which discards queued indexes up to the
 * target. The pager fills m_indexes ahead of reading, and m_nextPageStart and m_pageTimeOffset say
 * whether more indexes can come. Reset leaves the machine idle until Seek or Restart sets it going
 * again.
 */
#include "net/cloudstorage/zorvacloudstorageclient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 2;

// The macro names `this`, so it compiles only inside non-static member functions.
#define CS_LOG(fmt, ...)                                                                        \
    KXWLogPrint(kLogModule, kLogLevel, "CSClientA(0x%p): " fmt, static_cast<const void*>(this), \
                ##__VA_ARGS__)

// Piece URLs carry their authorisation in the query: the log sees them redacted.
std::string forLog(const char* url) {
    // The result is copied into a std::string, so a caller's c_str() stays valid until the logging
    // statement ends.
    char out[ZorvaCloudStorageReader::kMaxUrlLength + 64];
    return KXWLogRedactUrl(url, out, sizeof(out)) != nullptr ? out : "";
}

// `size` is the whole array including the terminator: longer text is cut but still terminated, and
// null becomes an empty string.
void copyText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

}  // namespace

// Single-event mode shrinks both rings: 2 indexes and 1 MB instead of 40 indexes and 5 MB.
ZorvaCloudStorageClient::ZorvaCloudStorageClient(ZorvaCloudStorageDelegateBase* delegate,
                                                 ZorvaCloudStorageReader* reader, int singleEvent,
                                                 int directLookup)
    : m_delegate(delegate),
      m_singleEvent(singleEvent ? 1 : 0),
      m_indexes(singleEvent ? kSingleIndexRingSize : kIndexRingSize),
      m_reader(reader),
      m_directLookup(directLookup ? 1 : 0) {
    MBUFFERSYSBufferInit(nullptr, 0, 0, singleEvent ? kSingleByteRingSize : kByteRingSize,
                         &m_bytes);
    // hasEvent tests for -1, so a zeroed record would not read as "no event" by its timestamp.
    m_event.lTimestamp = -1;
    // Type 0 is what stepSeek remembers as a key frame, so the empty marker has to be -1 and not
    // the zero left by initialisation.
    m_keyFrame.iFrameType = -1;
}

ZorvaCloudStorageClient::~ZorvaCloudStorageClient() {
    MBUFFERSYSBufferReset(1, &m_bytes);
    delete m_reader;
}

void ZorvaCloudStorageClient::SetDeviceId(const char* deviceId) {
    copyText(m_deviceId, sizeof(m_deviceId), deviceId);
}

void ZorvaCloudStorageClient::SetEventTypeFilter(const int32_t* types, int count) {
    // Cleared before the check, so a null list or a count of zero or less removes an earlier
    // filter.
    m_filterCount = 0;
    if (types == nullptr || count <= 0) {
        return;
    }
    m_filterCount = std::min(count, kMaxFilterTypes);
    std::memcpy(m_filter, types, sizeof(int32_t) * static_cast<size_t>(m_filterCount));
}

// With such a reader the delegate's event lookups are bypassed: FindEvent and NextEvent present a
// single event at position 0 and leave the caller's record untouched.
bool ZorvaCloudStorageClient::IsKind2Reader() const {
    return m_reader != nullptr && m_reader->GetKind() == 2;
}

int ZorvaCloudStorageClient::FindEvent(int64_t time, KXWCloudStorageEvent_s* out) {
    if (IsKind2Reader()) {
        return 0;
    }
    if (m_delegate == nullptr) {
        return -1;
    }
    return m_delegate->FindIndex(m_deviceId, time, out, m_directLookup, m_filter, m_filterCount);
}

int ZorvaCloudStorageClient::NextEvent(int position, KXWCloudStorageEvent_s* record) {
    if (IsKind2Reader()) {
        // Position -1 leads to event 0, and event 0 leads to the end.
        return position < 0 ? 0 : -1;
    }
    if (m_delegate == nullptr) {
        return -1;
    }
    return m_delegate->GetNextIndex(m_deviceId, position, record, m_directLookup, m_filter,
                                    m_filterCount, this);
}

bool ZorvaCloudStorageClient::AllowError(int error) {
    (void)error;
    return false;
}

int ZorvaCloudStorageClient::OnEventStarted(const KXWCloudStorageEvent_s* event) {
    (void)event;
    return 0;
}

int ZorvaCloudStorageClient::OnEventFinished(const KXWCloudStorageEvent_s* event,
                                             const ZorvaCloudStorageKeyArea* key) {
    (void)event;
    (void)key;
    return 0;
}

int ZorvaCloudStorageClient::OnEventSegmentStarted(const KXWCloudStorageEvent_s* event,
                                                   const KXWCloudStorageEventIndex_s* index) {
    (void)event;
    (void)index;
    return 0;
}

int ZorvaCloudStorageClient::OnEventSegmentFinished(const KXWCloudStorageEvent_s* event,
                                                    const KXWCloudStorageEventIndex_s* index) {
    (void)event;
    (void)index;
    return 0;
}

int ZorvaCloudStorageClient::OnPopEventIndex(const KXWCloudStorageEvent_s* event,
                                             const KXWCloudStorageEventIndex_s* index) {
    (void)event;
    (void)index;
    return 0;
}

int ZorvaCloudStorageClient::IsDrained() {
    return MBUFFERSYSBufferDataSize(&m_bytes) == 0 ? 1 : 0;
}

// The key id goes too, so an encrypted event no longer matches it and PollDecryptKey asks for the
// key again.
void ZorvaCloudStorageClient::clearKey() {
    std::memset(&m_key, 0, sizeof(m_key));
}

// Keeps m_event, m_position and m_key: Seek relies on the first two to stay within the current
// event without a new lookup. Forgetting the request ids means that replies still under way are no
// longer polled.
void ZorvaCloudStorageClient::Reset() {
    if (m_reader != nullptr) {
        m_reader->Close();
    }
    m_indexes.Clear();
    MBUFFERSYSBufferDiscard(&m_bytes);
    m_segmentUrl[0] = '\0';
    m_indexNumber = -1;
    m_indexRequest = -1;
    m_keyRequest = -1;
    m_keyFrame.iFrameType = -1;
    m_openOffset = -1;
    m_openLength = -1;
    m_indexRetries = kRetries;
    m_keyRetries = kRetries;
    m_state = kStateIdle;
}

void ZorvaCloudStorageClient::Restart(int32_t pageStart) {
    Reset();
    m_nextPageStart = pageStart;
    // Without a position hasEvent is false, so stepChoose skips the finish hook and goes straight
    // to NextEvent. The page start survives that step, as only a negative one is replaced by 0.
    m_position = -1;
    m_keyRequest = -1;
    m_state = kStateChoose;
}

int ZorvaCloudStorageClient::IsDraining() const {
    return m_state == kStateIdle || m_state == kStatePieceDone ? 1 : 0;
}

int ZorvaCloudStorageClient::IsSeekPending() const {
    return m_keyFrame.iFrameType != -1 ? 1 : 0;
}

const char* ZorvaCloudStorageClient::GetServerAddress() const {
    if (m_reader == nullptr) {
        return nullptr;
    }
    if (m_progress == 7) {
        return m_reader->GetIndexServerAddress();
    }
    if (m_progress == 8 || m_progress == 9) {
        return m_reader->GetMediaServerAddress();
    }
    return nullptr;
}

// Half the ring, 20 of 40 or 1 of 2. PollIndexPage asks only while at most this many are queued,
// so a full page still fits: 20 + 20 = 40.
int ZorvaCloudStorageClient::pageLimit() const {
    return (m_singleEvent ? kSingleIndexRingSize : kIndexRingSize) / 2;
}

int ZorvaCloudStorageClient::Step() {
    // Polled in every state, so indexes are queued while a piece is still being read. An error
    // here or from the key ends the step before the state advances.
    int rc = PollIndexPage();
    if (rc < 0) {
        return rc;
    }
    rc = PollDecryptKey();
    if (rc < 0) {
        return rc;
    }
    switch (m_state) {
        case kStateIdle:
            return 0;
        case kStateChoose:
            return stepChoose();
        case kStateReading:
            return stepRead();
        case kStatePieceDone:
            // The reader has finished, but the piece counts as played only when the consumer has
            // emptied the byte ring.
            if (IsDrained()) {
                if (hasEvent() && m_indexes.Count() > 0) {
                    const KXWCloudStorageEventIndex_s& index = m_indexes.Front();
                    rc = OnEventSegmentFinished(&m_event, &index);
                    if (rc < 0) {
                        CS_LOG("EVENT(%d) OnEventSegmentFinished error, %d, %s, (bytes=%d, %d)\n",
                               m_position, rc, forLog(index.szUrl).c_str(), index.iOffset,
                               index.iSize);
                        return rc;
                    }
                }
                // A remembered key-frame piece is played once; clearing it lets stepChoose open
                // the front index next.
                m_keyFrame.iFrameType = -1;
                m_state = kStateChoose;
            }
            return kInProgress;
        case kStateSeeking:
            return stepSeek();
        default:
            return kInProgress;
    }
}

// Drops the indexes already read, then takes the first case that applies: open the next piece,
// wait for a page, wait for the key, or finish the event and move to the next.
int ZorvaCloudStorageClient::stepChoose() {
    // Indexes of the piece just read, and those the same open-ended transfer covered.
    while (m_indexes.Count() > 0) {
        const KXWCloudStorageEventIndex_s& index = m_indexes.Front();
        // An empty m_segmentUrl means nothing has been opened for this event, so no index may be
        // dropped.
        if (m_segmentUrl[0] == '\0' || std::strcmp(index.szUrl, m_segmentUrl) != 0) {
            break;
        }
        // A bounded read drops only the index with its exact range; an open-ended one drops each
        // leading index with the same URL. With pieces at 500 and 900 of one URL, a bounded read
        // of the first leaves 900 queued, an open-ended read removes both. This also keeps the
        // seek target queued after its key-frame piece.
        if (m_openOffset >= 0 && m_openLength >= 0 &&
            (index.iOffset != m_openOffset || index.iSize != m_openLength)) {
            break;
        }
        ++m_indexNumber;
        const int rc = OnPopEventIndex(&m_event, &index);
        if (rc < 0) {
            CS_LOG("EVENT(%d) OnPopEventIndex error, %d, %s, (bytes=%d, %d)\n", m_position, rc,
                   forLog(index.szUrl).c_str(), index.iOffset, index.iSize);
            return rc;
        }
        m_indexes.Pop();
    }
    if (m_indexes.Count() > 0) {
        m_state = kStateReading;
        // After a seek the key-frame piece is opened first, while the target piece stays at the
        // front of the queue.
        const KXWCloudStorageEventIndex_s index =
            m_keyFrame.iFrameType != -1 ? m_keyFrame : m_indexes.Front();
        int rc = OpenSegment(index, -1);
        if (rc < 0) {
            return rc;
        }
        rc = OnEventSegmentStarted(&m_event, &index);
        if (rc < 0) {
            CS_LOG("EVENT(%d) OnEventSegmentStarted error, %d, %s, (bytes=%d, %d)\n", m_position,
                   rc, forLog(index.szUrl).c_str(), index.iOffset, index.iSize);
            return rc;
        }
        return kInProgress;
    }
    // hasEvent matters here: the pager asks for nothing without an event, so waiting would never
    // end.
    if (pageCanCome() && hasEvent()) {
        return kInProgress;  // the paging step asks for the next indexes
    }
    if (hasEvent()) {
        if (m_event.szEncryptionKey[0] != '\0' &&
            std::strcmp(m_event.szEncryptionKey, m_key.keyId) != 0) {
            return kInProgress;  // its key has not arrived yet
        }
        const int rc = OnEventFinished(&m_event, &m_key);
        if (rc < 0) {
            CS_LOG("EVENT(%d) OnEventFinished error, %d\n", m_position, rc);
            return rc;
        }
    }
    if (m_nextPageStart < 0) {
        m_nextPageStart = 0;
    }
    m_indexNumber = -1;
    const int previous = m_position;
    const int next = NextEvent(m_position, &m_event);
    // In single-event mode only position 0 is played; a later position ends playback as if there
    // were no more events.
    if (next < 0 || m_event.lTimestamp == -1 || (m_singleEvent && next > 0)) {
        m_state = kStateIdle;
        CS_LOG("EVENT(%d) is the last event, return finish\n", previous);
        return 0;
    }
    m_position = next;
    // Consecutive events with the same key id keep the key and cause no new request; an
    // unencrypted event must not inherit the previous one's.
    if (m_event.szEncryptionKey[0] == '\0' ||
        std::strcmp(m_event.szEncryptionKey, m_key.keyId) != 0) {
        clearKey();
    }
    // Otherwise an index of the new event with the same URL text would be dropped as already read.
    m_segmentUrl[0] = '\0';
    const int rc = OnEventStarted(&m_event);
    if (rc < 0) {
        CS_LOG("EVENT(%d) OnEventStarted error, %d\n", m_position, rc);
        return rc;
    }
    return kInProgress;
}

// Moves at most one contiguous stretch of ring space per call. A result of zero or more ends the
// piece, kInProgress leaves the state alone, and other errors are accepted through AllowError,
// retried or returned.
int ZorvaCloudStorageClient::stepRead() {
    if (m_reader == nullptr) {
        return -1;
    }
    int bytes = 0;
    const int room = MBUFFERSYSBufferContiguousFree(&m_bytes);
    // With a full ring the reader is still called, with a null pointer and length 0, so its result
    // code is still seen.
    uint8_t* at = room > 0 ? MBUFFERSYSBufferWritePointer(&m_bytes) : nullptr;
    const int rc = m_reader->Read(reinterpret_cast<char*>(at), at != nullptr ? room : 0, &bytes);
    // The bytes come first: a transfer cut mid-body is read on from the offset it reached.
    if (bytes > 0 && bytes <= room) {
        // Data refills the budget, so only failures with no bytes between them add up.
        m_readRetries = kRetries;
        MBUFFERSYSBufferCommitWrite(bytes, &m_bytes);
        m_totalBytes += bytes;
        m_readOffset += bytes;
    }
    if (rc >= 0) {
        m_state = kStatePieceDone;
        return kInProgress;
    }
    if (rc == kInProgress) {
        return kInProgress;
    }
    if (AllowError(rc)) {
        m_state = kStatePieceDone;
        return kInProgress;
    }
    // With kRetries at 2, the first two failures leave 1 and 0 and are retried; the third reaches
    // -1 and playback goes idle.
    if (--m_readRetries < 0) {
        m_state = kStateIdle;
        m_readRetries = kRetries;
        CS_LOG("EVENT(%d) get error from reader while reading %d, no try count\n", m_position, rc);
        return rc;
    }
    m_reader->Close();
    if (rc == kForbidden) {
        // The piece URLs are signed: fresh indexes carry fresh URLs and authorisation.
        m_segmentUrl[0] = '\0';
        m_indexes.Clear();
        // stepChoose and stepSeek advance m_indexNumber with each index they drop, so it names the
        // piece to resume from: after indexes 0 to 6 are dropped, paging restarts at 7.
        m_nextPageStart = m_indexNumber;
        m_pageTimeOffset = -1;
        m_keyFrame.iFrameType = -1;
        m_state = kStateChoose;
        CS_LOG("EVENT(%d) get 403 from reader refresh from the index %d, retry count %d\n",
               m_position, m_indexNumber, m_readRetries);
        return kInProgress;
    }
    CS_LOG("EVENT(%d) get error from reader while reading %d, retry count %d from %d\n", m_position,
           rc, m_readRetries, m_readOffset);
    if (OpenSegment(m_openIndex, m_readOffset) < 0) {
        return rc;
    }
    return kInProgress;
}

// Drops indexes before the target, remembering the latest of type 0. With a base of 10000, a
// target of 14500 and indexes at 0 (type 0), 4000 (type 0) and 5000 (type 1), it stops at 5000 and
// keeps 4000 to be played first. If the ring runs empty, later steps go on with the next page.
int ZorvaCloudStorageClient::stepSeek() {
    CS_LOG("EVENT(%d) queueIndex.Size() %d\n", m_position, m_indexes.Count());
    while (m_indexes.Count() > 0) {
        const KXWCloudStorageEventIndex_s& index = m_indexes.Front();
        if (indexBase() + index.iTimestamp >= m_seekTarget) {
            m_state = kStateChoose;
            // The target piece is itself a key frame, so no earlier piece is needed.
            if (index.iFrameType == 0) {
                m_keyFrame.iFrameType = -1;
            }
            return kInProgress;
        }
        if (index.iFrameType == 0) {
            m_keyFrame = index;
        }
        ++m_indexNumber;
        m_indexes.Pop();
    }
    // No index reaches the target and no page is left: stepChoose then finds an empty queue,
    // finishes this event and moves on.
    if (!pageCanCome()) {
        CS_LOG("EVENT(%d) seek to %lld can not find the index to idx waitting\n", m_position,
               static_cast<long long>(m_seekTarget));
        m_keyFrame.iFrameType = -1;
        m_state = kStateChoose;
    }
    return kInProgress;
}

int ZorvaCloudStorageClient::OpenSegment(const KXWCloudStorageEventIndex_s& index, int64_t offset) {
    // Stored without base URL or authorisation, because stepChoose compares it with the index's
    // szUrl.
    copyText(m_segmentUrl, sizeof(m_segmentUrl), index.szUrl);
    char url[ZorvaCloudStorageReader::kMaxUrlLength + 1];
    int n = std::snprintf(url, sizeof(url), "%s%s", m_event.szBaseUrl, index.szUrl);
    // snprintf returns the length it needed, not what it wrote, so this test keeps the append
    // inside the buffer and the later one detects truncation by either call.
    if (n >= 0 && n < static_cast<int>(sizeof(url)) && index.szAuth[0] != '\0') {
        n += std::snprintf(url + n, sizeof(url) - static_cast<size_t>(n), "?%s", index.szAuth);
    }
    const int64_t start = offset < 0 ? index.iOffset : offset;
    int64_t length = -1;
    // A key-frame piece is always bounded, so that reading stops there and continues with the
    // target piece. For offset 1000 and size 500, a reopen at 1200 asks for 300 bytes.
    if (m_boundedRange || m_keyFrame.iFrameType != -1) {
        // A reopen inside the piece asks only for the rest of it.
        length = static_cast<int64_t>(index.iOffset) + index.iSize - start;
    }
    int rc = -1;
    if (n >= 0 && n < static_cast<int>(sizeof(url)) && m_reader != nullptr &&
        (length < 0 || length > 0)) {
        rc = m_reader->Open(url, start, length);
    }
    if (rc < 0) {
        m_state = kStateIdle;
        CS_LOG("EVENT(%d) get error from reader while init %d\n", m_position, rc);
        return kOpenFailed;
    }
    m_openIndex = index;
    // A reopen leaves these alone: stepChoose must still match the piece's original range to drop
    // its index.
    if (offset < 0) {
        m_openOffset = index.iOffset;
        m_openLength = length < 0 ? -1 : index.iSize;
    }
    m_readOffset = static_cast<int32_t>(start);
    return 0;
}

// Handles one request at a time: a call either sends one or checks the one under way. Zero means
// there is nothing to report, whether or not indexes were queued.
int ZorvaCloudStorageClient::PollIndexPage() {
    if (m_reader == nullptr) {
        return 0;
    }
    if (m_indexRequest < 0) {
        if (!pageCanCome() || m_state == kStateIdle || !hasEvent()) {
            return 0;
        }
        const int limit = pageLimit();
        if (m_indexes.Count() > limit) {
            return 0;
        }
        int64_t time;
        int32_t start;
        int32_t startTimestamp;
        // Indexes count from lTimestamp here. Ordinary paging passes a start number and offset -1;
        // a seek 4500 ms into the event passes start -1 and offset 4500.
        if (m_event.iReserved == 0) {
            time = m_event.lTimestamp;
            start = m_nextPageStart;
            startTimestamp = m_pageTimeOffset;
        } else if (m_event.iReserved == 1) {
            time = m_event.lLeading;
            if (m_nextPageStart > 0) {
                start = m_nextPageStart;
                startTimestamp = -1;
            } else {
                // Indexes count from lLeading here, so the first page is asked for by the event's
                // distance from it: lLeading 10000 and lTimestamp 13000 give 3000. A seek's own
                // offset is not sent; stepSeek skips forward from the event's start.
                start = -1;
                startTimestamp = static_cast<int32_t>(m_event.lTimestamp - m_event.lLeading);
            }
        } else {
            return kIndexRequestFailed;
        }
        const int id = m_reader->RequestIndexPage(m_deviceId, time, start, startTimestamp, limit);
        if (id < 0) {
            return kIndexRequestFailed;
        }
        m_indexRequest = id;
        m_pageAsked = limit;
        return 0;
    }
    int serverCode = 0;
    const int rc = m_reader->WaitResponse(m_indexRequest, &serverCode);
    if (rc == kInProgress) {
        return 0;
    }
    const int id = m_indexRequest;
    if (rc == 0) {
        m_indexRetries = kRetries;
        RaiseProgress(7);
        int count = 0;
        int last = 0;
        for (int i = 0;; ++i) {
            KXWCloudStorageEventIndex_s index{};
            last = m_reader->GetIndexAt(id, i, &index);
            if (last != kInProgress) {
                break;
            }
            // Stops at the end of the event: with lLeading 10000, lTimestamp 13000 and iDuration
            // 5000, an index at 8000 is kept and one at 8001 is not.
            if (m_event.iReserved == 1 &&
                index.iTimestamp + m_event.lLeading - m_event.lTimestamp > m_event.iDuration) {
                break;
            }
            ++count;
            m_indexes.Push(index);  // a full ring loses it; the page size keeps room for it
        }
        m_nextPageStart += count;
        m_reader->GetPageInfo(id, &m_event);
        int32_t next = -1;
        if (m_reader->GetNextIndex(id, &next) == 0) {
            m_nextPageStart = next;
        }
        // Works back from the next start to the first index of the page: next 27 with 20 received
        // gives 7. It must come before the short-page check, which overwrites m_nextPageStart.
        if (m_indexNumber < 0) {
            m_indexNumber = m_nextPageStart - count;
        }
        // A short page is the last one. With the time offset cleared as well, pageCanCome turns
        // false and stepChoose can finish the event.
        if (count < m_pageAsked) {
            m_nextPageStart = -1;
        }
        m_indexRequest = -1;
        m_pageTimeOffset = -1;
        // After a stop at the event's end this is still kInProgress, so Step returns at once and
        // the state advances on the next call.
        return last;
    }
    m_indexRequest = -1;
    // Server errors are not repeated and use up no retry; the order of the two tests ensures that.
    if (rc != kServerError && --m_indexRetries >= 0) {
        // The retry asks for the same page, a seek's time offset included.
        return 0;
    }
    m_pageTimeOffset = -1;
    if (rc != kServerError) {
        return kIndexReplyUnusable;
    }
    if (serverCode != kServerNothingIndexed) {
        return serverCode;
    }
    // A subclass that accepts this error turns it into the end of paging, and playback moves on.
    if (!AllowError(kNotIndexed)) {
        return kNotIndexed;
    }
    m_nextPageStart = -1;
    return 0;
}

int ZorvaCloudStorageClient::PollDecryptKey() {
    if (m_reader == nullptr) {
        return 0;
    }
    if (m_keyRequest >= 0) {
        int serverCode = 0;
        const int rc = m_reader->WaitResponse(m_keyRequest, &serverCode);
        if (rc == kInProgress) {
            return 0;
        }
        const int id = m_keyRequest;
        // Cleared before the reply is judged, so a retry sends a new request on a later step.
        m_keyRequest = -1;
        if (rc == 0) {
            m_keyRetries = kRetries;
            if (m_reader->ParseDecryptKey(id, &m_key.key) != 0) {
                clearKey();
                return kKeyReplyUnusable;
            }
            // The reply belongs to the current event: stepChoose does not leave an encrypted event
            // before its key matches, and Reset drops a pending request.
            copyText(m_key.keyId, sizeof(m_key.keyId), m_event.szEncryptionKey);
            return 0;
        }
        if (rc == kServerError) {
            return serverCode;
        }
        return --m_keyRetries >= 0 ? 0 : kKeyReplyUnusable;
    }
    if (hasEvent() && m_event.szEncryptionKey[0] != '\0' &&
        std::strcmp(m_event.szEncryptionKey, m_key.keyId) != 0) {
        clearKey();
        const int id = m_reader->RequestDecryptKey(m_event.szEncryptionKey);
        if (id < 0) {
            return kKeyRequestFailed;
        }
        m_keyRequest = id;
    }
    return 0;
}

// Only chooses the event and sets up paging; the skipping happens in later steps. If no event is
// found, the client stays idle with its previous event and position.
int64_t ZorvaCloudStorageClient::Seek(int64_t timeMs, int exactStart) {
    Reset();
    if (IsKind2Reader() && m_event.lTimestamp != -1) {
        // Here the caller's time is relative to the event: 4500 in an event starting at 10000
        // becomes 14500.
        timeMs += m_event.lTimestamp;
    }
    int position = m_position;
    const int64_t second = timeMs / 1000;
    // Compared in whole seconds, so a target of 10200 still belongs to an event starting at 10500.
    if (m_position < 0 || m_event.lTimestamp == -1 || second < m_event.lTimestamp / 1000 ||
        second > (m_event.lTimestamp + m_event.iDuration) / 1000) {
        KXWCloudStorageEvent_s found{};
        found.lTimestamp = -1;
        position = -1;
        if (!m_directLookup && exactStart && m_delegate != nullptr) {
            position = m_delegate->FindIndexByStartTime(&found, m_deviceId, timeMs, 0, m_filter,
                                                        m_filterCount);
        }
        if (position < 0) {
            position = FindEvent(timeMs, &found);
        }
        if (position < 0) {
            return position;
        }
        // FindEvent fills nothing in for this reader, so copying `found` would wipe the event.
        if (!IsKind2Reader()) {
            m_event = found;
        }
    }
    if (position != m_position) {
        m_keyRequest = -1;
    }
    m_seekTarget = timeMs;
    const int64_t offset = timeMs - m_event.lTimestamp;
    // The target lies before the event's start, by rounding or in a gap, so paging begins at index
    // 0. Otherwise the -1 start makes the offset the way to ask for the page.
    if (offset < 0) {
        m_pageTimeOffset = -1;
        m_nextPageStart = 0;
    } else {
        m_pageTimeOffset = static_cast<int32_t>(offset);
        m_nextPageStart = -1;
    }
    m_state = kStateSeeking;
    m_position = position;
    return m_event.lTimestamp;
}
