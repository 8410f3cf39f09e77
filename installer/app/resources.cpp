#include "installer/app/resources.h"

#include <QByteArray>
#include <QResource>
#include <QString>

#include <cstring>
#include <map>
#include <mutex>

// Laid down by zorva_installer_payload; null in a program without a payload.
extern "C" {
extern const uint8_t zorva_payload_archive_begin[] __attribute__((weak));
extern const uint8_t zorva_payload_archive_end[] __attribute__((weak));
extern const uint8_t zorva_payload_manifest_begin[] __attribute__((weak));
extern const uint8_t zorva_payload_manifest_end[] __attribute__((weak));
}

// The installer library is static: its resource file registers only when asked to.
static void registerInstallerResources() {
    Q_INIT_RESOURCE(installer_app);
}

namespace {

bool sameType(const ResourceType& a, const ResourceType& b) {
    if (a.name != nullptr || b.name != nullptr) {
        return a.name != nullptr && b.name != nullptr && std::strcmp(a.name, b.name) == 0;
    }
    return a.id == b.id;
}

// Where each resource of the program lives: a Qt resource path, or the linked payload.
struct ResourceRow {
    ResourceType type;
    uint16_t id;
    const char* qtPath;  // null for the linked payload archive
};

constexpr ResourceRow kResources[] = {
    {kResourceTypeHtml, kLicencePageResourceId, ":/Install/Quendra_Zorva_EULA.html"},
    {kResourceTypeSetupFiles, kSetupArchiveResourceId, nullptr},
};

bool linkedPart(const uint8_t* begin, const uint8_t* end, ResourceData* out) {
    if (begin == nullptr || end == nullptr || end < begin) {
        return false;
    }
    out->data = begin;
    out->size = static_cast<size_t>(end - begin);
    return true;
}

// A Qt resource's bytes, uncompressed once and kept for the life of the program, as a module's
// resources are.
bool qtResource(const char* path, ResourceData* out) {
    static std::once_flag registered;
    std::call_once(registered, registerInstallerResources);
    static std::mutex mutex;
    static std::map<std::string, QByteArray> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        QResource resource(QString::fromUtf8(path));
        if (!resource.isValid()) {
            return false;
        }
        it = loaded.emplace(path, resource.uncompressedData()).first;
    }
    out->data = reinterpret_cast<const uint8_t*>(it->second.constData());
    out->size = static_cast<size_t>(it->second.size());
    return true;
}

class ProgramModule : public ResourceModule {
public:
    bool find(const ResourceType& type, uint16_t id, ResourceData* out) const override {
        if (out == nullptr) {
            return false;
        }
        for (const ResourceRow& row : kResources) {
            if (row.id != id || !sameType(row.type, type)) {
                continue;
            }
            if (row.qtPath != nullptr) {
                return qtResource(row.qtPath, out);
            }
            return linkedPart(zorva_payload_archive_begin, zorva_payload_archive_end, out);
        }
        return false;
    }
};

}  // namespace

const ResourceModule* ProgramResources() {
    static const ProgramModule module;
    return &module;
}

bool GetPayloadManifest(std::string* out) {
    ResourceData part;
    if (out == nullptr ||
        !linkedPart(zorva_payload_manifest_begin, zorva_payload_manifest_end, &part)) {
        return false;
    }
    out->assign(reinterpret_cast<const char*>(part.data), part.size);
    return true;
}
