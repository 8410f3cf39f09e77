/*
 * Puts the product's stores behind one interface, so that a test can write records derived from an
 * id and later tell complete, partial and damaged ones apart. An object is first opened on a
 * folder, and then written to or counted. Nothing about a finished write is remembered: count
 * recomputes the expected values from the ids through mark, so it can run in another process than
 * the writer. The database stores mark each row they find as right or wrong and let tally reduce
 * that to one number per id, while the plain-file stores compare whole file contents. makeStore
 * picks the implementation by name.
 */
#include "store_crash_cases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/download/kxfilelist.h"
#include "core/store/zorvaaccountdao.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvalocalalbumdao.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectregiontreedao.h"
#include "platform/keystore.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerdecoder.h"
#include "player/engine/kxplayerframequeue.h"
#include "util/store/kxnvram.h"

namespace storecrash {
namespace {

// FNV-1a of the id: the value every row of a write carries besides the id.
uint32_t mark(const std::string& id) {
    uint32_t h = 2166136261u;
    // Taking the bytes as unsigned matters: a negative char would be sign-extended and change the
    // upper bits of the hash as well.
    for (unsigned char c : id) {
        h = (h ^ c) * 16777619u;
    }
    // Clearing the top bit keeps the hash itself inside the non-negative range of int32_t, since
    // several stores cast it to that type.
    return h & 0x7FFFFFFFu;
}

// "<id>-<j>": the key of row j of a write.
std::string rowId(const std::string& id, int j) {
    return id + "-" + std::to_string(j);
}

// Fills a fixed char array of a record. snprintf ends the text with a zero and cuts what does not
// fit, so a key longer than its field would no longer equal the rowId that count looks for.
void copy(char* field, size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

// Counts, per id, the rows whose key and values a reader found; `found` maps row keys to
// whether their values were those written.
std::vector<int> tally(const std::vector<std::string>& ids, int rows,
                       const std::map<std::string, bool>& found) {
    std::vector<int> counts;
    // A row absent from `found` just lowers the number, while a single wrong row turns the whole
    // id into -1. With rows = 4, rows 0 and 1 right and the others absent give 2; if row 2 is
    // there with a wrong value, the result is -1 however many others are right. The results keep
    // the order of `ids`.
    for (const std::string& id : ids) {
        int n = 0;
        bool torn = false;
        for (int j = 0; j < rows; ++j) {
            auto it = found.find(rowId(id, j));
            if (it != found.end()) {
                n += it->second ? 1 : 0;
                torn = torn || !it->second;
            }
        }
        counts.push_back(torn ? -1 : n);
    }
    return counts;
}

// ---- the key/value store of the configuration (appconfig.db) ----

class KeyValueStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        return ZorvaAppConfigOpen((folder + "/" + ZORVA_DB_APPCONFIG).c_str(), &config_);
    }
    int write(const std::string& id) override {
        std::vector<std::string> keys;
        std::vector<const char*> keyPointers;
        std::vector<int32_t> values;
        for (int j = 0; j < kRows; ++j) {
            keys.push_back(key(id, j));
            // Adding the row number gives each key of a write its own value, so values that ended
            // up under each other's keys are noticed. A mark of 1000 gives 1000, 1001, 1002 and
            // 1003.
            values.push_back(static_cast<int32_t>(mark(id)) + j);
        }
        // The pointers are taken in a second pass, once `keys` has stopped growing. A push_back
        // may move the strings to new memory, which would leave earlier c_str() pointers dangling.
        for (const std::string& k : keys) {
            keyPointers.push_back(k.c_str());
        }
        // The rows go down in a single call, so a count between 1 and 3 for an id means that this
        // call was carried out in part.
        return KXNvramSetIntArray(&config_.store, values.data(), keyPointers.data(), kRows);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        std::map<std::string, bool> found;
        for (const std::string& id : ids) {
            for (int j = 0; j < kRows; ++j) {
                int32_t value = 0;
                // A key that cannot be read gets no entry in `found`, which makes it a missing
                // row. An entry with false is kept for a key that is there with another value.
                if (KXNvramGetInt(&config_.store, &value, key(id, j).c_str()) == 0) {
                    found[rowId(id, j)] = value == static_cast<int32_t>(mark(id)) + j;
                }
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_APPCONFIG};
    }

private:
    static constexpr int kRows = 4;
    // The key in the store has a prefix that the keys of `found` lack: "/crash/3-7-0" is stored
    // for the row that tally knows as "3-7-0".
    static std::string key(const std::string& id, int j) { return "/crash/" + rowId(id, j); }
    ZorvaAppConfig config_;
};

// ---- the key store (one hive file): one key per write, its value set after it ----

class KeyStoreHive : public CrashStore {
public:
    int open(const std::string& folder) override {
        // Translates the key store's own status into the 0 / -1 of the interface; write does the
        // same for its two calls.
        return store_.open(folder + "/keys.db", 0644) == platform::kKeyStoreOk ? 0 : -1;
    }
    // Two changes, each its own transaction: a key without its value is a write not done.
    int write(const std::string& id) override {
        // A process killed between createKey and setString leaves a key with no "Mark". count then
        // gets no value for it and reports 0 for the id rather than -1.
        if (store_.createKey(key(id)) != platform::kKeyStoreOk) {
            return -1;
        }
        return store_.setString(key(id), "Mark", std::to_string(mark(id))) ==
                       platform::kKeyStoreOk
                   ? 0
                   : -1;
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        std::map<std::string, bool> found;
        for (const std::string& id : ids) {
            std::string value;
            if (store_.queryString(key(id), "Mark", 64, &value) == platform::kKeyStoreOk) {
                // The single row is filed as row 0, because tally, called with rows = 1, looks up
                // "<id>-0".
                found[rowId(id, 0)] = value == std::to_string(mark(id));
            }
        }
        return tally(ids, 1, found);
    }
    int rows() const override { return 1; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/keys.db"};
    }

private:
    static std::string key(const std::string& id) { return "Software\\Crash\\" + id; }
    platform::KeyStore store_;
};

// ---- the window layouts of the preview wall (appconfig.db) ----

class WindowLayoutStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        return ZorvaAppConfigOpen((folder + "/" + ZORVA_DB_APPCONFIG).c_str(), &config_);
    }
    int write(const std::string& id) override {
        // wall_ is one member reused by write and count, so it is reset before each use; otherwise
        // windows of an earlier id could be stored or counted under this one.
        wall_.Reset();
        // The layout number and the qualities are reduced from the same mark: 12345 gives layout 6
        // and qualities 345, 346, 347 and 348. count repeats these formulas, so the two places
        // have to change together.
        wall_.LayoutID = static_cast<int32_t>(mark(id) % 9);
        wall_.WindowCount = kRows;
        for (int j = 0; j < kRows; ++j) {
            ZorvaWindowInfo& w = wall_.Windows.Items[j];
            w.WindowIndex = j;
            w.SetDeviceID(rowId(id, j).c_str());
            w.Quality = static_cast<int32_t>(mark(id) % 1000) + j;
        }
        // The id is the key of the whole layout, and the windows travel inside wall_ in one Update
        // call.
        return config_.previewDAO.Update(id.c_str(), &wall_);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        std::map<std::string, bool> found;
        for (const std::string& id : ids) {
            wall_.Reset();
            // An id whose layout cannot be fetched adds nothing to `found`, and tally gives 0 for
            // it.
            if (config_.previewDAO.Get(id.c_str(), &wall_) != 0) {
                continue;
            }
            // Looks at the full range of window slots, not just the first kRows that write fills.
            // A free slot is passed over, so a window lost from a layout lowers the count instead
            // of making it -1.
            for (int j = 0; j < ZORVA_WINDOW_COUNT; ++j) {
                const ZorvaWindowInfo& w = wall_.Windows.Items[j];
                if (w.IsFree()) {
                    continue;
                }
                // A window of this project that no write of it made is torn too.
                const std::string expected = rowId(id, j);
                found[j < kRows ? expected : rowId(id, 100 + j)] =
                    j < kRows && expected == w.DeviceID &&
                    w.Quality == static_cast<int32_t>(mark(id) % 1000) + j &&
                    wall_.LayoutID == static_cast<int32_t>(mark(id) % 9);
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_APPCONFIG};
    }

private:
    static constexpr int kRows = 4;
    ZorvaAppConfig config_;
    ZorvaWindowConfig wall_;
};

// ---- the private login history (account.db) ----

class AccountStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        // The helper gets both the DAO and a callback that runs Upgrade on that same object with
        // the two version numbers it passes in. The callback holds `this`, so the store must stay
        // alive while the call runs.
        return ZorvaOpenVersionedDAO(&dao_, (folder + "/" + ZORVA_DB_ACCOUNT).c_str(),
                                     ZORVA_ACCOUNT_DAO_VERSION_KEY,
                                     [this](int from, int to) { return dao_.Upgrade(from, to); });
    }
    int write(const std::string& id) override {
        ZorvaAppLoginHistoryList list;
        for (int j = 0; j < kRows; ++j) {
            auto* e = new ZorvaAppLoginHistory_s{};
            copy(e->Account, sizeof e->Account, rowId(id, j));
            // The alias carries the bare id, from which count recomputes the mark without knowing
            // which write a row came from.
            copy(e->AccountAlias, sizeof e->AccountAlias, id);
            e->LoginOrder = mark(id) + j;
            e->AccountIndex = mark(id);
            e->LastLoginTime = 1700000000;
            // The record is deleted here only if the list refuses it; after a successful Insert
            // this method no longer frees it.
            if (list.Insert(-1, e) != 0) {
                delete e;
                return -1;
            }
        }
        return dao_.Replace(&list);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        ZorvaAppLoginHistoryList list;
        std::map<std::string, bool> found;
        if (dao_.SelectAll(&list) == 0) {
            for (int i = 0; i < list.Count(); ++i) {
                const ZorvaAppLoginHistory_s* e = list.Get(i);
                const std::string id = e->AccountAlias;
                const std::string account = e->Account;
                // The entry is filed under the account, not the alias, so a row whose alias names
                // another id counts against the id in its own key. The prefix test has to come
                // first: it stops the && before substr is asked to start beyond the end of a short
                // account. With alias "3-7" and account "3-7-1", substr(4) gives "1", and the
                // order must be mark + 1.
                found[account] =
                    account.compare(0, id.size() + 1, id + "-") == 0 &&
                    e->AccountIndex == mark(id) &&
                    e->LoginOrder == mark(id) + std::stoi(account.substr(id.size() + 1));
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_ACCOUNT};
    }

private:
    static constexpr int kRows = 2;
    ZorvaAccountDAO dao_;
};

