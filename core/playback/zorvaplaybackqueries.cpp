// The read side of the playback search context: what the widgets read of the year and day
// sections, the day's event-type filter, and the user ids of the searches. Every query holds
// its list's semaphore for its whole length, so it sees a section either before or after a
// reply's change, never in between.

#include <cstring>
#include <new>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "util/base/kxwtimeutil.h"

namespace {

// Gives null for a missing item and for an item whose info is of another type, so callers test the
// result. The event still belongs to the section and may be used only while the list's semaphore
// is held.
const ZorvaPlaybackEventInfo* eventAt(const ZorvaPlaybackSection* section, int32_t index) {
    const KXAlbumItem* item = section->Get(index);
    return item != nullptr ? dynamic_cast<const ZorvaPlaybackEventInfo*>(item->info) : nullptr;
}

}  // namespace

// An event without any type bit passes whatever the filter is. Otherwise the words are compared in
// order and the first decisive one settles the result: event word 5 against filter word 4 shares
// bit 4 and gives true at once.
bool ZorvaPlaybackContext::EventMatchesFilter(const int32_t* eventTypes, const int32_t* set) {
    bool none = true;
    for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
        if (eventTypes[w] != 0) {
            none = false;
            break;
        }
    }
    if (none) {
        return true;
    }
    bool differs = false;
    for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
        const int32_t e = eventTypes[w];
        const int32_t s = set[w];
        if (e == s) {
            continue;
        }
        // A word that is zero on one side only ends the comparison with false, unless an earlier
        // word already shared a bit.
        if (e == 0 || s == 0) {
            return false;
        }
        if ((e & s) != 0) {
            return true;
        }
        differs = true;
    }
    // Reached when no word was decisive: true if all words were equal, false if some pair had
    // different bits and none in common.
    return !differs;
}

bool ZorvaPlaybackContext::MaskCovers(const int32_t* a, const int32_t* b) {
    for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
        if (a[w] == b[w]) {
            continue;
        }
        // Every bit of b must be in a: a = 7 covers b = 5, while a = 4 does not, because 5 & ~4
        // leaves 1. Unequal words with a zero on either side fail too.
        if (a[w] == 0 || b[w] == 0 || (b[w] & ~a[w]) != 0) {
            return false;
        }
    }
    return true;
}

// With keep 0 the bit mask is replaced in place by a list of type numbers counted from 1, and the
// result is their number. Otherwise the words stay a mask. All-zero words give 0 either way.
int ZorvaPlaybackContext::ToTypeList(int32_t* words, int keep) {
    if (keep == 0) {
        int32_t list[ZORVA_EVENT_TYPE_WORDS] = {};
        int n = 0;
        for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
            for (int j = 0; j < 32; ++j) {
                if ((static_cast<uint32_t>(words[w]) >> j) & 1u) {
                    if (n < ZORVA_EVENT_TYPE_WORDS) {
                        // Bit 0 of word 0 becomes type 1, and bit 3 of word 1 becomes 32 + 3 + 1 =
                        // 36. The list has as many places as there are words, so types beyond that
                        // are dropped.
                        list[n++] = 32 * w + j + 1;
                    }
                }
            }
        }
        // The list is built apart and copied last because the loop still reads the mask from the
        // same array.
        std::memcpy(words, list, sizeof(list));
    }
    int last = -1;
    for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
        if (words[w] != 0) {
            last = w;
        }
    }
    if (keep == 0 || last == -1) {
        return last + 1;
    }
    return last + 2;
}

// Adds fresh copies, so the caller can use them after the semaphore is released and the section
// has changed. The caller of this method must hold that semaphore. A null set takes the events
// unfiltered.
void ZorvaPlaybackContext::CollectDayEvents(KXArrayList<ZorvaPlaybackEventInfo>* out,
                                            ZorvaPlaybackSection* section, const int32_t* set) {
    for (int32_t i = 0; i < section->GetCount(); ++i) {
        const ZorvaPlaybackEventInfo* event = eventAt(section, i);
        if (event == nullptr || (set != nullptr && !EventMatchesFilter(event->eventTypes, set))) {
            continue;
        }
        auto* copy = new (std::nothrow) ZorvaPlaybackEventInfo(*event);
        // A copy that the list did not take has no other owner and is deleted here.
        if (copy != nullptr && out->Add(copy) != 0) {
            delete copy;
        }
    }
}

