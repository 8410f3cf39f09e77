#include "ui/devicetree/zorvadevicemanager.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

// The tree loads' code for a load that ended with some nodes failed.
constexpr int kLoadPartlyFailed = -11;
// Bit of the node-type word on a load's last message.
constexpr int kLastMessage = 0x10;
constexpr int kSyncComplete = 100;
// The on-demand loads' code for a node handed to the running load of its tree.
constexpr int kHandedOver = -3;
// A children load's answer that cannot be read counts as this failure.
constexpr int kFailed = -1;
// The project tree's item data of a project's id (its own table, not the device tree's).
constexpr int kProjectTreeProjectId = 261;

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

bool isGood(int code) {
    return code >= 0 || code == kLoadPartlyFailed;
}

bool isFinal(int nodeType) {
    return (nodeType & kLastMessage) != 0;
}

bool isSuccess(int code, int nodeType) {
    return (code == 0 || code == kLoadPartlyFailed) && isFinal(nodeType);
}

}  // namespace

ZorvaDeviceManager::ZorvaDeviceManager(QObject* parent) : QObject(parent) {}

ZorvaDeviceManager::~ZorvaDeviceManager() = default;

bool ZorvaDeviceManager::takeMessage(uint32_t id, QString* text) {
    KXWMsgRecord record{};
    if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) < 0) {
        return false;
    }
    int length = record.msg.iDataLen;
    if (length < 0) {
        length = 0;
    } else if (length > static_cast<int>(sizeof(record.data))) {
        length = static_cast<int>(sizeof(record.data));
    }
    *text = QString::fromUtf8(record.data,
                              static_cast<int>(strnlen(record.data, static_cast<size_t>(length))));
    return true;
}

QString ZorvaDeviceManager::nodeLoadFailureText(int textId) {
    int code = 0;
    int type = 0;
    const QString text = ZorvaAppGlobals::instance()->errorText(textId, &code, &type);
    if (!text.isEmpty()) {
        return text;
    }
    return ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_LOAD_FAILED");
}

bool ZorvaDeviceManager::isCloudLogin() {
    int32_t cloud = 0;
    return ZorvaAppGetIsLoginCloud(context(), &cloud) == 0 && cloud != 0;
}

void ZorvaDeviceManager::bind(const char* slot) {
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this, slot);
}

void ZorvaDeviceManager::startAlertTask() {
    if (AlertMessageManager* alerts = ZorvaAppGetAlertMessageManager(context())) {
        alerts->startTaskForLoginKind();
    }
}

// ---- loads ----

void ZorvaDeviceManager::loadProjectList() {
    emit signalLoadProjectStart();
    bind(SLOT(slotLoadProjectlist(int, int, int, long long)));
    const int code = ZorvaAppLoadProjects(context(), &m_projectListId, m_lastProjectListId);
    m_lastProjectListId = m_projectListId;
    if (code < 0) {
        // No result message follows a refused submit: the load ends here.
        m_projectListId = 0;
        emit signalLoadProjectStop(false);
        startAlertTask();
    }
}

void ZorvaDeviceManager::loadRegionList(const QString& projectId) {
    emit signalCurProjectChanged(projectId);
    emit signalLoadDeviceStart();
    if (projectId.isEmpty()) {
        emit signalLoadDeviceStop(false);
        return;
    }
    const QByteArray id = projectId.toUtf8();
    bind(SLOT(slotLoadRegionList(int, int, int, long long)));
    const int code = ZorvaAppLoadProjectRegion(context(), &m_regionListId, id.constData(),
                                               m_lastRegionLoadId, 0, 0, 0, 0, 0);
    m_lastRegionLoadId = m_regionListId;
    if (code < 0) {
        m_regionListEnded = m_regionListId;
        endRegionLoad(false);
        return;
    }
    m_fullLoadId = m_regionListId;
}

bool ZorvaDeviceManager::fullLoadRunning() const {
    return m_syncRunning || (m_fullLoadId != 0 && m_fullLoadId == m_regionListId &&
                             m_regionListEnded != m_regionListId);
}

void ZorvaDeviceManager::endRegionLoad(bool success) {
    emit signalLoadDeviceStop(success);
    if (m_reloadPending && !fullLoadRunning()) {
        m_reloadPending = false;
        reloadRegionList();
    }
}