// ---- the local album's attributes (account.db) ----

class AlbumStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        return dao_.Open((folder + "/" + ZORVA_DB_ACCOUNT).c_str());
    }
    int write(const std::string& id) override {
        // The id goes into DeviceID, the mark into OSDStartTime and the row number plus one into
        // Interval, so the name and the attributes of a row can be checked against each other when
        // it is read back.
        ZorvaLocalAlbumItemList list;
        for (int j = 0; j < kRows; ++j) {
            auto* item = new ZorvaLocalAlbumItemInfo();
            copy(item->Name, sizeof item->Name, name(id, j));
            copy(item->DeviceID, sizeof item->DeviceID, id);
            item->OSDStartTime = mark(id);
            item->Interval = j + 1;
            if (list.Insert(-1, item) != 0) {
                delete item;
                return -1;
            }
        }
        return dao_.Save(&list);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        // The album fills the items it knows by name: one item per row a write made.
        ZorvaLocalAlbumItemList items;
        for (const std::string& id : ids) {
            for (int j = 0; j < kRows; ++j) {
                auto* item = new ZorvaLocalAlbumItemInfo();
                copy(item->Name, sizeof item->Name, name(id, j));
                items.Insert(-1, item);
            }
        }
        std::map<std::string, bool> found;
        // If the select fails, `found` stays empty and each id is reported as 0, the same as if
        // its rows were missing.
        if (dao_.SelectAll(&items) == 0) {
            for (int i = 0; i < items.Count(); ++i) {
                const ZorvaLocalAlbumItemInfo* item = items.Get(i);
                const std::string id = item->DeviceID;
                // Such an item must be skipped and not judged: its name would fail the prefix test
                // below, be filed as false and turn a merely missing row into -1.
                if (id.empty()) {
                    continue;  // no row of that name
                }
                const std::string itemName = item->Name;
                // Takes off the four characters of ".jpg" to get back to the row key: "3-7-0.jpg"
                // becomes "3-7-0", and the 0 after the id then calls for an Interval of 1.
                const std::string key = itemName.substr(0, itemName.size() - 4);
                found[key] = key.compare(0, id.size() + 1, id + "-") == 0 &&
                             item->OSDStartTime == mark(id) &&
                             item->Interval == std::stoi(key.substr(id.size() + 1)) + 1;
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_ACCOUNT};
    }

private:
    static constexpr int kRows = 2;
    // The file name is the key of an album row. count cuts off an extension of exactly four
    // characters, so a longer or shorter one here needs a change there.
    static std::string name(const std::string& id, int j) { return rowId(id, j) + ".jpg"; }
    ZorvaLocalAlbumDAO dao_;
};

