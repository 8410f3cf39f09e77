#pragma once

#include "core/store/zorvabasedao.h"
#include "core/store/zorvalocalalbumiteminfo.h"

// The album's stored item attributes: table ZORVALOCALALBUM of account.db, one row per file
// name.
class ZorvaLocalAlbumDAO : public ZorvaBaseDAO {
public:
    // Base Open, then creates the table when missing. 0 / -1.
    int Open(const char* path) override;
    // Fills the items of the list whose Name has a row (other rows are skipped; items are never
    // created). NULL values leave their field, except SupportDisplayMode, VideoTypeCircle and
    // CenterCalibration, which become 1023, 1 and 1. `rows` (when given) gets the number of
    // rows read. 0 / -1.
    int SelectAll(ZorvaLocalAlbumItemList* list, int64_t* rows = nullptr);
    // Inserts or updates the source and fisheye columns of each item's row, in one transaction;
    // a failed item does not stop the others. The result is that of the last item: 0 / -1.
    int Save(ZorvaLocalAlbumItemList* list);
    // Deletes each item's row in one transaction; a name without a row is no failure. The
    // result is that of the last item: 0 / -1.
    int Delete(ZorvaLocalAlbumItemList* list);

    static int RowCallback(void* context, int columnCount, char** values, char** names);
};
