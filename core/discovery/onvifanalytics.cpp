/*
 * Moves the cell-motion and tamper settings of an ONVIF device between its SOAP analytics
 * configuration and a flat onvif_analytics record. Reading fetches the profiles, takes the
 * analytics configuration of the first one, and sorts its modules and rules by type into four
 * entries that hold text items, heap copies of XML elements and the values parsed from them.
 * Writing goes the other way: one entry is rebuilt as a configuration and sent under the record's
 * token. The parse functions release an entry's old pointers before filling it, so a record must
 * start zeroed; onvif_free_analytics releases it at the end.
 */
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/discovery/onvifcall.h"
#include "core/discovery/onvifoperations.h"

using onvif_detail::begin;
using onvif_detail::copyText;
using onvif_detail::exchange;
using onvif_detail::heapCopy;
using onvif_detail::present;
using onvif_detail::SoapCall;

namespace {

// Types are compared as whole strings, prefix included, so "hikxsd:TamperEngine" has to be listed
// beside "tt:TamperEngine" to be recognised.
constexpr char kCellMotionEngine[] = "tt:CellMotionEngine";
constexpr const char* kTamperEngines[] = {"tt:TamperEngine", "hikxsd:TamperEngine"};
constexpr char kCellMotionDetector[] = "tt:CellMotionDetector";
constexpr const char* kTamperDetectors[] = {"tt:TamperDetector", "hikxsd:TamperDetector"};

// Mode 1 works with plain text items alone, apart from the motion rule's cell list; 2 and 3 take
// the same branches here and add the XML elements or the delay and count items.
bool validMode(int mode) {
    return mode >= 1 && mode <= 3;
}

// `count` must not exceed the length of `names`; the array arrives as a bare pointer and carries
// no size.
bool isOneOf(const std::string& type, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (type == names[i]) {
            return true;
        }
    }
    return false;
}

// The first match wins. With `prefix` the name need only start with the text, since rfind at
// position 0 tests nothing further along: "Enabled" also finds "EnabledX". The result points into
// `config` and is null when there are no parameters or no match.
const tt__SimpleItem* simpleItem(const tt__Config* config, const char* name, bool prefix) {
    if (config->Parameters == nullptr) {
        return nullptr;
    }
    for (const tt__SimpleItem* item : config->Parameters->SimpleItem) {
        if (item != nullptr && (prefix ? item->Name.rfind(name, 0) == 0 : item->Name == name)) {
            return item;
        }
    }
    return nullptr;
}

// Gives the element's literal XML, still owned by `config`. Null can mean a missing item or an
// item without content; readElement treats both alike.
const char* elementItem(const tt__Config* config, const char* name) {
    if (config->Parameters == nullptr) {
        return nullptr;
    }
    for (const tt__ElementItem* item : config->Parameters->ElementItem) {
        if (item != nullptr && item->Name == name) {
            return item->__any;
        }
    }
    return nullptr;
}

// The name is stored as the device spelled it, not as it was searched for, so an item found by
// prefix goes back under its full name. `out` is left as it was when nothing matches.
bool readItem(const tt__Config* config, const char* name, bool prefix, onvif_item* out) {
    const tt__SimpleItem* item = simpleItem(config, name, prefix);
    if (item == nullptr) {
        return false;
    }
    copyText(out->name, sizeof(out->name), item->Name);
    copyText(out->value, sizeof(out->value), item->Value);
    return true;
}

// Name and type are kept because ConfigBuilder needs both to send the entry back.
void readHeader(const tt__Config* config, onvif_analytics_entry* entry) {
    copyText(entry->name, sizeof(entry->name), config->Name);
    copyText(entry->type, sizeof(entry->type), config->Type);
}

// Nulling each pointer after the free makes a second call harmless, which the parse functions and
// onvif_free_analytics rely on. The texts, the items and the `read` flag stay as they are. An
// entry with uninitialised pointers must not be passed in.
void freeEntry(onvif_analytics_entry* entry) {
    std::free(entry->layout_xml);
    std::free(entry->transformation_xml);
    std::free(entry->field_xml);
    std::free(entry->field.points);
    std::free(entry->active_cells);
    entry->layout_xml = nullptr;
    entry->transformation_xml = nullptr;
    entry->field_xml = nullptr;
    entry->field = {nullptr, 0};
    entry->active_cells = nullptr;
}

