#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The installer's own resources, found by (type, id) as the install steps name them. Pictures
// and the licence page are Qt resources; the payload archive and its manifest are linked into
// the program by zorva_installer_payload (cmake/ZorvaInstallerPayload.cmake), and a program
// built without a payload simply has no such resource.

// A resource type: an integer type or a type name.
struct ResourceType {
    uint16_t id = 0;             // used when name is null
    const char* name = nullptr;  // a type name such as "SETUPFILES"
};

constexpr ResourceType kResourceTypeHtml{23, nullptr};  // RT_HTML
constexpr ResourceType kResourceTypeSetupFiles{0, "SETUPFILES"};

constexpr uint16_t kLicencePageResourceId = 135;
constexpr uint16_t kSetupArchiveResourceId = 136;

// The bytes of one resource; they live as long as the program.
struct ResourceData {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Where resources are read from (the module handle of the install steps).
class ResourceModule {
public:
    virtual ~ResourceModule() = default;
    // True and `out` filled when the module holds the resource.
    virtual bool find(const ResourceType& type, uint16_t id, ResourceData* out) const = 0;
};

// The running program's resources.
const ResourceModule* ProgramResources();

// The manifest of the linked payload archive ("<md5> <size> <item path>" lines); false when the
// program carries none.
bool GetPayloadManifest(std::string* out);
