#pragma once

class KXPlayerSourceReader;

// The one place the engine makes its plug-in objects from: a constant table of maker functions,
// one row per kind of object. A row left null makes nothing; the caller skips the step and logs
// the object's name at level 2.
struct KXPlayerMakers {
    KXPlayerSourceReader* (*sourceReader)();
};

// The table in use: the built-in one unless a test replaced it.
const KXPlayerMakers& KXPlayerGetMakers();
// Replaces the table (tests); null restores the built-in one. The table must outlive its use.
void KXPlayerSetMakers(const KXPlayerMakers* makers);

// Makes a source reader through its row: the reader, or null (logged) when the row is empty or
// the maker failed.
KXPlayerSourceReader* KXPlayerMakeSourceReader();