// The element item as heap text and read with `parse`; false (nothing kept) when it is missing
// or does not read.
template <typename T>
bool readElement(const tt__Config* config, const char* name, char** xml, T* value,
                 int (*parse)(const char*, T*)) {
    // Parsing comes before copying, so text that does not parse leaves `*xml` untouched.
    const char* text = elementItem(config, name);
    if (text == nullptr || parse(text, value) != 0) {
        return false;
    }
    *xml = heapCopy(text, "calloc");
    return *xml != nullptr;
}

// `read` is set when both required parts are there: Sensitivity with an item starting "Enabled" in
// mode 1, Sensitivity with a parsed Layout otherwise. After a failure the parts found stay in the
// entry until the next freeEntry.
void readMotionModule(const tt__Config* config, int mode, onvif_analytics_entry* entry) {
    readHeader(config, entry);
    const bool sensitivity = readItem(config, "Sensitivity", false, &entry->sensitivity);
    if (mode == 1) {
        entry->read = sensitivity && readItem(config, "Enabled", true, &entry->enabled);
        return;
    }
    const bool layout = readElement(config, "Layout", &entry->layout_xml, &entry->layout,
                                    onvif_parse_cell_layout);
    entry->read = sensitivity && layout;
}

// Mode 1 needs the same two items as the motion module. In the other modes the transformation and
// the field decide: the entry counts as read once both parse, whether or not Sensitivity was
// found.
void readTamperModule(const tt__Config* config, int mode, onvif_analytics_entry* entry) {
    readHeader(config, entry);
    const bool sensitivity = readItem(config, "Sensitivity", false, &entry->sensitivity);
    if (mode == 1) {
        entry->read = sensitivity && readItem(config, "Enabled", true, &entry->enabled);
        return;
    }
    bool transformation = readElement(config, "Transformation", &entry->transformation_xml,
                                      &entry->transformation, onvif_parse_transformation);
    // The element is accepted under either name; the second is tried when the first is missing or
    // does not parse.
    if (!transformation) {
        transformation = readElement(config, "Transform", &entry->transformation_xml,
                                     &entry->transformation, onvif_parse_transformation);
    }
    const bool field =
        readElement(config, "Field", &entry->field_xml, &entry->field, onvif_parse_polygon);
    if (transformation && field) {
        entry->read = 1;
        return;
    }
    // One of the two may have been read; its XML and points are dropped so that the unread entry
    // holds no heap data.
    freeEntry(entry);
}

// Callback for onvif_parse_xml; `output` is the address of the caller's pointer. With no object
// passed in, gSOAP allocates the result in the context, so it must be used before the context is
// released.
int readLayout(struct soap* soap, void* output) {
    auto** layout = static_cast<tt__CellLayout**>(output);
    *layout = soap_in_tt__CellLayout(soap, nullptr, nullptr, nullptr);
    return *layout != nullptr ? SOAP_OK : soap->error;
}

int readPolygon(struct soap* soap, void* output) {
    auto** polygon = static_cast<tt__Polygon**>(output);
    *polygon = soap_in_tt__Polygon(soap, nullptr, nullptr, nullptr);
    return *polygon != nullptr ? SOAP_OK : soap->error;
}

int readTransformation(struct soap* soap, void* output) {
    auto** transformation = static_cast<tt__Transformation**>(output);
    *transformation = soap_in_tt__Transformation(soap, nullptr, nullptr, nullptr);
    return *transformation != nullptr ? SOAP_OK : soap->error;
}

// A missing vector or coordinate reads as 0: x="0.5" without y gives {0.5, 0}.
onvif_vector vectorOf(const tt__Vector* v) {
    return {v != nullptr && v->x != nullptr ? *v->x : 0.0f,
            v != nullptr && v->y != nullptr ? *v->y : 0.0f};
}

// Absent parts become zero vectors, so a missing Scale reads as {0, 0}, not as a neutral 1.
onvif_transformation transformationOf(const tt__Transformation* t) {
    return {vectorOf(t != nullptr ? t->Translate : nullptr),
            vectorOf(t != nullptr ? t->Scale : nullptr)};
}

