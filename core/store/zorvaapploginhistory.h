#pragma once

#include <cstdint>

#include "util/container/kxarraylist.h"

// One remembered account of a login history. The fields carry the names of the history tables'
// columns; texts are zero-terminated within their widths. Password and Token are plain text in
// memory only: the tables hold them encrypted.
struct ZorvaAppLoginHistory_s {
    char Account[129];
    char EnterpriseCode[33];  // cloud accounts only
    char Password[33];
    char Token[65];
    char AccountAlias[132];
    int32_t State;
    int32_t SavePassword;  // 1: the password is remembered
    int32_t AutoLogin;     // 1: the client signs in by itself
    int64_t LoginOrder;
    int64_t LastLoginTime;        // seconds since 1970
    int64_t AddTime;              // when the row was last written
    int64_t AccountIndex;         // position in the list, the sort key
    int64_t AuthorityUpdateTime;  // private-server accounts only
};

// A login history: owns its records (heap copies).
using ZorvaAppLoginHistoryList = KXArrayList<ZorvaAppLoginHistory_s>;
