/*
 * Keeps service records as values under one key per service, so creating, configuring and starting
 * a service are reads and writes of the key store. Creating, reconfiguring and starting all look
 * the record up through openService first, and its result decides whether they go on. Nothing is
 * cached here, so each call sees what the store holds at that moment.
 */
#include "platform/servicemanager.h"

#include "platform/keystore.h"

namespace platform {

std::string serviceKey(const std::string& name) {
    return "Services\\" + name;
}

// The && chain stops at the first value that can't be stored. "Running" is left out on purpose of
// this set, so reconfiguring a running service keeps it marked as running.
int KeyStoreServiceManager::writeConfig(const ServiceConfig& config) {
    const std::string key = serviceKey(config.name);
    const bool ok = store_->setString(key, "DisplayName", config.displayName) == kKeyStoreOk &&
                    store_->setDword(key, "Type", config.type) == kKeyStoreOk &&
                    store_->setDword(key, "Start", config.startType) == kKeyStoreOk &&
                    store_->setDword(key, "ErrorControl", config.errorControl) == kKeyStoreOk &&
                    store_->setString(key, "ImagePath", config.imagePath) == kKeyStoreOk;
    return ok ? kServiceOk : kServiceFailed;
}

int KeyStoreServiceManager::createService(const ServiceConfig& config) {
    if (store_ == nullptr || config.name.empty() || !isValidKeyPath(serviceKey(config.name))) {
        return kServiceFailed;
    }
    // Only a record that opens counts as existing; its configuration is left as it was.
    if (openService(config.name) == kServiceOk) {
        return kServiceExists;
    }
    if (store_->createKey(serviceKey(config.name)) != kKeyStoreOk ||
        writeConfig(config) != kServiceOk ||
        store_->setDword(serviceKey(config.name), "Running", 0) != kKeyStoreOk) {
        return kServiceFailed;
    }
    return kServiceOk;
}

int KeyStoreServiceManager::openService(const std::string& name) {
    if (store_ == nullptr || name.empty() || !isValidKeyPath(serviceKey(name))) {
        return kServiceFailed;
    }
    const int result = store_->openKey(serviceKey(name));
    if (result == kKeyStoreNotFound) {
        return kServiceNotFound;
    }
    return result == kKeyStoreOk ? kServiceOk : kServiceFailed;
}

// A missing service is reported as kServiceNotFound and isn't created.
int KeyStoreServiceManager::changeServiceConfig(const ServiceConfig& config) {
    const int opened = openService(config.name);
    return opened != kServiceOk ? opened : writeConfig(config);
}

int KeyStoreServiceManager::startService(const std::string& name) {
    const int opened = openService(name);
    if (opened != kServiceOk) {
        return opened;
    }
    uint32_t running = 0;
    // A "Running" value that can't be read counts as not running, and the write below then sets it
    // to 1.
    if (store_->queryDword(serviceKey(name), "Running", &running) == kKeyStoreOk && running != 0) {
        return kServiceAlreadyRunning;
    }
    return store_->setDword(serviceKey(name), "Running", 1) == kKeyStoreOk ? kServiceOk
                                                                           : kServiceFailed;
}

}  // namespace platform