// One configuration sent back, built from a record entry; it owns every object it points to
// until the call has been made.
struct ConfigBuilder {
    // Held by pointer so that the objects keep their addresses when the vector grows; `list`
    // refers to them by raw pointer.
    std::vector<std::unique_ptr<tt__SimpleItem>> simple;
    std::vector<std::unique_ptr<tt__ElementItem>> elements;
    std::list<std::string> texts;  // stable addresses for the literal element texts
    tt__ItemList list;
    tt__Config config;

    // `config` points at this object's own `list`, so a builder must stay where it was
    // constructed: a moved one would still refer to the old list.
    explicit ConfigBuilder(const onvif_analytics_entry& entry) {
        config.Name = entry.name;
        config.Type = entry.type;
        config.Parameters = &list;
    }
    void item(const onvif_item& item) {
        simple.push_back(std::make_unique<tt__SimpleItem>());
        simple.back()->Name = item.name;
        simple.back()->Value = item.value;
        list.SimpleItem.push_back(simple.back().get());
    }
    // The XML is copied because `__any` takes a writable pointer. A null text becomes an empty
    // string, whose first character is the terminator and can still be pointed at.
    void element(const char* name, const char* xml) {
        texts.emplace_back(xml != nullptr ? xml : "");
        elements.push_back(std::make_unique<tt__ElementItem>());
        elements.back()->Name = name;
        elements.back()->__any = &texts.back()[0];
        list.ElementItem.push_back(elements.back().get());
    }
};

}  // namespace

int onvif_parse_cell_layout(const char* xml, onvif_cell_layout* out) {
    tt__CellLayout* layout = nullptr;
    struct soap* soap = out != nullptr ? onvif_parse_xml(xml, readLayout, &layout) : nullptr;
    if (soap == nullptr) {
        return 1;
    }
    // The layout belongs to the context, so its values are taken before the release below.
    out->columns = layout->Columns;
    out->rows = layout->Rows;
    out->transformation = transformationOf(layout->Transformation);
    onvif_soap_release(soap);
    return 0;
}

// Returns 1 for unreadable XML, a polygon without points or a failed allocation, and 0 otherwise.
// On success `out->points` is a new heap array for the caller to free; an earlier array is
// overwritten, not freed, so it must be released first.
int onvif_parse_polygon(const char* xml, onvif_polygon* out) {
    tt__Polygon* polygon = nullptr;
    struct soap* soap = out != nullptr ? onvif_parse_xml(xml, readPolygon, &polygon) : nullptr;
    if (soap == nullptr) {
        return 1;
    }
    int rc = 1;
    if (!polygon->Point.empty()) {
        const size_t count = polygon->Point.size();
        out->points = static_cast<onvif_vector*>(std::calloc(count, sizeof(onvif_vector)));
        if (out->points == nullptr) {
            std::perror("calloc");
        } else {
            // The count doubles as the write index: three points fill slots 0 to 2 and leave it at
            // 3. A null point still takes its slot, as {0, 0}.
            out->count = 0;
            for (const tt__Vector* point : polygon->Point) {
                out->points[out->count++] = vectorOf(point);
            }
            rc = 0;
        }
    }
    onvif_soap_release(soap);
    return rc;
}

// Succeeds even when Translate or Scale is absent, with zeros in their place; 1 means that `out`
// was null or the XML did not parse.
int onvif_parse_transformation(const char* xml, onvif_transformation* out) {
    tt__Transformation* transformation = nullptr;
    struct soap* soap =
        out != nullptr ? onvif_parse_xml(xml, readTransformation, &transformation) : nullptr;
    if (soap == nullptr) {
        return 1;
    }
    *out = transformationOf(transformation);
    onvif_soap_release(soap);
    return 0;
}

