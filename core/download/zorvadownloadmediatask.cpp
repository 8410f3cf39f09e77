#include "core/download/zorvadownloadmediatask.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaerrormessagestash.h"
#include "core/download/zorvadownloadmediataskinfo.h"
#include "core/download/zorvadownloadtexts.h"
#include "core/download/zorvauseridtable.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/playback/zorvaplaybackid.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/app/zorvaservicedelegates.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "streamservice/zorvacloudstoragedatasource.h"
#include "streamservice/zorvanetserviceplayer.h"
#include "streamservice/zorvartspplayer.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvastorage.h"
#include "records/zorvautils.h"
#include "util/base/kxwclock.h"

namespace {

// Player kinds.
constexpr int32_t kPlayerStreamService = 0;
constexpr int32_t kPlayerRtsp = 1;
// Finish reasons and output flags a download tells apart.
constexpr int kReasonTooManyRequests = 32;
constexpr int kReasonDeviceBusy = 29;
constexpr int kReasonOther = 1;
// The cloud's answer to a media list asked for too many device accesses.
constexpr int kPeerDeviceBusy = -71101;
// The stream-service player of a multitrans storage: channel 0 with the storage source bit.
constexpr int kMultitransMask = 4;
// The playback mask asked of a device for a download.
constexpr int kDownloadMaskRequest = 3;
constexpr int kOutputNoSpace = -66;
constexpr int kOutputNoSpaceToo = -65;
// How long a stop waits for the player to become idle.
constexpr int kStopWaitMs = 5000;
// Entry status of a finished download.
constexpr int32_t kEntryFinished = 4;

// The storage type of the storage id as text ("%d" of the first matching storage entry; empty
// when none). The caller holds the device tree lock.
void storageTypeText(const ZorvaRegionDevice* device, const char* storageId, char* out,
                     size_t size) {
    out[0] = '\0';
    if (device == nullptr) {
        return;
    }
    for (int32_t i = 0; i < device->storageList.count; ++i) {
        const ZorvaStorage_s* storage = device->storageList.items[i];
        if (storage != nullptr && std::strcmp(storage->pcStorageId, storageId) == 0) {
            std::snprintf(out, size, "%d", storage->iStorageType);
            return;
        }
    }
}

}  // namespace

ZorvaDownloadMediaTask::ZorvaDownloadMediaTask(ZorvaAppContextInternal* context,
                                               const ZorvaDownloadMediaTaskInfo* info,
                                               KXWMsgQueue* notifyQueue, KXFileList* cache)
    : KXDOWNLOADTASK(notifyQueue, cache), m_context(context) {
    auto* own = new ZorvaDownloadMediaTaskInfo();
    own->Copy(info);
    SetInfo(own);
    m_autoRemove = 1;
    m_useCache = 0;
}

ZorvaDownloadMediaTask::~ZorvaDownloadMediaTask() {
    stopPlayer();
}

ZorvaDownloadMediaTaskInfo* ZorvaDownloadMediaTask::mediaInfo() {
    return dynamic_cast<ZorvaDownloadMediaTaskInfo*>(GetInfo());
}

void ZorvaDownloadMediaTask::Close() {
    KXDOWNLOADTASK::Close();
    ZorvaDownloadMediaTaskInfo* info = mediaInfo();
    if (info != nullptr && info->status == KXDOWNLOAD_STATUS_STOPPED && info->keepPartial != 0) {
        info->endTime = -1;
    }
}

void ZorvaDownloadMediaTask::SetError(int32_t code) {
    ZorvaDownloadMediaTaskInfo* info = mediaInfo();
    if (info == nullptr) {
        return;
    }
    info->errorCode = ZorvaUtils::MapDeviceError(code);
    if (info->mode == ZORVA_DOWNLOAD_MEDIA_START_NOW || info->mode == ZORVA_DOWNLOAD_MEDIA_WAIT) {
        // These modes stored the player's own text when the step failed.
        return;
    }
    int32_t mapped = 0;
    int32_t textId = -1;
    if (m_context != nullptr && m_context->SetDownloadResult(&mapped, &textId, code) == 0) {
        info->errorTextId = textId;
    }
}

