#include "ui/devicetree/zorvadevicemanager.h"

ZorvaDeviceManager::ZorvaDeviceManager(QObject* parent) : QObject(parent) {}

int ZorvaDeviceManager::reqGetEnterpriseList() {
    return 0;
}

int ZorvaDeviceManager::loadProjectList() {
    return 0;
}

int ZorvaDeviceManager::loadRegionList(const QString& projectId) {
    if (projectId.isEmpty()) {
        emit signalLoadDeviceStop(false);
    }
    return 0;
}