// ONVIF_OK says that the arguments were valid, not that anything was found; the `read` flag of
// each entry tells that. `out` must be zeroed or hold an earlier result, because its pointers are
// freed.
int onvif_parse_engine_config(const tt__AnalyticsEngineConfiguration* config,
                              onvif_analytics* out, int mode) {
    if (config == nullptr || out == nullptr || !validMode(mode)) {
        return ONVIF_ERR_ARGUMENT;
    }
    for (const tt__Config* module : config->AnalyticsModule) {
        if (module == nullptr) {
            continue;
        }
        // The first module that reads completely wins. If, in mode 2, one motion module lacks its
        // Layout and a second has it, the first leaves `read` at 0, its leftovers are freed and
        // the second fills the entry.
        if (module->Type == kCellMotionEngine && !out->motion_module.read) {
            freeEntry(&out->motion_module);
            readMotionModule(module, mode, &out->motion_module);
        } else if (isOneOf(module->Type, kTamperEngines, 2) && !out->tamper_module.read) {
            freeEntry(&out->tamper_module);
            readTamperModule(module, mode, &out->tamper_module);
        }
    }
    return ONVIF_OK;
}

// Follows the same first-complete-wins scheme as the modules. The motion rule needs ActiveCells in
// every mode and three more items outside mode 1; the tamper rule is not looked at in mode 1.
int onvif_parse_rule_config(const tt__RuleEngineConfiguration* config, onvif_analytics* out,
                            int mode) {
    if (config == nullptr || out == nullptr || !validMode(mode)) {
        return ONVIF_ERR_ARGUMENT;
    }
    for (const tt__Config* rule : config->Rule) {
        if (rule == nullptr) {
            continue;
        }
        if (rule->Type == kCellMotionDetector && !out->motion_rule.read) {
            onvif_analytics_entry* entry = &out->motion_rule;
            freeEntry(entry);
            readHeader(rule, entry);
            const tt__SimpleItem* cells = simpleItem(rule, "ActiveCells", false);
            // `read` is still 0 here, so a later rule of the same type can fill the entry.
            if (cells == nullptr) {
                continue;
            }
            entry->active_cells = heapCopy(cells->Value, "calloc");
            if (entry->active_cells == nullptr) {
                continue;
            }
            if (mode == 1) {
                entry->read = 1;
                continue;
            }
            // The single & evaluates all three calls, so each item present is stored; && would
            // stop at the first one missing.
            const bool all = readItem(rule, "AlarmOffDelay", false, &entry->alarm_off_delay) &
                             readItem(rule, "AlarmOnDelay", false, &entry->alarm_on_delay) &
                             readItem(rule, "MinCount", false, &entry->min_count);
            if (all) {
                entry->read = 1;
            } else {
                // Releases the cell list already copied, since an incomplete rule does not count
                // as read.
                freeEntry(entry);
            }
        } else if (mode != 1 && isOneOf(rule->Type, kTamperDetectors, 2) &&
                   !out->tamper_rule.read) {
            onvif_analytics_entry* entry = &out->tamper_rule;
            freeEntry(entry);
            readHeader(rule, entry);
            entry->read = readElement(rule, "Field", &entry->field_xml, &entry->field,
                                      onvif_parse_polygon);
        }
    }
    return ONVIF_OK;
}

// Empties the entries but does not free the record itself. The mode is not needed, because
// pointers that a mode left unused are null in a zeroed record. Calling it twice is harmless.
void onvif_free_analytics(onvif_analytics* record, int /*mode*/) {
    if (record == nullptr) {
        return;
    }
    for (onvif_analytics_entry* entry : {&record->motion_module, &record->tamper_module,
                                         &record->motion_rule, &record->tamper_rule}) {
        freeEntry(entry);
        entry->read = 0;
    }
}