int ZorvaDownloadMediaTask::IsCancelable() {
    switch (GetKind()) {
        case ZORVA_DOWNLOAD_KIND_DEVICE_RECORD:
        case ZORVA_DOWNLOAD_KIND_DEVICE_CLIP:
        case ZORVA_DOWNLOAD_KIND_CLOUD_RECORD:
        case 15:
            return 1;
        default:
            return 0;
    }
}

int ZorvaDownloadMediaTask::Cancel() {
    stopPlayer();
    return 0;
}

int ZorvaDownloadMediaTask::onPlayerEvent(unsigned code, unsigned /*program*/,
                                          KXMediaPlayer* /*player*/, void* userData) {
    if (userData != nullptr) {
        static_cast<ZorvaDownloadMediaTask*>(userData)->handleEvent(code);
    }
    return 0;
}

void ZorvaDownloadMediaTask::handleEvent(unsigned code) {
    ZorvaMediaPlayer* player = m_player;
    if (player == nullptr || m_finished.load() != 0) {
        return;
    }
    switch (code) {
        case kKXEventPlayerStatus:
            if (player->GetPlayerStatus() == kKXPlayerIdle &&
                (m_outputStarted.load() == 0 || m_playerKind == kPlayerRtsp)) {
                m_success.store(player->GetPlayerError() >= 0 ? 1 : 0);
                m_finished.store(1);
            }
            break;
        case kKXEventOutputState:
            if (player->GetOutputStateAll() == 0 && m_outputStarted.load() != 0) {
                const int32_t flags = player->GetOutputFlags(player->GetProgramId());
                m_success.store(player->GetPlayerError() >= 0 && flags >= 0 ? 1 : 0);
                m_finished.store(1);
            }
            break;
        case kKXEventPicture:
            m_success.store(player->GetPictureResult() >= 0 ? 1 : 0);
            m_finished.store(1);
            break;
        case kKXEventOutputURL:
            m_outputComplete.store(1);
            break;
        default:
            break;
    }
}

int ZorvaDownloadMediaTask::putText(const char* text) {
    ZorvaErrorMessageStash* stash =
        m_context != nullptr ? m_context->GetErrorMessageStash() : nullptr;
    return stash != nullptr ? stash->PutMessage(0, 0, text) : -1;
}

int ZorvaDownloadMediaTask::createPlayer(ZorvaDownloadMediaTaskInfo* info) {
    ZorvaDeviceListContext* devices =
        m_context != nullptr ? m_context->GetDeviceListContext() : nullptr;
    if (devices == nullptr) {
        return -1;
    }
    devices->LockTree();
    const ZorvaRegionDevice* device = devices->FindRegionDevice(info->deviceId, 0);
    const bool found = device != nullptr;
    const int playbackMask = found ? device->GetPlaybackMask(kDownloadMaskRequest) : 0;
    const bool multitrans = found && device->IsMultitransSupported(info->storageId);
    devices->UnlockTree();
    if (!found) {
        return -1;
    }
    char parentId[ZORVA_TREE_ID_SIZE] = {};
    devices->GetParentID(parentId, info->deviceId);
    ZorvaAccountContext* accounts = m_context->GetAccountContext();
    const bool cloud = accounts != nullptr && accounts->IsCloudAccount() != 0;
    ZorvaMediaPlayer* player = nullptr;
    if (cloud || multitrans) {
        NetServiceContext* service = m_context->GetNetServiceContext();
        if (service == nullptr) {
            return -1;
        }
        ZorvaNetServicePlayer* made = nullptr;
        if (cloud) {
            made = new (std::nothrow) ZorvaNetServicePlayer(
                service, m_context->GetCommQueue(1), info->deviceId, parentId,
                devices->GetChannelID(info->deviceId), playbackMask,
                devices->IsMediaEncrypt(info->deviceId), devices->IsAuthEncrypt(info->deviceId));
            if (made != nullptr) {
                made->SetCallbacks(&ZorvaOnGetMediaEncryptSwitch, &ZorvaOnCheckAuthentication,
                                   &ZorvaOnCheckUserInfo, &ZorvaOnAuthenticationResult, m_context);
            }
        } else {
            made = new (std::nothrow)
                ZorvaNetServicePlayer(service, m_context->GetCommQueue(1), info->deviceId, parentId,
                                      0, kMultitransMask, 0, 0);
        }
        player = made;
        m_playerKind = kPlayerStreamService;
    } else {
        player = new (std::nothrow) ZorvaRTSPPlayer(info->deviceId, m_context->GetPlatformComm(),
                                                    m_context->GetCommQueue(1));
        m_playerKind = kPlayerRtsp;
    }
    if (player == nullptr) {
        return -1;
    }
    player->SetCallbackUserData(this);
    player->SetEventCallback(&ZorvaDownloadMediaTask::onPlayerEvent);
    player->SetDecodeMode(m_context->GetDecodeMode());
    m_player = player;
    return 0;
}

