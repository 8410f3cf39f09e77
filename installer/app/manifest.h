#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The payload manifest that scripts/pack-payload.sh writes beside the archive and the build
// links into the installer: one line a file, "<md5> <size> <item path>". The installer checks
// the unpacked files against it, so that a damaged archive or a full disk never passes for a
// complete client. It guards against damage, not attack: it comes from the same program as the
// archive.

struct ManifestEntry {
    std::string md5;  // 32 lower-case hex digits
    int64_t size = 0;
    std::string path;  // the item path inside the archive
};

// Reads every line; false (and `out` cleared) for an empty manifest, a malformed line or a path
// listed twice.
bool ParsePayloadManifest(const std::string& text, std::vector<ManifestEntry>* out);

// True when the unpacked items are exactly the manifest's paths, and each of them is a plain
// file under `folder` with the manifest's size and MD5.
bool CheckUnpackedFiles(const std::string& folder, const std::vector<ManifestEntry>& manifest,
                        std::vector<std::string> unpackedItems);
