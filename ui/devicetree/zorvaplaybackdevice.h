#pragma once

// One device checked for playback, handed from the device tree to the playback page. Ids are
// kept as 64-character texts: the server's ids are that long, and a shorter field would cut an
// id and name another device.
struct ZorvaPlaybackDevice_s {
    char DeviceID[64];
    char StorageID[64];
};