int ZorvaDownloadMediaTask::startStream(ZorvaDownloadMediaTaskInfo* info, char* tempPath) {
    char storageType[16] = {};
    ZorvaDeviceListContext* devices = m_context->GetDeviceListContext();
    devices->LockTree();
    storageTypeText(devices->FindRegionDevice(info->deviceId, 0), info->storageId, storageType,
                    sizeof(storageType));
    devices->UnlockTree();
    const std::string output = std::string("file://") + tempPath;
    m_outputStarted.store(1);
    if (info->kind == ZORVA_DOWNLOAD_KIND_CLOUD_RECORD) {
        return startCloudRecord(info, output.c_str());
    }
    ZorvaAccountContext* accounts = m_context->GetAccountContext();
    if (accounts != nullptr && accounts->IsCloudAccount() != 0) {
        ZorvaUserIdTable* table = m_context->GetPlaybackUserIdTable();
        const int32_t userId =
            table != nullptr ? table->Get(ZorvaUserIdKey(info->deviceId, info->storageId)) : 0;
        if (userId <= 0) {
            // The cloud opens a storage's recording only for the user its media list names:
            // the stream starts when the list has come.
            if (requestMediaList(info) <= 0) {
                // A request that could not go out is answered by nobody: the job fails now.
                storeReasonText(info, kReasonOther, 0);
                return -1;
            }
            return 0;
        }
        m_player->SetOpenArgument(userId);
        m_openArgument.store(userId);
    }
    const int rc =
        m_player->StartDownload(info->storageId, storageType, info->eventTypes, info->eventCount,
                                info->startTime, info->endTime, output.c_str(), info->keepCodec);
    if (rc < 0) {
        // A download command the player refused never brings an event: the job fails rather
        // than waiting for ever.
        return -1;
    }
    m_streamStarted = true;
    return 0;
}

int ZorvaDownloadMediaTask::startCloudRecord(ZorvaDownloadMediaTaskInfo* info, const char* output) {
    ZorvaCloudStorageDelegate* delegate = m_context->GetCloudStorageDelegate();
    if (delegate == nullptr || !info->entry) {
        return -1;
    }
    auto* reader = new (std::nothrow) ZorvaCloudStorageHTTPReader(delegate, 0);
    if (reader == nullptr) {
        return -1;
    }
    // The source owns its reader from here on.
    auto* source =
        new (std::nothrow) ZorvaCloudStorageDataSourceQueue(delegate, reader, info->deviceId);
    if (source == nullptr) {
        delete reader;
        return -1;
    }
    auto* event = new (std::nothrow) KXWCloudStorageEvent_s(info->entry->CloudEvent);
    if (event == nullptr || source->GetEvents().Add(event) < 0) {
        delete event;
        delete source;
        return -1;
    }
    source->SetEventTypeFilter(info->eventTypes, info->eventCount);
    if (m_player->SetDataSource(source, 0) != 0) {
        // The engine took nothing: nothing is started and the job fails.
        delete source;
        return -1;
    }
    m_streamStarted = true;
    return m_player->StartExport(output, info->keepCodec) < 0 ? -1 : 0;
}

