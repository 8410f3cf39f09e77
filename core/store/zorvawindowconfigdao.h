#pragma once

#include <string>

#include "core/store/zorvabasedao.h"
#include "core/store/zorvawindowconfig.h"

// Longest table prefix.
constexpr int ZORVA_WINDOW_TABLE_PREFIX_MAX = 15;
// History result for an empty device id.
constexpr int ZORVA_WINDOW_HISTORY_EMPTY_ID = 4;

// The stored layouts of one video wall in appconfig.db: per project the layout and focused
// window (<prefix>WindowConfig) and the windows (<prefix>WindowInfo), and one history of opened
// devices for all projects (<prefix>HistoryDeviceInfo). Every value is a bound parameter; the
// prefix and column names in the SQL text come only from this program's own names.
class ZorvaWindowConfigDAO : public ZorvaBaseDAO {
public:
    // Base Open (a negative result passed back), the three tables, then keeps the prefix
    // (letters and digits only, at most 15). 0 / -1.
    int Init(const char* path, const char* prefix);
    // Loads the project's layout, the history and the project's windows into the wall; fields
    // no row touches keep their values. 0 / -1.
    int Get(const char* projectId, ZorvaWindowConfig* config);
    // Writes the layout and all 64 windows (occupied ones replaced, free ones deleted) in one
    // transaction. 0 / -1.
    int Update(const char* projectId, const ZorvaWindowConfig* config);
    // The same write behind (the wall's changes on the GUI thread): 0 once queued, -1 on bad
    // arguments.
    int UpdateBehind(const char* projectId, const ZorvaWindowConfig* config);
    // Writes the layout row alone, behind: 0 once queued, -1 on bad arguments.
    int UpdateLayout(const char* projectId, const ZorvaWindowConfig* config);
    // Sets one of "Quality", "DisplayMode", "VoiceEnable", "CallMode" of the project's window
    // (0-63), behind: 0 once queued, -1 on bad arguments.
    int UpdateValueWithKey(const char* projectId, int windowIndex, const char* column, int value);
    // Deletes the project's window row, behind: 0 once queued, -1 on bad arguments.
    int DeleteWindow(const char* projectId, int windowIndex);
    // Adds the id to the wall's history and stores it behind: 0, -1, or 4 for an empty id.
    int UpdateHistoryDeviceIDList(ZorvaWindowConfig* config, const char* deviceId);
    // Removes the id from the wall's history and stores it behind: 0, -1, or 4 for an empty id.
    int DeleteHistoryDeviceID(ZorvaWindowConfig* config, const char* deviceId);
    // Deletes every row of the three tables. 0 / -1.
    int Clear();

    const char* Prefix() const { return prefix_; }

private:
    std::string table(const char* suffix) const;
    // The write of Update, owning copies of what it writes.
    Work UpdateWork(const char* projectId, const ZorvaWindowConfig* config) const;
    char prefix_[ZORVA_WINDOW_TABLE_PREFIX_MAX + 1] = {};
};