void ZorvaDeviceManager::reloadRegionList() {
    if (fullLoadRunning()) {
        // Cancelling the project's load (the sign-in's, say) would leave the trees with what
        // the cache held so far: regions without their devices.
        m_reloadPending = true;
        return;
    }
    emit signalLoadDeviceStart();
    bind(SLOT(slotLoadRegionList(int, int, int, long long)));
    const int code =
        ZorvaAppLoadRegionsOfCurrentProject(context(), &m_regionListId, m_lastRegionLoadId, 0);
    m_lastRegionLoadId = m_regionListId;
    if (code < 0) {
        // No result follows a refused submit: nothing runs any more.
        m_regionListEnded = m_regionListId;
        emit signalLoadDeviceStop(false);
    }
}

void ZorvaDeviceManager::loadRegionListForTourGroup() {
    bind(SLOT(slotLoadRegionListForTourGroup(int, int, int, long long)));
    const int code = ZorvaAppLoadProjectRegion(context(), &m_tourGroupRegionId, "",
                                               m_lastRegionLoadId, 1, 0, 0, 0, 0);
    m_lastRegionLoadId = m_tourGroupRegionId;
    if (code < 0) {
        emit signalLoadDeviceForTourGroupStop(false);
    }
}

void ZorvaDeviceManager::loadProjectChildren(const QModelIndex& index) {
    const QString projectId = index.data(kProjectTreeProjectId).toString();
    const QByteArray id = projectId.toUtf8();
    bind(SLOT(slotSetUserSpecifiedProjectlist(int, int, int, long long)));
    uint32_t requestId = 0;
    const int code =
        ZorvaAppLoadUserSpecifiedProjects(context(), &requestId, id.constData(), m_projectListId);
    if (code == 0) {
        m_projectChildrenLoads.insert(requestId, projectId);
    } else if (code == kHandedOver) {
        // The children come as messages of the running list load.
        m_handedOverProjects.insert(projectId);
    } else {
        // No answer follows a refused submit: the row that waits for it hears of it now.
        emit signalSetSpecialProject(projectId, code, 0, 0);
    }
}

int ZorvaDeviceManager::setUserSpecifiedRegionList(const char* nodeId, int nodeKind) {
    bind(SLOT(slotSetUserSpecifiedRegionList(int, int, int, long long)));
    uint32_t requestId = 0;
    const int code =
        ZorvaAppLoadUserSpecifiedRegions(context(), &requestId, nodeId, nodeKind, m_regionListId);
    const QString node = QString::fromUtf8(nodeId != nullptr ? nodeId : "");
    if (code == 0) {
        // Kept beside the other nodes still loading: the user may open several at once.
        m_nodeLoads.insert(requestId, node);
    } else if (code == kHandedOver) {
        // As for a project node: a handed-over node's messages belong to the running load.
        m_handedOverRegions.insert(node, requestId);
    }
    return code;
}

void ZorvaDeviceManager::syncDeviceInfo(const char* projectId) {
    emit signalLoadDeviceStart();
    bind(SLOT(slotSyncDeviceInfo(int, int, int, long long)));
    const int code = ZorvaAppSyncDevInfo(context(), &m_syncId, projectId);
    if (code < 0) {
        m_syncRunning = false;
        endRegionLoad(false);
        return;
    }
    m_syncRunning = true;
}

void ZorvaDeviceManager::reqGetEnterpriseList() {
    bind(SLOT(slotReqGetEnterpriseList(int, int, int, long long)));
    const int code = ZorvaAppGetEnterpriseList(context(), &m_enterpriseListId);
    if (code < 0) {
        const uint32_t id = m_enterpriseListId;
        m_enterpriseListId = 0;
        emit signalGetEnterpriseList(static_cast<int>(id), code, 0, 0);
    }
}

void ZorvaDeviceManager::scanDevices() {
    emit signalLoadScannedStart();
    bind(SLOT(slotScannedDeviceList(int, int, int, long long)));
    const int code = ZorvaAppDevDiscover(context(), &m_scanId);
    if (code < 0) {
        m_scanId = 0;
        emit signalLoadScannedStop();
    }
}

void ZorvaDeviceManager::reqProjectServiceStatus(const QString& projectId) {
    if (!isCloudLogin()) {
        // A private server has no paid service: always available.
        emit signalGetProjectServiceStatus(1, 0);
        return;
    }
    const QByteArray id = projectId.toUtf8();
    bind(SLOT(slotGetProjectServiceStatus(int, int, int, long long)));
    ZorvaAppGetProjectServiceStatus(context(), &m_serviceStatusId, id.constData());
}