int onvif_get_analytics_config(const char* address, const char* user, const char* password,
                               int mode, onvif_analytics* out) {
    if (!present(address, user, password) || out == nullptr || !validMode(mode)) {
        return ONVIF_ERR_ARGUMENT;
    }
    // Overwrites the record without freeing what it held, so a reused record must go through
    // onvif_free_analytics first. From here on an early return leaves it zeroed, which is valid to
    // free.
    std::memset(out, 0, sizeof(*out));
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _trt__GetProfiles request;
    _trt__GetProfilesResponse answer;
    if (int rc = exchange(call, soap_call___trt__GetProfiles, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    // Later profiles are not searched, even when the first has no analytics configuration.
    const tt__Profile* first = answer.Profiles.empty() ? nullptr : answer.Profiles.front();
    const tt__VideoAnalyticsConfiguration* analytics =
        first != nullptr ? first->VideoAnalyticsConfiguration : nullptr;
    if (analytics == nullptr || analytics->AnalyticsEngineConfiguration == nullptr ||
        analytics->RuleEngineConfiguration == nullptr) {
        return ONVIF_ERR_NO_DATA;
    }
    // The token is what the modify functions use to address this configuration. Everything kept is
    // copied, as the answer ends with this function.
    copyText(out->name, sizeof(out->name), analytics->Name);
    copyText(out->token, sizeof(out->token), analytics->token);
    // The results can be ignored: both configurations, the record and the mode have been checked
    // above, and those are the only errors these calls report.
    onvif_parse_engine_config(analytics->AnalyticsEngineConfiguration, out, mode);
    onvif_parse_rule_config(analytics->RuleEngineConfiguration, out, mode);
    return ONVIF_OK;
}

// `which` selects the motion (0) or tamper (1) module. The mode should be the one the record was
// read with: a record from mode 1 has no layout XML, so mode 2 would send an empty Layout. The
// entry's `read` flag is not consulted; that check is the caller's.
int onvif_modify_analytics_modules(const char* address, const char* user, const char* password,
                                   const onvif_analytics* record, int mode, int which) {
    if (!present(address, user, password) || record == nullptr || !validMode(mode) ||
        (which != 0 && which != 1)) {
        return ONVIF_ERR_ARGUMENT;
    }
    const onvif_analytics_entry& entry = which == 0 ? record->motion_module : record->tamper_module;
    ConfigBuilder builder(entry);
    if (mode == 1) {
        builder.item(entry.enabled);
        builder.item(entry.sensitivity);
    } else if (which == 0) {
        builder.item(entry.sensitivity);
        // The stored XML goes out, not the parsed `layout`, so a change made to the parsed values
        // alone does not reach the device. The same holds for the transformation and the field.
        builder.element("Layout", entry.layout_xml);
    } else {
        builder.item(entry.sensitivity);
        builder.element("Transformation", entry.transformation_xml);
        builder.element("Field", entry.field_xml);
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tan__ModifyAnalyticsModules request;
    request.ConfigurationToken = record->token;
    // The request borrows the builder's configuration, so the builder must live until the exchange
    // is over.
    request.AnalyticsModule.push_back(&builder.config);
    _tan__ModifyAnalyticsModulesResponse answer;
    if (int rc = exchange(call, soap_call___tan__ModifyAnalyticsModules, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}

// `which` selects the motion (0) or tamper (1) rule. The tamper rule is refused in mode 1, because
// onvif_parse_rule_config does not fill it in that mode.
int onvif_modify_rules(const char* address, const char* user, const char* password,
                       const onvif_analytics* record, int mode, int which) {
    if (!present(address, user, password) || record == nullptr || !validMode(mode) ||
        (which != 0 && which != 1) || (which == 1 && mode == 1)) {
        return ONVIF_ERR_ARGUMENT;
    }
    const onvif_analytics_entry& entry = which == 0 ? record->motion_rule : record->tamper_rule;
    ConfigBuilder builder(entry);
    // Carries just the name; the zeroed value is a placeholder until the cell list is set below.
    const onvif_item cells = [&] {
        onvif_item item{};
        onvif_strlcpy(item.name, "ActiveCells", sizeof(item.name));
        return item;
    }();
    if (which == 0) {
        if (mode != 1) {
            builder.item(entry.alarm_off_delay);
            builder.item(entry.alarm_on_delay);
            builder.item(entry.min_count);
        }
        builder.item(cells);
        // The cell list has no fixed bound: it goes out from its heap copy.
        builder.list.SimpleItem.back()->Value = entry.active_cells != nullptr ? entry.active_cells : "";
    } else {
        // Sent from the XML text, so edits to the parsed points in `entry.field` have no effect
        // here.
        builder.element("Field", entry.field_xml);
    }
    SoapCall call;
    if (int rc = begin(call, user, password); rc != ONVIF_OK) {
        return rc;
    }
    _tan__ModifyRules request;
    request.ConfigurationToken = record->token;
    request.Rule.push_back(&builder.config);
    _tan__ModifyRulesResponse answer;
    if (int rc = exchange(call, soap_call___tan__ModifyRules, address, request, answer);
        rc != ONVIF_OK) {
        return rc;
    }
    return ONVIF_OK;
}