// ---- the download list (downloadlist.db) ----

class DownloadListStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        return ZorvaOpenVersionedDAO(&dao_, (folder + "/" + ZORVA_DB_DOWNLOADLIST).c_str(),
                                     ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY,
                                     [this](int from, int to) { return dao_.Upgrade(from, to); });
    }
    int write(const std::string& id) override {
        ZorvaDownloadList list;
        for (int j = 0; j < kRows; ++j) {
            auto* e = new ZorvaDownloadItem_s{};
            copy(e->FilePath, sizeof e->FilePath, "/media/" + rowId(id, j) + ".mp4");
            copy(e->DeviceID, sizeof e->DeviceID, id);
            // The cast comes before the multiplication because a mark can be just under 2^31, and
            // a thousand times that needs 64 bits. The factor leaves the last three digits free
            // for the row number.
            e->DownloadSize = static_cast<int64_t>(mark(id)) * 1000 + j;
            e->StartTime = 1000;
            e->EndTime = 2000;
            if (list.Insert(-1, e) != 0) {
                delete e;
                return -1;
            }
        }
        // The account and the 0 after it must be the same as in count's SelectForAccount call,
        // which looks for the rows under them.
        return dao_.Replace(&list, kAccount, 0);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        ZorvaDownloadList list;
        std::map<std::string, bool> found;
        if (dao_.SelectForAccount(&list, kAccount, 0, false) == 0) {
            for (int i = 0; i < list.Count(); ++i) {
                const ZorvaDownloadItem_s* e = list.Get(i);
                const std::string id = e->DeviceID;
                std::string key = e->FilePath;
                // Cuts the seven characters of "/media/" and the four of ".mp4" from the path.
                // "/media/3-7-0.mp4" has 16 characters, so substr(7, 5) leaves "3-7-0". A path of
                // 11 characters or fewer has no room for a key and is kept as it is; the length
                // test also keeps the unsigned subtraction from wrapping.
                key = key.size() > 11 ? key.substr(7, key.size() - 11) : key;
                found[key] = key.compare(0, id.size() + 1, id + "-") == 0 &&
                             e->DownloadSize == static_cast<int64_t>(mark(id)) * 1000 +
                                                    std::stoi(key.substr(id.size() + 1));
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_DOWNLOADLIST};
    }

private:
    static constexpr int kRows = 2;
    static constexpr char kAccount[] = "crash";
    ZorvaDownloadListDAO dao_;
};

