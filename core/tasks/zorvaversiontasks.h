#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/app/zorvabasetask.h"

class KX_HTTPCLIENT;
class ZorvaDownloadDigest;
struct MBUFFERSYS;

// The version check and the installer download. Both run on the executor thread.

// Texts of the version check (indexes of the core's message table).
constexpr int ZORVA_TEXT_VERSION_CHECKED = 99;   // "检查更新信息成功"
constexpr int ZORVA_TEXT_VERSION_FAILED = 100;   // "检查更新信息失败"
constexpr int ZORVA_TEXT_VERSION_NETWORK = 101;  // "网络异常，请稍后再试"
constexpr int ZORVA_TEXT_VERSION_NEWEST = 102;   // "当前已是最新版本"
// Peer code of the cloud-account service for an application it does not know ("无此App"): the
// client is then as new as it gets.
constexpr int ZORVA_PEER_NO_SUCH_APP = -23001;

// Download messages (iParam0) and result codes (iParam1 of a failure).
constexpr int ZORVA_DOWNLOAD_PROGRESS = 183;
constexpr int ZORVA_DOWNLOAD_DONE = 181;
constexpr int ZORVA_DOWNLOAD_FAILED = 182;
constexpr int ZORVA_DOWNLOAD_NETWORK = 192;
constexpr int ZORVA_DOWNLOAD_DIGEST = 193;
constexpr int ZORVA_DOWNLOAD_CANCELED = 194;
constexpr int ZORVA_DOWNLOAD_FILE = 195;
// Texts of the download messages.
constexpr int ZORVA_TEXT_DOWNLOAD_NETWORK = 148;  // "网络异常,下载失败"
constexpr int ZORVA_TEXT_DOWNLOAD_DIGEST = 149;   // "升级文件MD5校验不通过，下载失败"
constexpr int ZORVA_TEXT_DOWNLOAD_CANCELED = 150;   // "下载已取消"
constexpr int ZORVA_TEXT_DOWNLOAD_DONE = 151;       // "下载成功"
constexpr int ZORVA_TEXT_DOWNLOAD_EXCEPTION = 152;  // "下载异常"

// Asks the cloud-account service for the newest client of this platform; the answer fills the
// context's newest-version record.
class ZorvaAppCheckAppVersionTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCheckAppVersionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szAppPackageName[256] = {};
    int32_t iCurrentVersionCode = 0;
    char szPlatform[16] = "WINDOWS";
};

// Downloads the installer into "<temp folder>/<file name><seconds>.tmp", checks its MD5 and
// moves it to "<target folder>/<file name>", one non-blocking step per executor pass. Progress
// (183), done (181) and failure (182) messages go to the out-queue under the request id; the
// texts travel in the stash. The installer is run later, so a download without an expected
// digest is refused (193) rather than offered unchecked, and a file name from the URL that is
// not a plain name (empty, ".", "..", or holding '/', '\\' or a control character) is refused
// (195) before anything is written.
class ZorvaNewestVersionDownloadTask : public ZorvaBaseExecutorTask {
public:
    ZorvaNewestVersionDownloadTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                   const char* url, const char* targetFolder,
                                   const char* tempFolder, const char* md5);
    ~ZorvaNewestVersionDownloadTask() override;

    int Execute() override;
    // Ends the download as cancelled (194), in one Execute.
    int Cancel() override;

    std::unique_ptr<KX_HTTPCLIENT> pHttpClient;
    char szUrl[512] = {};
    char szTempPath[256] = {};
    char szTargetPath[256] = {};
    char szFileName[256] = {};
    char szMD5[40] = {};
    int32_t bHeaderDone = 0;
    int64_t llReceived = 0;
    int64_t llTotal = 0;
    int32_t iLastPercent = -1;
    FILE* pFile = nullptr;
    std::unique_ptr<MBUFFERSYS> pRecvBuffer;

private:
    void start();
    void receive();
    void check();
    int finish();
    // Drains the ring into the file; false when the file refuses a byte.
    bool writeOut();
    void progress();
    void post(int code, int value, int64_t value64);
    // Closes the temporary file, if open; false when its last bytes could not be written.
    bool closeFile();

    // The stream buffer of pFile: ring-sized writes gather into a few large ones.
    std::unique_ptr<char[]> fileBuffer_;
    // The digest of the bytes written, taken beside the download while they pass through the
    // ring rather than by reading the whole file back once it is complete.
    std::unique_ptr<ZorvaDownloadDigest> digest_;
};
