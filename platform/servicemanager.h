#pragma once

#include <cstdint>
#include <string>

namespace platform {

class KeyStore;

// The service records of the installer in place of the system's service manager: the
// packet-capture library needs no driver on this system, so a service is only a record (its
// configuration and a running flag) under "Services\<name>" of a key store.

// Results; the failures the callers tell apart carry the system's error numbers.
constexpr int kServiceOk = 0;
constexpr int kServiceFailed = -1;
constexpr int kServiceExists = -1073;          // ERROR_SERVICE_EXISTS
constexpr int kServiceAlreadyRunning = -1056;  // ERROR_SERVICE_ALREADY_RUNNING
constexpr int kServiceNotFound = -1060;        // ERROR_SERVICE_DOES_NOT_EXIST

struct ServiceConfig {
    std::string name;
    std::string displayName;
    uint32_t type = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string imagePath;
};

// The operations of the service manager that the installer calls; tests stand in their own.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // A new service, not running; kServiceExists when one of the name is recorded.
    virtual int createService(const ServiceConfig& config) = 0;
    // kServiceOk when the service is recorded, else kServiceNotFound.
    virtual int openService(const std::string& name) = 0;
    // Sets every field of an existing service.
    virtual int changeServiceConfig(const ServiceConfig& config) = 0;
    // Marks it running; kServiceAlreadyRunning when it runs.
    virtual int startService(const std::string& name) = 0;
};

// The key under which a service's record lies.
std::string serviceKey(const std::string& name);

// Service records in a key store (open for the manager's lifetime): the values "DisplayName",
// "Type", "Start", "ErrorControl", "ImagePath" and "Running" of serviceKey(name).
class KeyStoreServiceManager : public ServiceManager {
public:
    explicit KeyStoreServiceManager(KeyStore* store) : store_(store) {}
    int createService(const ServiceConfig& config) override;
    int openService(const std::string& name) override;
    int changeServiceConfig(const ServiceConfig& config) override;
    int startService(const std::string& name) override;

private:
    int writeConfig(const ServiceConfig& config);
    KeyStore* store_;
};

}  // namespace platform
