#pragma once

#include <QString>

// The label of a count badge. Both badges store 0 to 100, where 100 stands for "100 or more"
// and shows as "99+"; the number of characters before the "+" sizes the badge.
namespace kxbadge {

constexpr int kMaxNum = 100;

inline int clampNum(long long n) {
    return n < 0 ? 0 : (n > kMaxNum ? kMaxNum : static_cast<int>(n));
}

// 1, 2 or 3 for a stored number.
inline int digitCount(int num) {
    return num >= 100 ? 3 : (num >= 10 ? 2 : 1);
}

inline QString label(int num) {
    return num >= kMaxNum ? QStringLiteral("99+") : QString::number(num);
}

}  // namespace kxbadge
