#pragma once

// What a calendar popup asks its owner, day by day: whether that day has recordings. It is
// asked only about valid days of the month being drawn and must answer from what it holds.
class IKXCalendarDelegate {
public:
    virtual ~IKXCalendarDelegate() = default;
    virtual bool queryRecordDays(int year, int month, int day) = 0;
};