// ---- the alarm messages of a private sign-in (alertmessage.db) ----

class AlertMessageStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        if (dao_.Open((folder + "/" + ZORVA_DB_ALERTMESSAGE).c_str()) != 0) {
            return -1;
        }
        // The table of the user "crash" is requested after the database is open, and a failure
        // here makes the whole open fail.
        return dao_.createAlertMsgTableForUser("crash", false);
    }
    int write(const std::string& id) override {
        std::vector<AlertMessage> messages;
        for (int j = 0; j < kRows; ++j) {
            AlertMessage m;
            m.MessageId = messageId(id, j);
            // The row number is stored nowhere by itself; it is contained in the message id and
            // added into the content. For id "3-7", row 0 gets message id 30000070 and time
            // 1700030000070.
            m.MessageTime = 1700000000000LL + m.MessageId;
            m.ProjectId = id;
            m.AlarmSourceId = "source";
            m.TriggerSourceType = "t";
            m.AlarmContent = std::to_string(mark(id) + j);
            messages.push_back(m);
        }
        return dao_.UpdateMessages(messages);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        std::vector<AlertMessage> messages;
        std::map<std::string, bool> found;
        if (dao_.GetMessages(&messages) == 0) {
            for (const AlertMessage& m : messages) {
                int j = -1;
                // Finds the row number by computing the ids this project's rows should have and
                // comparing them with the stored one. j stays -1 if none fits, and the test below
                // then yields false before j is used in a comparison.
                for (int k = 0; k < kRows; ++k) {
                    j = messageId(m.ProjectId, k) == m.MessageId ? k : j;
                }
                found[j >= 0 ? rowId(m.ProjectId, j) : rowId(m.ProjectId, 100)] =
                    j >= 0 && m.AlarmContent == std::to_string(mark(m.ProjectId) + j);
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_ALERTMESSAGE};
    }

private:
    static constexpr int kRows = 3;
    // Unique per row: "<round>-<n>" and the row number.
    static int64_t messageId(const std::string& id, int j) {
        // Both parts start at 0, so an id that sscanf cannot parse still gives a defined number,
        // though the same one for each such id.
        long long round = 0;
        long long n = 0;
        std::sscanf(id.c_str(), "%lld-%lld", &round, &n);
        // For "3-7" and row 1 this is (3 * 1000000 + 7) * 10 + 1 = 30000071. The numbers stay
        // distinct as long as n is below 1000000 and j below 10, so kRows must not exceed 10.
        return (round * 1000000 + n) * 10 + j;
    }
    ZorvaAlertMessageDAO dao_;
};

