#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>

#include "core/app/zorvaapp.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/kit/kxqteventbus.h"

struct KXWMsg;
class ZorvaWindowController;

// The UI's application object: for the life of the process it holds the core's context, the
// event bus and the device manager. It exists before main() runs and goes after main()
// returns; main() destroys the core after the windows and before it returns.
class ZorvaAppGlobals {
public:
    // Buffers of the paths it fixes.
    static constexpr int kPathSize = 260;
    // The data folder under the user's application-data folder.
    static constexpr const char* kDataFolderSuffix = "\\Quendra\\ZorvaUtility\\";
    static constexpr const char* kAppType = "11";

    static ZorvaAppGlobals* instance();

    ZorvaAppContext* appContext() const { return m_context; }
    ZorvaDeviceManager* deviceManager() { return &m_deviceManager; }
    // The video wall's two controllers (preview, playback): made and registered with the core by
    // init, null after releaseWindowControllers.
    ZorvaWindowController* previewController() const { return m_previewController; }
    ZorvaWindowController* playbackController() const { return m_playbackController; }
    // Once the start has answered: each controller gets the core's objects it works with.
    void attachWindowControllers();
    // After the stop: both unregistered and deleted.
    void releaseWindowControllers();
    // After the core's stop answered `stopResult`: deletes the main window, then the walls'
    // controllers; true when it did. A stop whose wait ran out (kStopRanOut) may still be inside
    // the clean-up of those controllers on the core's handler thread: then both stay, and the
    // process ends with them.
    static constexpr int kStopRanOut = -2;
    bool releaseAfterStop(QObject* window, int stopResult);
    KXQtEventBus* eventBus() { return &m_bus; }

    // Bind before sending the request whose answer the slot waits for: an answer emitted while
    // the slot is not yet bound finds no receiver and is lost.
    int connectResponseSlot(unsigned id, QObject* receiver, const char* slot);
    // 0, or -3 when the bus holds no copy with that id.
    int takeBusMessage(int id, KXWMsg* message);
    // The core's text of a negative result code, else the text stashed under that id.
    QString errorText(int value, int* code, int* type);
    void setHiddenToTray(int hidden) { m_hiddenToTray = hidden; }
    int isHiddenToTray() const { return m_hiddenToTray; }

    // The core context, data folders, log file, crash-dump path, bus wiring and the client's
    // identity; the result of registerAppInfo.
    int init();
    int registerAppInfo();
    // The persistent client id ("%08X-%04X-..." in upper case) from "<data>/config.db"; 0, or
    // -1 when no id could be made.
    int getClientGuid(char* buffer, int size);
    // Whether the installer of the newest known version lies checked on disk. The digest of a
    // whole installer is read on a worker thread, never here; `done` runs later on this thread
    // with the answer and the installer's path, unless `context` has gone by then. A file whose
    // name, size, time and inode are unchanged since its last check is not read again.
    void verifyDownloadedUpdate(QObject* context,
                                std::function<void(bool ok, const QString& path)> done);

    // The folders that init fixed (empty before).
    const char* dataFolder() const { return m_dataFolder; }
    const char* mediaFolder() const { return m_mediaFolder; }
    const char* logFileName() const { return m_logFile; }

    ZorvaAppGlobals(const ZorvaAppGlobals&) = delete;
    ZorvaAppGlobals& operator=(const ZorvaAppGlobals&) = delete;

private:
    friend struct ZorvaAppGlobalsHolder;
    ZorvaAppGlobals();
    ~ZorvaAppGlobals();
    // The installer's path and expected digest when the record names one that exists.
    bool downloadedUpdateCandidate(char* path, char* md5);

    ZorvaAppContext* m_context = nullptr;
    KXQtEventBus m_bus;
    ZorvaDeviceManager m_deviceManager;
    ZorvaWindowController* m_previewController = nullptr;
    ZorvaWindowController* m_playbackController = nullptr;
    int m_hiddenToTray = 0;
    char m_dataFolder[kPathSize] = {};
    char m_mediaFolder[kPathSize] = {};
    char m_logFile[kPathSize] = {};
    // Installers already checked: "<path>|<size>|<mtime>|<inode>|<digest>" -> matched.
    std::map<std::string, bool> m_checkedUpdates;
};
