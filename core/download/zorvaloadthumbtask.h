#pragma once

#include <cstdint>
#include <memory>

#include "core/download/kxdownloader.h"

class KXDownloadImageProcess;
class ZorvaAppContextInternal;

// Makes the thumbnail of a recording on the local disk: the file plays through an image process
// without a display, which writes one picture to the job's temporary path; the downloader then
// keeps it in the download cache under the recording's path, so a later job for the same file is
// answered from the cache without playing it again.
//
// The description is a plain one: key = the recording's path (also the cache key), option = the
// file source's forced media type (0: from the name), kind 2. Steps run on the downloader's
// thread and only poll the image process's flags.
class ZorvaLoadThumbTask : public KXDOWNLOADTASK {
public:
    ZorvaLoadThumbTask(ZorvaAppContextInternal* context, const KXDOWNLOADTASKINFO* info,
                       KXWMsgQueue* notifyQueue, KXFileList* cache);
    ~ZorvaLoadThumbTask() override;

    // Stores code -1 with the message table's "download failed" text in the stash.
    void SetError(int32_t code) override;
    // 1 while the picture is made, 0 once written, -1 when it failed.
    int Download(char* tempPath) override;
    // Stops and deletes the image process; 0.
    int Cancel() override;

    KXDownloadImageProcess* GetImageProcess() const { return m_process.get(); }

private:
    void endProcess();

    ZorvaAppContextInternal* m_context;
    std::unique_ptr<KXDownloadImageProcess> m_process;
};