// ---- the cloud project tree (dev.db) ----

class ProjectTreeStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        // The tables are created first and the upgrade from 0 to 1 runs on them afterwards; if
        // creating them fails, the upgrade is not tried.
        if (dao_.CreateTables((folder + "/" + ZORVA_DB_DEVICE).c_str(), 0) != 0) {
            return -1;
        }
        return dao_.Upgrade(0, 1);
    }
    int write(const std::string& id) override {
        // `projects` owns the objects and `pointers` only lends them to SaveProjects. Growing the
        // vector moves the unique_ptrs but not the projects, so the raw pointers stay valid until
        // write returns.
        std::vector<std::unique_ptr<ZorvaProject>> projects;
        std::vector<const ZorvaProject*> pointers;
        for (int j = 0; j < kRows; ++j) {
            projects.emplace_back(new ZorvaProject());
            ZorvaProject* p = projects.back().get();
            copy(p->ProjectID, sizeof p->ProjectID, rowId(id, j));
            // The name holds the id and the ProjectID holds the row key, so a reader can check one
            // against the other.
            copy(p->ProjectName, sizeof p->ProjectName, id);
            p->ProjectLv = 1;
            // A mark of 1234567 gives 34567 for row 0 and 34568 for row 1. count repeats the same
            // remainder, so the two must stay alike.
            p->DevNum = static_cast<int32_t>(mark(id) % 100000) + j;
            p->UpdateTime = mark(id);
            pointers.push_back(p);
        }
        return dao_.SaveProjects(pointers.data(), kRows, 0, 0);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        KXArrayList<ZorvaProject> list;
        std::map<std::string, bool> found;
        // Reads the projects listed under the tree root rather than looking up single ids. Rows of
        // writes not named in `ids` also land in `found`, but tally never asks for them.
        if (dao_.SelectProjectsByParent(&list, ZORVA_TREE_ROOT_ID, 0, 0) == 0) {
            for (int i = 0; i < list.Count(); ++i) {
                const ZorvaProject* p = list.Get(i);
                const std::string id = p->ProjectName;
                const std::string key = p->ProjectID;
                // The order of the tests matters: the prefix must match before substr and stoi
                // take the row number from what follows "<id>-".
                found[key] = key.compare(0, id.size() + 1, id + "-") == 0 &&
                             p->UpdateTime == mark(id) &&
                             p->DevNum == static_cast<int32_t>(mark(id) % 100000) +
                                              std::stoi(key.substr(id.size() + 1));
            }
        }
        return tally(ids, kRows, found);
    }
    int rows() const override { return kRows; }
    std::vector<std::string> databases(const std::string& folder) const override {
        return {folder + "/" + ZORVA_DB_DEVICE};
    }

private:
    static constexpr int kRows = 2;
    ZorvaProjectRegionTreeDAO dao_;
};

// ---- the download cache (plain files under "<folder>/cache") ----