void ZorvaDeviceManager::requestCloudStorageInfo(bool ok) {
    if (!isCloudLogin()) {
        return;
    }
    if (!ok) {
        emit signalGetCloudStorageInfo(-1, -1);
        return;
    }
    bind(SLOT(slotGetCloudStorageInfo(int, int, int, long long)));
    const int code = ZorvaAppGetCloudStorage(context(), &m_cloudStorageId, "");
    if (code < 0) {
        m_cloudStorageId = 0;
        emit signalGetCloudStorageInfo(-1, -1);
    }
}

// ---- results ----

void ZorvaDeviceManager::slotLoadProjectlist(int iID, int iParam0, int iParam1, long long llParam) {
    if (m_projectListId == 0 || static_cast<uint32_t>(iID) != m_projectListId) {
        return;
    }
    QString text;
    const bool taken = takeMessage(m_projectListId, &text);
    if (taken && isGood(iParam0) && !isFinal(iParam1)) {
        m_handedOverProjects.remove(text);
        emit signalLoadProject(text, iParam0, iParam1, llParam);
        return;
    }
    m_projectListId = 0;
    // Nothing of this load passes any more: the nodes handed to it that it has not answered end
    // with it (the one its failed message names first), or their rows would wait for good.
    endHandedOverProjects(taken ? text : QString(), taken ? iParam0 : kFailed, iParam1, llParam);
    emit signalLoadProjectStop(taken && isSuccess(iParam0, iParam1));
    startAlertTask();
}

void ZorvaDeviceManager::endHandedOverProjects(const QString& nodeId, int code, int textId,
                                               long long value) {
    if (m_handedOverProjects.remove(nodeId)) {
        emit signalSetSpecialProject(nodeId, code, textId, value);
    }
    // Any left were handed to this load or to one it replaced: none of them is answered now.
    const QSet<QString> left = std::exchange(m_handedOverProjects, {});
    for (const QString& projectId : left) {
        emit signalSetSpecialProject(projectId, isGood(code) ? kFailed : code, textId, value);
    }
}

void ZorvaDeviceManager::slotLoadRegionList(int iID, int iParam0, int iParam1, long long llParam) {
    if (m_regionListId == 0 || static_cast<uint32_t>(iID) != m_regionListId) {
        return;
    }
    QString text;
    const bool taken = takeMessage(m_regionListId, &text);
    if (taken && isGood(iParam0) && !isFinal(iParam1)) {
        m_handedOverRegions.remove(text);
        emit signalLoadRegion(text, iParam0, iParam1, llParam);
        return;
    }
    if (taken && !isGood(iParam0)) {
        endHandedOverRegion(text, iParam0, iParam1, llParam);
    }
    // A failed node ends the load for the screens, while its later node messages still pass:
    // the final message of the same load then ends nothing a second time.
    if (m_regionListEnded == m_regionListId) {
        return;
    }
    m_regionListEnded = m_regionListId;
    const bool success = taken && isSuccess(iParam0, iParam1);
    requestCloudStorageInfo(success);
    endRegionLoad(success);
}

void ZorvaDeviceManager::endHandedOverRegion(const QString& nodeId, int code, int textId,
                                             long long value) {
    const auto handed = m_handedOverRegions.find(nodeId);
    if (handed == m_handedOverRegions.end() || handed.value() != m_regionListId) {
        return;
    }
    m_handedOverRegions.erase(handed);
    emit signalSetSpecialRegion(nodeId, code, textId, value);
}

void ZorvaDeviceManager::slotLoadRegionListForTourGroup(int iID, int iParam0, int iParam1,
                                                        long long llParam) {
    if (m_tourGroupRegionId == 0 || static_cast<uint32_t>(iID) != m_tourGroupRegionId) {
        return;
    }
    QString text;
    const bool taken = takeMessage(m_tourGroupRegionId, &text);
    if (taken && isGood(iParam0) && !isFinal(iParam1)) {
        emit signalLoadRegionForTourGroup(text, iParam0, iParam1, llParam);
        return;
    }
    if (m_tourGroupRegionEnded == m_tourGroupRegionId) {
        return;
    }
    m_tourGroupRegionEnded = m_tourGroupRegionId;
    emit signalLoadDeviceForTourGroupStop(taken && isSuccess(iParam0, iParam1));
}