int ZorvaDownloadMediaTask::requestMediaList(ZorvaDownloadMediaTaskInfo* info) {
    m_mediaListRequest = 0;
    char storageType[16] = {};
    ZorvaDeviceListContext* devices = m_context->GetDeviceListContext();
    devices->LockTree();
    storageTypeText(devices->FindRegionDevice(info->deviceId, 0), info->storageId, storageType,
                    sizeof(storageType));
    devices->UnlockTree();
    auto* cloud = dynamic_cast<KXWCOMMHLZORVACLOUD*>(m_context->GetZorvaCloudComm());
    const int id = cloud == nullptr ? -1
                                    : cloud->GetMediaList(
                                          info->deviceId, info->storageId, std::atoi(storageType),
                                          info->startTime, info->endTime, info->eventTypes,
                                          info->eventCount, nullptr, 0, m_context->GetCommQueue(1));
    if (id <= 0) {
        return -1;
    }
    m_mediaListStage = 1;
    m_mediaListRequest = id;
    return id;
}

int ZorvaDownloadMediaTask::pollMediaList(ZorvaDownloadMediaTaskInfo* info, char* tempPath) {
    ZorvaResultMessage reply{};
    int peer = 0;
    int code = ZorvaUtils::WaitResult(&peer, m_mediaListRequest, 0, &reply.msg,
                                      m_context->GetCommQueue(1));
    if (code == -2) {
        return 1;
    }
    int32_t userId = 0;
    auto* cloud = dynamic_cast<KXWCOMMHLZORVACLOUD*>(m_context->GetZorvaCloudComm());
    if (code == 0 && (cloud == nullptr || cloud->OnGetMediaList(m_mediaListRequest, &userId) < 0)) {
        code = -1;
    }
    m_mediaListRequest = 0;
    if (code != 0) {
        storeReasonText(info, peer == kPeerDeviceBusy ? kReasonDeviceBusy : kReasonOther, peer);
        stopPlayer();
        return -1;
    }
    m_mediaListStage = 2;
    const ZorvaUserIdKey key(info->deviceId, info->storageId);
    if (ZorvaUserIdTable* table = m_context->GetPlaybackUserIdTable()) {
        table->Set(key, userId);
    }
    if (!m_streamStarted) {
        return startStream(info, tempPath) != 0 ? -1 : 0;
    }
    ZorvaPlaybackContext* playback = m_context->GetPlaybackContext();
    int32_t openId =
        playback != nullptr
            ? playback->GetSearchVideoUserId(ZorvaPlaybackID(info->deviceId, info->storageId))
            : 0;
    if (openId <= 0) {
        // No search of this recording named a user yet: the list's own id opens it.
        openId = userId;
    }
    m_player->SetOpenArgument(openId);
    m_openArgument.store(openId);
    m_mediaListStage = 3;
    m_restartSince = KXWGetTickCount();
    return restartWhenWoundDown();
}

int ZorvaDownloadMediaTask::restartWhenWoundDown() {
    // The turned-away run reports its end before its thread has let go of the engine and the
    // channel: a restart in that time is taken down with them and the job waits for ever.
    if (m_player->IsRunning() != 0 &&
        KXWGetTickCount() - m_restartSince < static_cast<uint64_t>(kStopWaitMs)) {
        return 1;
    }
    m_mediaListStage = 2;
    // What the turned-away run reported meanwhile is no news of the restarted one.
    m_finished.store(0);
    m_success.store(0);
    return m_player->RestartFrom(-1) < 0 ? -1 : 0;
}

void ZorvaDownloadMediaTask::storeReasonText(ZorvaDownloadMediaTaskInfo* info, int reason,
                                             int code) {
    char text[ZorvaErrorMessageStash::kMaxText] = {};
    ZorvaGetDownloadTexts()->GetFinishReasonText(reason, code, text, sizeof(text));
    info->errorTextId = putText(text);
}

void ZorvaDownloadMediaTask::storeFinishedEntry(ZorvaDownloadMediaTaskInfo* info) {
    if (!info->entry) {
        return;
    }
    info->entry->Status = kEntryFinished;
    if (m_lastReportedBytes > 0) {
        info->entry->DownloadSize = m_lastReportedBytes;
    }
    ZorvaAccountContext* accounts = m_context->GetAccountContext();
    ZorvaDownloadListDAO* dao = m_context->GetDownloadListDAO();
    if (accounts == nullptr || dao == nullptr) {
        return;
    }
    char account[ZORVA_ACCOUNT_NAME_SIZE] = {};
    accounts->GetAccount(account);
    dao->ReplaceItem(info->entry.get(), account, accounts->IsCloudAccount());
}