class DownloadCacheStore : public CrashStore {
public:
    int open(const std::string& folder) override {
        folder_ = folder;
        // A negative result of the cache's Open is the failure; zero and positive values both
        // become 0 for the caller.
        return cache_.Open((folder + "/cache").c_str()) < 0 ? -1 : 0;
    }
    // As a download job does: the body goes to a temporary file beside the target, which the
    // cache takes in once the job has finished it.
    int write(const std::string& id) override {
        char temp[512];
        // The temporary file lies in the folder itself, next to "cache" and not inside it. Its
        // name combines the id with the current time in seconds.
        std::snprintf(temp, sizeof temp, "%s/%s_%" PRId64 ".tmp", folder_.c_str(), id.c_str(),
                      static_cast<int64_t>(std::time(nullptr)));
        std::FILE* file = std::fopen(temp, "wb+");
        if (file == nullptr) {
            return -1;
        }
        const std::string body = content(id);
        const bool written = std::fwrite(body.data(), 1, body.size(), file) == body.size();
        // fclose is checked as well, because buffered bytes may reach the file only then and a
        // full disk can first show up there. It stands on the left of || so that the file is
        // closed even after a short fwrite.
        if (std::fclose(file) != 0 || !written) {
            return -1;
        }
        return cache_.Put(temp, id.c_str(), 0);
    }
    std::vector<int> count(const std::vector<std::string>& ids) override {
        std::vector<int> counts;
        for (const std::string& id : ids) {
            char path[4096] = {};
            // An id the cache does not know counts as 0, meaning not there, as opposed to -1 for a
            // file that is there with other bytes.
            if (cache_.Lookup(path, id.c_str()) != 0) {
                counts.push_back(0);
                continue;
            }
            std::FILE* file = std::fopen(path, "rb");
            std::string held;
            if (file != nullptr) {
                char buffer[65536];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                    held.append(buffer, n);
                }
                std::fclose(file);
            }
            // The full body is compared, so a file cut short or mixed with other data gives -1. A
            // file that the cache names but that cannot be opened leaves `held` empty and gives -1
            // too.
            counts.push_back(held == content(id) ? 1 : -1);
        }
        return counts;
    }
    int rows() const override { return 1; }
    std::vector<std::string> databases(const std::string&) const override { return {}; }

private:
    // 256 KiB made from the id.
    static std::string content(const std::string& id) {
        std::string body;
        // The shifts and XORs below turn 0 into 0 for ever, so the lowest bit is set to rule out a
        // zero start. The same id yields the same bytes in any process, which lets count rebuild
        // the body instead of keeping a copy.
        uint32_t x = mark(id) | 1u;
        body.reserve(256 * 1024);
        while (body.size() < 256 * 1024) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            body.push_back(static_cast<char>(x));
        }
        return body;
    }
    std::string folder_;
    KXFileList cache_;
};

// ---- a picture of the album, taken again and again to one name (as the stop picture is) ----