void ZorvaDeviceManager::slotSetUserSpecifiedProjectlist(int iID, int iParam0, int iParam1,
                                                         long long llParam) {
    const auto pending = m_projectChildrenLoads.find(static_cast<uint32_t>(iID));
    if (pending == m_projectChildrenLoads.end()) {
        return;
    }
    QString text;
    const bool taken = takeMessage(pending.key(), &text);
    if (taken && isGood(iParam0)) {
        if (isFinal(iParam1)) {
            m_projectChildrenLoads.erase(pending);
        }
        emit signalSetSpecialProject(text, iParam0, iParam1, llParam);
        return;
    }
    // The failure ends the load; its row hears of it under the project's own id, whatever text
    // the failed message carries.
    const QString projectId = pending.value();
    m_projectChildrenLoads.erase(pending);
    emit signalSetSpecialProject(projectId, taken ? iParam0 : kFailed, iParam1, llParam);
}

void ZorvaDeviceManager::slotSetUserSpecifiedRegionList(int iID, int iParam0, int iParam1,
                                                        long long llParam) {
    const auto pending = m_nodeLoads.find(static_cast<uint32_t>(iID));
    if (pending == m_nodeLoads.end()) {
        return;
    }
    QString text;
    if (!takeMessage(pending.key(), &text)) {
        return;
    }
    // Only the first message of a node load is passed on; a failure is passed on too, under the
    // node's own id, and ends the load, so that the node's row stops waiting for it.
    const QString nodeId = pending.value();
    m_nodeLoads.erase(pending);
    emit signalSetSpecialRegion(isGood(iParam0) ? text : nodeId, iParam0, iParam1, llParam);
}

void ZorvaDeviceManager::slotSyncDeviceInfo(int iID, int iParam0, int iParam1, long long llParam) {
    (void)llParam;
    if (m_syncId == 0 || static_cast<uint32_t>(iID) != m_syncId) {
        return;
    }
    QString text;
    if (!takeMessage(m_syncId, &text) || iParam0 < 0) {
        // A failed sync ends the loading state that signalLoadDeviceStart began.
        m_syncRunning = false;
        endRegionLoad(false);
        return;
    }
    if (iParam1 != kSyncComplete) {
        return;
    }
    m_syncRunning = false;
    bind(SLOT(slotLoadRegionList(int, int, int, long long)));
    const int code =
        ZorvaAppLoadRegionsOfCurrentProject(context(), &m_regionListId, m_lastRegionLoadId, 1);
    m_lastRegionLoadId = m_regionListId;
    if (code < 0) {
        m_regionListEnded = m_regionListId;
        endRegionLoad(false);
        return;
    }
    m_fullLoadId = m_regionListId;
}

void ZorvaDeviceManager::slotReqGetEnterpriseList(int iID, int iParam0, int iParam1,
                                                  long long llParam) {
    if (m_enterpriseListId == 0 || static_cast<uint32_t>(iID) != m_enterpriseListId) {
        return;
    }
    m_enterpriseListId = 0;
    emit signalGetEnterpriseList(iID, iParam0, iParam1, llParam);
}

void ZorvaDeviceManager::slotScannedDeviceList(int iID, int iParam0, int iParam1,
                                               long long llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    if (m_scanId == 0 || static_cast<uint32_t>(iID) != m_scanId) {
        return;
    }
    m_scanId = 0;
    refreshScannedDevices();
    emit signalLoadScannedStop();
}

void ZorvaDeviceManager::slotGetProjectServiceStatus(int iID, int iParam0, int iParam1,
                                                     long long llParam) {
    if (m_serviceStatusId == 0 || static_cast<uint32_t>(iID) != m_serviceStatusId) {
        return;
    }
    m_serviceStatusId = 0;
    if (iParam0 >= 0) {
        emit signalGetProjectServiceStatus(
            iParam1, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(llParam))));
    }
}

void ZorvaDeviceManager::slotGetCloudStorageInfo(int iID, int iParam0, int iParam1,
                                                 long long llParam) {
    (void)iParam1;
    if (m_cloudStorageId == 0 || static_cast<uint32_t>(iID) != m_cloudStorageId) {
        return;
    }
    m_cloudStorageId = 0;
    emit signalGetCloudStorageInfo(
        iParam0, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(llParam))));
}

void ZorvaDeviceManager::refreshScannedDevices() {
    m_scannedDevices.clear();
    std::unique_ptr<DiscoverResult[]> buffer(new (std::nothrow)
                                                 DiscoverResult[kScanBufferRecords]());
    if (!buffer) {
        return;
    }
    int count = ZorvaAppGetDiscoveredDevices(context(), buffer.get());
    if (count > kMaxScannedDevices) {
        count = kMaxScannedDevices;
    }
    for (int i = 0; i < count; ++i) {
        m_scannedDevices.append(buffer[i]);
    }
}
