#pragma once

#include <cstdint>

class ZorvaAppContextInternal;
class ZorvaRegion;
struct KXWZorvaDevice_s;
struct KXWZorvaStorage_s;
struct ZorvaRegionDevice;
struct ZorvaStorage_s;

// The server's permission kinds 0 (preview), 1 (playback) and 2 (PTZ) of a device as the view
// bits 1, 2 and 4.
int32_t ZorvaPermissionBits(const KXWZorvaDevice_s& device);
// A tree entry for a device the server lists in the region: the region's ids, user "admin",
// the password and authentication setting from the configuration, the capabilities, and the
// defaults of a device that names none (ways 6; versions "1.0", "1.3", "1.1"). Null without
// memory.
ZorvaRegionDevice* ZorvaMakeRegionDevice(ZorvaAppContextInternal* context,
                                         const KXWZorvaDevice_s& device, const ZorvaRegion* region);
// The password ("/dev<id>/password") and the authentication setting
// ("/dev<id>/IsAuthenticationEnabled"); an absent key gives the empty text and 0. The store
// never keeps them, so every entry read back from it gets them here.
void ZorvaApplyDeviceSecrets(ZorvaAppContextInternal* context, ZorvaRegionDevice* entry);
// A storage of the tree from the server's record; null without memory.
ZorvaStorage_s* ZorvaMakeStorage(const KXWZorvaStorage_s& from);
