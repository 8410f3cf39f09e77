#pragma once

#include <cstddef>

// The texts a recording download shows when it fails. They belong to the user interface, which
// the core does not include: the application object registers its own lookup; until it does
// (and in tests) the defaults below answer.
class ZorvaDownloadTexts {
public:
    virtual ~ZorvaDownloadTexts() = default;
    // The text of a player's finish reason (with its error code) into `out` (`size` bytes).
    virtual void GetFinishReasonText(int reason, int errorCode, char* out, size_t size);
    // The text of a failed recording output (the output's negative flags) into `out`.
    virtual void GetRecordResultText(int result, char* out, size_t size);
};

// Registers the lookup (not owned; null returns to the defaults). The registration is meant for
// start-up, before any download runs.
void ZorvaSetDownloadTexts(ZorvaDownloadTexts* texts);
// The registered lookup, or the defaults.
ZorvaDownloadTexts* ZorvaGetDownloadTexts();