class AlbumPictureStore : public CrashStore {
public:
    // savedFrame: through the codec's own picture saver instead of the decoder's.
    explicit AlbumPictureStore(bool savedFrame) : savedFrame_(savedFrame) {}
    int open(const std::string& folder) override {
        folder_ = folder;
        return 0;
    }
    // Each write goes to the same path, so a later picture takes the place of the earlier one.
    int write(const std::string& id) override { return picture(id, path()); }
    // Draws the picture of each id again into a scratch file and compares its bytes with the file
    // in the album. This needs the writer to produce identical bytes for an identical frame. If
    // the album holds the picture of "3-7", the ids "3-6" and "3-7" give 0 and 1.
    std::vector<int> count(const std::vector<std::string>& ids) override {
        const std::string held = readAll(path());
        std::vector<int> counts;
        bool any = false;
        for (const std::string& id : ids) {
            const std::string scratch = folder_ + "/scratch/" + id + ".jpg";
            const bool same =
                picture(id, scratch) == 0 && !held.empty() && readAll(scratch) == held;
            std::remove(scratch.c_str());
            counts.push_back(same ? 1 : 0);
            any = any || same;
        }
        // No match has two meanings, told apart by whether the file exists: without a file the
        // zeros stand, while a file that fits none of the ids, an empty one included, makes each
        // result -1. The caller must therefore pass the id of the newest write among `ids`.
        if (!any && access(path().c_str(), F_OK) == 0) {
            counts.assign(ids.size(), -1);
        }
        return counts;
    }
    int rows() const override { return 1; }
    std::vector<std::string> databases(const std::string&) const override { return {}; }
    bool latestOnly() const override { return true; }

private:
    std::string path() const { return folder_ + "/album/picture.jpg"; }
    static std::string readAll(const std::string& path) {
        std::string held;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file != nullptr) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                held.append(buffer, n);
            }
            std::fclose(file);
        }
        return held;
    }
    // The decoder's picture writer on a 320x240 frame made from the id.
    int picture(const std::string& id, const std::string& to) {
        // mkdir reports an error when the folder is already there, as it is on repeated calls, so
        // its result is not looked at. The scratch folder is separate so that count does not
        // overwrite the album picture it is judging.
        mkdir((folder_ + "/album").c_str(), 0755);
        mkdir((folder_ + "/scratch").c_str(), 0755);
        // av_frame_free wants the address of the pointer, hence the small lambda. It drops the
        // frame together with its buffers on each way out of the method.
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                           [](AVFrame* f) { av_frame_free(&f); });
        if (!frame) {
            return -1;
        }
        frame->format = savedFrame_ ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        frame->width = 320;
        frame->height = 240;
        // av_frame_get_buffer works out the plane sizes from format, width and height, so these
        // three must be set before it.
        if (av_frame_get_buffer(frame.get(), 0) != 0) {
            return -1;
        }
        // Fills the buffers to their full size, including bytes beyond the visible 320x240, so
        // nothing in them is left uninitialised and the frame depends on the id alone. x runs on
        // from plane to plane, and the lowest bit is set because a zero start would give only
        // zeros.
        uint32_t x = mark(id) | 1u;
        for (int plane = 0; plane < 3 && frame->buf[plane] != nullptr; ++plane) {
            for (size_t i = 0; i < frame->buf[plane]->size; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                frame->buf[plane]->data[i] = static_cast<uint8_t>(x);
            }
        }
        if (savedFrame_) {
            return kx_player_frame_save_jpeg(frame.get(), to.c_str()) == 0 ? 0 : -1;
        }
        // The slot merely points at the frame, which the unique_ptr above still frees after the
        // conversion.
        KXPlayerFrameSlot slot{};
        slot.kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot.frame = frame.get();
        slot.width = 320;
        slot.height = 240;
        return KXPlayerDecoder::ConvertSlotToJPG(&slot, to.c_str());
    }
    bool savedFrame_;
    std::string folder_;
};

}  // namespace

const std::vector<std::string>& storeNames() {
    // Each name here needs a branch in makeStore, or a caller going through the list gets a null
    // pointer. The vector is built on the first call and lives until the program ends, so the
    // returned reference stays valid.
    static const std::vector<std::string> names = {
        "keyvalue",    "account",      "alertmessage",  "album",        "downloadlist",
        "projecttree", "windowlayout", "downloadcache", "albumpicture", "savedpicture",
        "keystore"};
    return names;
}

// Returns a store that is not yet open; the caller owns it and must call open. "keyvalue" and
// "windowlayout" use the same database file name, as do "account" and "album", so two such stores
// opened on one folder share a file.
std::unique_ptr<CrashStore> makeStore(const std::string& name) {
    if (name == "keyvalue") {
        return std::make_unique<KeyValueStore>();
    }
    if (name == "keystore") {
        return std::make_unique<KeyStoreHive>();
    }
    if (name == "account") {
        return std::make_unique<AccountStore>();
    }
    if (name == "alertmessage") {
        return std::make_unique<AlertMessageStore>();
    }
    if (name == "album") {
        return std::make_unique<AlbumStore>();
    }
    if (name == "downloadlist") {
        return std::make_unique<DownloadListStore>();
    }
    if (name == "projecttree") {
        return std::make_unique<ProjectTreeStore>();
    }
    if (name == "windowlayout") {
        return std::make_unique<WindowLayoutStore>();
    }
    // Both picture names lead to one class. The flag selects the pixel format and the function
    // that writes the JPEG, so the two savers are tested with the same counting logic.
    if (name == "albumpicture") {
        return std::make_unique<AlbumPictureStore>(false);
    }
    if (name == "savedpicture") {
        return std::make_unique<AlbumPictureStore>(true);
    }
    if (name == "downloadcache") {
        return std::make_unique<DownloadCacheStore>();
    }
    return nullptr;
}

}  // namespace storecrash
