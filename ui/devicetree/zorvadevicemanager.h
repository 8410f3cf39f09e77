#pragma once

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>

#include "core/discovery/discoverresult.h"

struct KXWMsgRecord;

// The one object through which the screens start the loads of the project, region and device
// tree, LAN scans and the enterprise-list, service-status, device-sync and cloud-storage
// requests. Each operation submits through the application API, keeps the request id and binds
// a result slot to the event bus; the slot turns the bus messages of that id into signals. The
// loaded data land in the core's tree; the signals carry each loaded node's id. A new load of
// one kind replaces the kept id, so the results of the older load are ignored from then on; the
// on-demand node loads are the exception, since the user opens one node after another: each is
// kept until its own answer. Every load ends with its stop signal, also when its submit fails;
// an on-demand load ends with its node's signal, a failure code when it failed. GUI thread only.
class ZorvaDeviceManager : public QObject {
    Q_OBJECT

public:
    // The scanned-device copy takes at most this many records, whatever the core answers.
    static constexpr int kMaxScannedDevices = 256;
    // Room handed to the core for one copy of the LAN results.
    static constexpr int kScanBufferRecords = 304;

    explicit ZorvaDeviceManager(QObject* parent = nullptr);
    ~ZorvaDeviceManager() override;

    // What a failed node load tells the user: the core's text for the failure, else the plain
    // load failure.
    static QString nodeLoadFailureText(int textId);

    void loadProjectList();
    // An empty id ends at once: signalCurProjectChanged(""), signalLoadDeviceStart,
    // signalLoadDeviceStop(false).
    void loadRegionList(const QString& projectId);
    // The current project's regions read again. While a project's region load (loadRegionList,
    // or a device sync and the load it starts) still runs, that load is left to fill the trees
    // and the reload follows once it has ended; a reload's own load is replaced at once.
    void reloadRegionList();
    void loadRegionListForTourGroup();
    // A refused submit and a failed answer come as signalSetSpecialProject with the project's id
    // and the failure code, so that the project's row stops waiting.
    void loadProjectChildren(const QModelIndex& index);
    // The submit code; -3 when the node went to the running region load (its messages then come
    // as that load's).
    int setUserSpecifiedRegionList(const char* nodeId, int nodeKind);
    void syncDeviceInfo(const char* projectId);
    void reqGetEnterpriseList();
    void scanDevices();
    void reqProjectServiceStatus(const QString& projectId);
    void requestCloudStorageInfo(bool ok);

    // The records of the last scan (the list itself, owned here).
    QList<DiscoverResult>& scannedDeviceList() { return m_scannedDevices; }

signals:
    void signalGetEnterpriseList(int iID, int iParam0, int iParam1, long long llParam);
    void signalLoadProjectStart();
    void signalLoadProjectStop(bool bSucess);
    void signalLoadProject(QString text, int code, int nodeType, long long llParam);
    void signalSetSpecialProject(QString text, int code, int nodeType, long long llParam);
    void signalCurProjectChanged(QString projectId);
    void signalLoadDeviceStart();
    void signalLoadDeviceStop(bool bSucess);
    void signalLoadRegion(QString text, int code, int nodeType, long long llParam);
    void signalSetSpecialRegion(QString text, int code, int nodeType, long long llParam);
    void signalLoadScannedStart();
    void signalLoadScannedStop();
    void signalGetProjectServiceStatus(int available, int isOwner);
    void signalLoadDeviceForTourGroupStop(bool bSucess);
    void signalLoadRegionForTourGroup(QString text, int code, int nodeType, long long llParam);
    void signalGetCloudStorageInfo(int code, int status);

public slots:
    void slotReqGetEnterpriseList(int iID, int iParam0, int iParam1, long long llParam);
    void slotLoadProjectlist(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetUserSpecifiedProjectlist(int iID, int iParam0, int iParam1, long long llParam);
    void slotLoadRegionList(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetUserSpecifiedRegionList(int iID, int iParam0, int iParam1, long long llParam);
    void slotScannedDeviceList(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetProjectServiceStatus(int iID, int iParam0, int iParam1, long long llParam);
    void slotLoadRegionListForTourGroup(int iID, int iParam0, int iParam1, long long llParam);
    void slotSyncDeviceInfo(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetCloudStorageInfo(int iID, int iParam0, int iParam1, long long llParam);

private:
    // Takes the bus copy of the id; its text (UTF-8) into text. False when none is left.
    static bool takeMessage(uint32_t id, QString* text);
    static bool isCloudLogin();
    // Binds the slot before its request is sent: an answer that comes before the bind is lost.
    void bind(const char* slot);
    void refreshScannedDevices();
    void startAlertTask();

    uint32_t m_enterpriseListId = 0;
    uint32_t m_projectListId = 0;
    uint32_t m_lastProjectListId = 0;
    // The on-demand loads still waiting for their answer: request id to the node's id.
    QHash<uint32_t, QString> m_projectChildrenLoads;
    uint32_t m_regionListId = 0;
    uint32_t m_lastRegionLoadId = 0;
    QHash<uint32_t, QString> m_nodeLoads;
    // The nodes handed to the running project-list or region-list load (-3), by node id (a
    // region's with that load's id): their answers are messages of that load, a failure among
    // them included.
    QSet<QString> m_handedOverProjects;
    QHash<QString, uint32_t> m_handedOverRegions;
    // A failed message of the running load ends the node it names, when one was handed over.
    void endHandedOverRegion(const QString& nodeId, int code, int textId, long long value);
    void endHandedOverProjects(const QString& nodeId, int code, int textId, long long value);
    uint32_t m_scanId = 0;
    uint32_t m_syncId = 0;
    uint32_t m_serviceStatusId = 0;
    QList<DiscoverResult> m_scannedDevices;
    uint32_t m_tourGroupRegionId = 0;
    uint32_t m_cloudStorageId = 0;
    // The region and tour-group loads whose stop signal went out already.
    uint32_t m_regionListEnded = 0;
    uint32_t m_tourGroupRegionEnded = 0;
    // A device sync between its start and its region load (or its failure), and the last load
    // of a project's regions and devices that a reload must not cancel.
    bool m_syncRunning = false;
    uint32_t m_fullLoadId = 0;
    // A reload asked for while such a load ran.
    bool m_reloadPending = false;
    bool fullLoadRunning() const;
    void endRegionLoad(bool success);
};
