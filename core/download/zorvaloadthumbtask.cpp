#include "core/download/zorvaloadthumbtask.h"

#include <cstdio>
#include <new>

#include "core/app/zorvaappcontextinternal.h"
#include "core/download/kxdownloadimageprocess.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "records/zorvautils.h"

ZorvaLoadThumbTask::ZorvaLoadThumbTask(ZorvaAppContextInternal* context,
                                       const KXDOWNLOADTASKINFO* info, KXWMsgQueue* notifyQueue,
                                       KXFileList* cache)
    : KXDOWNLOADTASK(notifyQueue, cache), m_context(context) {
    auto* own = new KXDOWNLOADTASKINFO();
    own->Copy(info);
    SetInfo(own);
    m_autoRemove = 1;
    m_useCache = 1;
}

ZorvaLoadThumbTask::~ZorvaLoadThumbTask() {
    endProcess();
}

void ZorvaLoadThumbTask::SetError(int32_t code) {
    KXDOWNLOADTASKINFO* info = GetInfo();
    if (info == nullptr) {
        return;
    }
    // Whatever failed, the entry carries the mapped code and the "download failed" text, never
    // the text of a code nobody set.
    if (m_context == nullptr ||
        m_context->SetDownloadResult(&info->errorCode, &info->errorTextId, code) != 0) {
        info->errorCode = ZorvaUtils::MapDeviceError(code);
    }
}

int ZorvaLoadThumbTask::Download(char* tempPath) {
    if (!m_process) {
        KXDOWNLOADTASKINFO* info = GetInfo();
        if (info == nullptr || tempPath == nullptr) {
            return -1;
        }
        // A recording that cannot be read fails here, before an image process plays nothing.
        FILE* file = std::fopen(info->key, "rb");
        if (file == nullptr) {
            return -1;
        }
        std::fclose(file);
        auto* source = new (std::nothrow) KXPlayerDataSourceFile(info->key, info->option);
        if (source == nullptr) {
            return -1;
        }
        m_process.reset(new (std::nothrow) KXDownloadImageProcess());
        if (!m_process) {
            delete source;
            return -1;
        }
        m_process->SnapshotFromSource(source, tempPath);
        if (m_process->KXPlayerCondThread::Start() != 0) {
            endProcess();
            return -1;
        }
        return 1;
    }
    if (m_process->IsDone() == 0) {
        return 1;
    }
    int result = -1;
    if (m_process->IsSucceeded() != 0) {
        NotifyProgress(100, 0);
        result = 0;
    }
    endProcess();
    return result;
}

int ZorvaLoadThumbTask::Cancel() {
    endProcess();
    return 0;
}

void ZorvaLoadThumbTask::endProcess() {
    if (m_process) {
        // Only the media thread is ended here: the engine goes with the player, so the
        // downloader's thread never waits for an engine that does not answer a stop.
        m_process->KXPlayerCondThread::Stop();
        m_process->Join();
        m_process.reset();
    }
}
