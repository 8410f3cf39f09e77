// The album rows of the application API that work on media files directly.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/app/zorvabasetask.h"
#include "player/kxthumbnailgenerator.h"
#include "util/store/kxwdir.h"

namespace {

constexpr char kFileScheme[] = "file://";

// What the generator is given for a video: the URL it opens, or empty when there is nothing to
// open (no path, or a local file that is gone, such as a recording deleted meanwhile). A picture
// of an earlier recording left at the picture path must never pass for this one's, so it goes
// first either way.
std::string thumbnailSource(const char* videoPath, const char* picturePath) {
    if (videoPath == nullptr || videoPath[0] == '\0' || picturePath == nullptr ||
        picturePath[0] == '\0') {
        return std::string();
    }
    std::remove(picturePath);
    // The generator opens URLs; a bare path is a local file.
    const bool fileUrl = std::strncmp(videoPath, kFileScheme, sizeof(kFileScheme) - 1) == 0;
    const bool otherUrl = !fileUrl && std::strstr(videoPath, "://") != nullptr;
    const char* local = fileUrl ? videoPath + sizeof(kFileScheme) - 1 : videoPath;
    if (!otherUrl && KXWPathExists(local) == 0) {
        return std::string();
    }
    return fileUrl || otherUrl ? std::string(videoPath) : std::string(kFileScheme) + videoPath;
}

// The generator's answer once its job has ended.
int thumbnailResult(KXThumbnailGenerator* generator, const char* picturePath) {
    const int32_t result = generator->GetSnapshotResult(-1);
    return result >= 0 && KXWPathExists(picturePath) != 0 ? 0 : -1;
}

// One thumbnail on the executor without blocking it: the first pass starts the generator's job
// (which runs on the player's own media thread), each later pass only looks whether the job has
// ended.
class ZorvaMakeVideoThumbnailTask : public ZorvaBaseExecutorTask {
public:
    ZorvaMakeVideoThumbnailTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                std::string url, std::string picture)
        : ZorvaBaseExecutorTask(requestId, context),
          m_url(std::move(url)),
          m_picture(std::move(picture)) {}

    ~ZorvaMakeVideoThumbnailTask() override {
        // Only a cancelled job is still running here (a stop of the core): the generator bounds
        // its end once its limit has passed, so the executor waits a few seconds at most.
        if (m_generator && !m_generator->IsReady()) {
            m_generator->SetJobLimit(1);
        }
        if (m_generator) {
            m_generator->Join();
        }
    }

    int Execute() override {
        if (iState == APP_EXECUTOR_TASK_STATE_START) {
            iState = STATE_GET_RESPONSE;
            m_generator.reset(new (std::nothrow) KXThumbnailGenerator());
            if (m_url.empty() || !m_generator ||
                m_generator->GenerateFromURL(m_url.c_str(), m_picture.c_str()) != 0) {
                // Nothing was started: there is no job to wait for.
                m_generator.reset();
                iError = ZORVA_EC_FAILED;
                iState = STATE_STOP;
            }
            return 0;
        }
        if (iState == STATE_GET_RESPONSE) {
            if (!m_generator->IsReady()) {
                return 0;
            }
            m_generator->Join();
            iError = thumbnailResult(m_generator.get(), m_picture.c_str()) == 0 ? ZORVA_EC_OK
                                                                                : ZORVA_EC_FAILED;
            m_generator.reset();
            iState = STATE_STOP;
        }
        PostResult(nullptr, ZORVA_RESULT_PLAIN, 0, 0, nullptr);
        return -1;
    }

private:
    const std::string m_url;
    const std::string m_picture;
    std::unique_ptr<KXThumbnailGenerator> m_generator;
};

ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

}  // namespace

int KXAlbumMakeVideoThumbnail(const char* videoPath, const char* picturePath) {
    const std::string url = thumbnailSource(videoPath, picturePath);
    if (url.empty()) {
        return -1;
    }
    KXThumbnailGenerator generator;
    if (generator.GenerateFromURL(url.c_str(), picturePath) != 0) {
        return -1;
    }
    // The job ends by itself with the first picture, or at the generator's job limit.
    generator.Join();
    return thumbnailResult(&generator, picturePath);
}

int ZorvaAppMakeVideoThumbnail(ZorvaAppContext* handle, uint32_t* requestId, const char* videoPath,
                               const char* picturePath) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || picturePath == nullptr || picturePath[0] == '\0') {
        return -1;
    }
    // A video without anything to open still gets its task, whose result says so: the caller
    // waits for one answer in every case.
    const std::string url = thumbnailSource(videoPath, picturePath);
    return zorvaapi::submitExecutorRequest(context, new (std::nothrow) ZorvaMakeVideoThumbnailTask(
                                                        requestId, context, url, picturePath));
}