int32_t ZorvaPlaybackContext::GetDayEvents(KXArrayList<ZorvaPlaybackEventInfo>* out,
                                           const ZorvaPlaybackID& id, int64_t day) {
    if (out == nullptr) {
        return 0;
    }
    m_dayResults.Lock();
    // The look-up can add an empty section for the day, so even a plain read may change the list
    // and needs the semaphore.
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    int32_t state = 0;
    if (section != nullptr) {
        int32_t set[ZORVA_EVENT_TYPE_WORDS];
        section->TypeSet(set);
        CollectDayEvents(out, section, set);
        // Read under the same lock as the events, so the state belongs to exactly the events that
        // were copied.
        state = section->state;
    }
    m_dayResults.Unlock();
    return state;
}

void ZorvaPlaybackContext::CollectDayEventsUnfiltered(KXArrayList<ZorvaPlaybackEventInfo>* out,
                                                      const ZorvaPlaybackID& id, int64_t day) {
    if (out == nullptr) {
        return;
    }
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        CollectDayEvents(out, section, nullptr);
    }
    m_dayResults.Unlock();
}

// Takes the start of the first event, in section order, that passes the day's filter. 0 means that
// there is no such event.
int64_t ZorvaPlaybackContext::GetDayFirstRecordTime(const ZorvaPlaybackID& id, int64_t day) {
    m_dayResults.Lock();
    int64_t found = 0;
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        int32_t set[ZORVA_EVENT_TYPE_WORDS];
        section->TypeSet(set);
        for (int32_t i = 0; i < section->GetCount(); ++i) {
            const ZorvaPlaybackEventInfo* event = eventAt(section, i);
            if (event != nullptr && EventMatchesFilter(event->eventTypes, set)) {
                found = event->startTime;
                break;
            }
        }
    }
    m_dayResults.Unlock();
    return found;
}

int64_t ZorvaPlaybackContext::GetDayLastRecordTime(const ZorvaPlaybackID& id, int64_t day) {
    m_dayResults.Lock();
    int64_t found = 0;
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        int32_t set[ZORVA_EVENT_TYPE_WORDS];
        section->TypeSet(set);
        // Walks from the end to find the last matching event. The test runs before the decrement,
        // so a count of 3 visits 2, 1 and 0, and an empty section visits nothing.
        for (int32_t i = section->GetCount(); i-- > 0;) {
            const ZorvaPlaybackEventInfo* event = eventAt(section, i);
            if (event != nullptr && EventMatchesFilter(event->eventTypes, set)) {
                found = event->endTime;
                break;
            }
        }
    }
    m_dayResults.Unlock();
    return found;
}

// Decides for DayTypes whether the caller gets the words as a mask (true) or as a list of type
// numbers (false). Under a private sign-in an id with flag 0 keeps the mask; otherwise the mask is
// kept only when storage id and video id differ.
bool ZorvaPlaybackContext::KeepTypeList(const ZorvaPlaybackID& id) {
    ZorvaAccountContext* account = m_core != nullptr ? m_core->GetAccountContext() : nullptr;
    if (account != nullptr && account->IsPrivateLoggedIn() != 0 && id.flag == 0) {
        return true;
    }
    return std::strncmp(id.storageDevId, id.videoDevId, sizeof(id.videoDevId)) != 0;
}

int ZorvaPlaybackContext::DayTypes(const ZorvaPlaybackID& id, int64_t day, int32_t* out,
                                   int convert, bool useFilter) {
    if (out == nullptr) {
        return -1;
    }
    // Zeroed before the look-up, so the caller reads no types when there is no section.
    std::memset(out, 0, sizeof(int32_t) * ZORVA_EVENT_TYPE_WORDS);
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        if (useFilter) {
            section->TypeSet(out);
        } else {
            section->UnionEventTypes(out);
        }
    }
    m_dayResults.Unlock();
    if (convert == 0) {
        return ZORVA_EVENT_TYPE_WORDS;
    }
    // The conversion works on the caller's array alone, so it can run after the semaphore is
    // released.
    return ToTypeList(out, KeepTypeList(id) ? 1 : 0);
}

