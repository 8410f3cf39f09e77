#pragma once

#include <QObject>
#include <QString>

// The device manager that the application object holds: it asks the core for the enterprise,
// project and region lists and reports each result and each end of a load as a signal.
class ZorvaDeviceManager : public QObject {
    Q_OBJECT

public:
    explicit ZorvaDeviceManager(QObject* parent = nullptr);

    // Answers with signalGetEnterpriseList.
    int reqGetEnterpriseList();
    // signalLoadProject per result, then signalLoadProjectStop.
    int loadProjectList();
    // signalCurProjectChanged, then signalLoadDeviceStop; an empty id ends at once with
    // signalLoadDeviceStop(false).
    int loadRegionList(const QString& projectId);

signals:
    void signalGetEnterpriseList(int iID, int iParam0, int iParam1, long long llParam);
    void signalLoadProject(const QString& strText, int iCode, int iFlags, long long llParam);
    void signalLoadProjectStop(bool bSuccess);
    void signalCurProjectChanged(const QString& strID);
    void signalLoadDeviceStop(bool bSuccess);
};