int ZorvaDownloadMediaTask::finishStep(ZorvaDownloadMediaTaskInfo* info, char* tempPath) {
    int result = -1;
    if (m_success.load() != 0) {
        // The player's end says the stream ended well, not that its output reached the file:
        // a re-encoder that fell behind the stream may close the output before it wrote a
        // picture, and the output then removes its empty file. A download that left no file
        // fails with a reason instead of being reported (and listed) as finished.
        if (info->mode == ZORVA_DOWNLOAD_MEDIA_START_NOW && !outputWritten()) {
            storeReasonText(info, kReasonOther, 0);
            stopPlayer();
            return -1;
        }
        if (info->mediaSize <= 0 || m_lastReportedProgress > 0 || m_lastReportedBytes > 0) {
            const int64_t bytes = writtenBytes();
            NotifyProgress(100, bytes > 0 ? bytes : m_lastReportedBytes);
            result = 0;
        }
        // The base moves the temporary file to a unique name made from the target.
        (void)tempPath;
        storeFinishedEntry(info);
    } else if (info->mode == ZORVA_DOWNLOAD_MEDIA_START_NOW ||
               info->mode == ZORVA_DOWNLOAD_MEDIA_WAIT) {
        ZorvaPlayInfo play{};
        m_player->GetPlayInfo(&play);
        const int32_t flags = m_player->GetOutputFlags(m_player->GetProgramId());
        // The device turned the stream away until the cloud lists its media for us: ask once,
        // and the reply restarts the stream. Without a way to ask (no hosted management
        // client), the failure stands with its own reason.
        if (play.errorIndex == kReasonDeviceBusy && m_mediaListStage == 0 &&
            requestMediaList(info) > 0) {
            m_finished.store(0);
            m_success.store(0);
            return 1;
        }
        char text[ZorvaErrorMessageStash::kMaxText] = {};
        ZorvaDownloadTexts* texts = ZorvaGetDownloadTexts();
        if (flags < 0) {
            texts->GetRecordResultText(flags, text, sizeof(text));
        } else {
            texts->GetFinishReasonText(play.errorIndex, play.errorCode, text, sizeof(text));
        }
        info->errorTextId = putText(text);
        if (play.errorIndex == kReasonTooManyRequests) {
            result = -13;
        } else if (flags == kOutputNoSpace || flags == kOutputNoSpaceToo) {
            result = -4;
        } else {
            result = -1;
        }
    } else {
        const int32_t flags = m_player->GetOutputFlags(m_player->GetProgramId());
        const int c = flags < 0 ? flags : m_player->GetPlayerError();
        if (c == -52409 || c == -1027 || c == -10) {
            result = -7;
        } else if (c == -52415) {
            result = -8;
        } else {
            result = -9;
        }
    }
    stopPlayer();
    return result;
}

bool ZorvaDownloadMediaTask::outputWritten() {
    const auto written = [](const char* path) {
        struct stat info {};
        return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    };
    if (written(m_tempPath)) {
        return true;
    }
    if (m_player == nullptr) {
        return false;
    }
    // After a split the player writes on into a numbered file of its own.
    ZorvaPlayInfo play{};
    m_player->GetPlayInfo(&play);
    const char* path = play.snapshotPath[0] != '\0' ? play.snapshotPath : play.outputURL;
    if (std::strncmp(path, "file://", 7) == 0) {
        path += 7;
    }
    return path[0] != '\0' && written(path);
}

int64_t ZorvaDownloadMediaTask::writtenBytes() const {
    // The player counts what it reads only for some sources; what reached the file is what
    // the entry's size means.
    struct stat info {};
    if (::stat(m_tempPath, &info) == 0 && info.st_size > 0) {
        return static_cast<int64_t>(info.st_size);
    }
    return m_player != nullptr ? m_player->GetReceivedBytes() : 0;
}

