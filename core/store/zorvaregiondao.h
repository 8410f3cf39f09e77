#pragma once

#include "core/store/zorvabasedao.h"

// Size of the region name and path texts the getters fill.
constexpr int ZORVA_REGION_INFO_TEXT_SIZE = 128;

// Per project, the region the user last chose (its name and its path): table ZorvaRegionInfo
// of appconfig.db, one row per project. Every value is a bound parameter.
class ZorvaRegionDAO : public ZorvaBaseDAO {
public:
    // Base Open (its negative result passed back), then creates the table when missing.
    int Open(const char* path) override;
    // Stores (or replaces) the project's row. 0 / -1.
    int Replace(const char* projectId, const char* regionPath, const char* regionName);
    // Copies the stored RegionName / RegionPath of the project into `out` (size bytes, cut and
    // terminated); without a row `out` stays as it was. The query's result (0 / -1).
    int GetRegionName(const char* projectId, char* out, int size);
    int GetRegionPath(const char* projectId, char* out, int size);
    // Deletes the project's row / every row. 0 / -1.
    int Delete(const char* projectId);
    int DeleteAll();

private:
    int getColumn(const char* projectId, const char* column, char* out, int size);
};