int ZorvaPlaybackContext::GetDayEventTypeMask(const ZorvaPlaybackID& id, int64_t day, int32_t* out,
                                              int convert) {
    return DayTypes(id, day, out, convert, false);
}

int ZorvaPlaybackContext::GetDayEventFilter(const ZorvaPlaybackID& id, int64_t day, int32_t* out,
                                            int convert) {
    return DayTypes(id, day, out, convert, true);
}

bool ZorvaPlaybackContext::SetDayEventFilter(const int32_t* types, const ZorvaPlaybackID& id,
                                             int64_t day) {
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        section->SetFilter(types);
    }
    m_dayResults.Unlock();
    return true;
}

void ZorvaPlaybackContext::ClearDayEventFilter(const ZorvaPlaybackID& id, int64_t day) {
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr) {
        section->ClearFilter();
    }
    m_dayResults.Unlock();
}

// The new filter is built from the types of the day's events, not from the filter set before. With
// event types 7 and excluded types 2, 7 & ~2 = 5 remains.
bool ZorvaPlaybackContext::ExcludeDayEventTypes(const int32_t* types, const ZorvaPlaybackID& id,
                                                int64_t day) {
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    if (section != nullptr && types != nullptr) {
        int32_t remaining[ZORVA_EVENT_TYPE_WORDS];
        section->UnionEventTypes(remaining);
        for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
            remaining[w] &= ~types[w];
        }
        section->SetFilter(remaining);
    }
    m_dayResults.Unlock();
    return true;
}

bool ZorvaPlaybackContext::HasRecordOnDay(int64_t time, const ZorvaPlaybackID& id) {
    m_yearResults.Lock();
    // The look-up adds the year's section when there is none, as the calendar expects.
    m_yearResults.FindOrAddSection(id, time, ZORVA_PLAYBACK_BY_YEAR);
    // The days are read from every year section of the id: a year section is keyed by local
    // midnight of January 1, which east of UTC+8 falls in the previous year of the UTC+8
    // calendar the look-up compares on, so the section of the year would not be found.
    bool found = false;
    for (int32_t s = 0; s < m_yearResults.GetCount() && !found; ++s) {
        const ZorvaPlaybackSection* section = m_yearResults.Get(s);
        if (section->id != id) {
            continue;
        }
        for (int32_t i = 0; i < section->GetCount() && !found; ++i) {
            const auto* date = dynamic_cast<const ZorvaPlaybackDateInfo*>(section->Get(i)->info);
            // The 8 makes both times count as the same day on the UTC+8 calendar, whatever the
            // phone's own time zone is.
            found = date != nullptr && KXWIsSameDay(date->time, time, 8) != 0;
        }
    }
    m_yearResults.Unlock();
    return found;
}

// Each id is looked up under its own lock, so a reply may change the list between two ids. The
// first hit ends the search, and the ids after it get no year section from this call.
bool ZorvaPlaybackContext::HasRecordOnDayAny(int64_t time, const ZorvaPlaybackID* ids, int count) {
    if (ids == nullptr || count <= 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (HasRecordOnDay(time, ids[i])) {
            return true;
        }
    }
    return false;
}

void ZorvaPlaybackContext::ClearYearResults() {
    m_yearResults.Lock();
    // Done under the semaphore, so no query loses a section that it is still walking through.
    m_yearResults.Free(true);
    m_yearResults.Unlock();
}

void ZorvaPlaybackContext::ClearDayResults() {
    m_dayResults.Lock();
    m_dayResults.Free(true);
    m_dayResults.Unlock();
}

int32_t ZorvaPlaybackContext::GetSearchVideoUserId(const ZorvaPlaybackID& id) {
    KXWMutexGuard guard(&m_userIdLock);
    // emplace leaves an existing entry as it is and stores 0 for an unknown id, so this getter can
    // change the map and needs the lock.
    return m_userIds.emplace(id, 0).first->second;
}

void ZorvaPlaybackContext::SetSearchVideoUserId(const ZorvaPlaybackID& id, int32_t userId) {
    KXWMutexGuard guard(&m_userIdLock);
    m_userIds[id] = userId;
}