void ZorvaDownloadMediaTask::reportProgress(ZorvaDownloadMediaTaskInfo* info) {
    if (m_player == nullptr || (info->mediaSize <= 0 && info->duration <= 0)) {
        return;
    }
    const int64_t bytes = writtenBytes();
    int64_t percent = 0;
    if (info->kind == ZORVA_DOWNLOAD_KIND_CLOUD_RECORD) {
        percent = info->mediaSize > 0 ? bytes * 100 / info->mediaSize : 0;
    } else if (info->duration > 0) {
        int64_t position = m_player->GetEndTime();
        // A source that reports wall-clock times counts from the range's start.
        if (info->startTime > 0 && position >= info->startTime) {
            position -= info->startTime;
        }
        if (position <= 0 || position > info->duration * 2) {
            // A source without wall-clock times (or with times of its own) moves no play
            // position through the range: the seconds written to the file measure it then.
            position = m_player->GetWrittenSeconds();
        }
        percent = position > 0 ? position * 100 / info->duration : 0;
    }
    if (percent > 100) {
        // Only the end reports the whole.
        percent = 99;
    }
    NotifyProgress(static_cast<int32_t>(percent), bytes);
}

int ZorvaDownloadMediaTask::Download(char* tempPath) {
    ZorvaDownloadMediaTaskInfo* info = mediaInfo();
    if (info == nullptr || tempPath == nullptr || m_context == nullptr) {
        return -1;
    }
    if (m_player != nullptr && (m_mediaListStage == 1 || m_mediaListStage == 3)) {
        const int rc =
            m_mediaListStage == 1 ? pollMediaList(info, tempPath) : restartWhenWoundDown();
        if (rc < 0) {
            stopPlayer();
            return -1;
        }
    } else if (m_player != nullptr) {
        if (m_outputComplete.exchange(0) != 0) {
            ZorvaPlayInfo play{};
            m_player->GetPlayInfo(&play);
            const char* path = play.snapshotPath[0] != '\0' ? play.snapshotPath : play.outputURL;
            if (std::strncmp(path, "file://", 7) == 0) {
                path += 7;
            }
            std::snprintf(tempPath, KXDOWNLOAD_TEXT_SIZE, "%s", path);
            return 2;
        }
        if (m_finished.load() != 0) {
            return finishStep(info, tempPath);
        }
    } else {
        if (info->mode != ZORVA_DOWNLOAD_MEDIA_START_NOW &&
            info->mode != ZORVA_DOWNLOAD_MEDIA_WAIT) {
            return -1;
        }
        // A recording starts from its beginning every time: what a killed run left of it
        // would stay beside the target for good.
        RemoveStaleTempFiles();
        if (createPlayer(info) != 0) {
            return -1;
        }
        if (info->mode == ZORVA_DOWNLOAD_MEDIA_WAIT) {
            m_outputStarted.store(0);
        } else if (startStream(info, tempPath) != 0) {
            stopPlayer();
            return -1;
        }
    }
    reportProgress(info);
    return 1;
}

void ZorvaDownloadMediaTask::stopPlayer() {
    ZorvaMediaPlayer* player = m_player;
    if (player == nullptr) {
        return;
    }
    if (player->GetPlayerStatus() != kKXPlayerIdle) {
        if (m_outputStarted.load() != 0) {
            player->StopTranscode();
        } else {
            player->Stop(-1, 0);
        }
        player->WaitForState(kKXPlayerIdle, kStopWaitMs);
    }
    if (m_playerKind == kPlayerRtsp) {
        // The relay player ends its server session on its own thread once its stop has gone
        // through, which comes after it reports idle: joining it earlier would leave the
        // server's channel open.
        const uint64_t since = KXWGetTickCount();
        int stage = player->GetStage();
        while (stage != 0 && stage != ZORVA_RTSP_STAGE_FAILED &&
               KXWGetTickCount() - since < static_cast<uint64_t>(kStopWaitMs)) {
            KXWSleep(10);
            stage = player->GetStage();
        }
    }
    // No event reaches the job once the player's thread is joined.
    player->KXPlayerCondThread::Stop();
    player->Join();
    m_player = nullptr;
    delete player;
    m_streamStarted = false;
}
