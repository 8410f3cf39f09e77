// The album rows of the application API that work on media files directly.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/app/zorvaapp.h"
#include "player/kxthumbnailgenerator.h"
#include "util/store/kxwdir.h"

int KXAlbumMakeVideoThumbnail(const char* videoPath, const char* picturePath) {
    if (videoPath == nullptr || videoPath[0] == '\0' || picturePath == nullptr ||
        picturePath[0] == '\0') {
        return -1;
    }
    // The generator opens URLs; a bare path is a local file.
    static const char kFileScheme[] = "file://";
    const bool fileUrl = std::strncmp(videoPath, kFileScheme, sizeof(kFileScheme) - 1) == 0;
    const bool otherUrl = !fileUrl && std::strstr(videoPath, "://") != nullptr;
    const std::string url =
        fileUrl || otherUrl ? std::string(videoPath) : std::string(kFileScheme) + videoPath;
    // A local file that is gone (a recording deleted meanwhile) has no picture: the player is
    // not started for it.
    const char* local = fileUrl ? videoPath + sizeof(kFileScheme) - 1 : videoPath;
    if (!otherUrl && KXWPathExists(local) == 0) {
        std::remove(picturePath);
        return -1;
    }
    // A picture of an earlier recording must never pass for this one's.
    std::remove(picturePath);
    KXThumbnailGenerator generator;
    if (generator.GenerateFromURL(url.c_str(), picturePath) != 0) {
        return -1;
    }
    // The job ends by itself with the first picture, or at the generator's job limit.
    generator.Join();
    const int32_t result = generator.GetSnapshotResult(-1);
    return result >= 0 && KXWPathExists(picturePath) != 0 ? 0 : -1;
}
