/*
 * Wraps cJSON trees for reading and writing, and also builds JSON text directly without a tree.
 * The tree reader and tree writer each own a root, keep a cursor on the current container, and
 * stack the outer cursors so that leaving a level returns to the one before. Lookups and additions
 * work at the cursor, and their methods mostly return the object itself so that calls can be
 * chained. A failed read leaves the caller's output as it was, which lets callers preset defaults.
 * The text writer appends straight to a string and relies on its caller to pair the brackets.
 */
#include "util/store/kxjson.h"

#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/store/kxwjsonnumber.h"

namespace {

// strtoll with the C library's reading of a decimal number: leading blanks and a sign, digits
// up to the first other character, 0 when there are none; clamped on overflow.
int64_t decimalPrefix(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

// Saturates instead of wrapping: 3000000000 gives 2147483647.
int clampToInt(int64_t v) {
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Turns a buffer size in bytes into a count of 4-byte elements, dropping a partial one: 10 bytes
// give 2. Zero and negative sizes give 0, so no negative count reaches the array loops or cJSON.
int elementCount(int byteSize) {
    return byteSize < 4 ? 0 : byteSize / 4;
}

}  // namespace

// ---- KXJsonReader ----

KXJsonReader& KXJsonReader::Parse(const char* text) {
    // Releasing the earlier tree first invalidates every item pointer obtained from it, so `text`
    // must not point into that tree. If parsing yields no tree, the cursor is null and later reads
    // change nothing.
    Free();
    root_ = KXWJsonParse(text);
    cursor_ = root_;
    return *this;
}

// Uses plain cJSON parsing, which holds numbers as doubles, so integers beyond 2^53 can lose their
// low digits.
KXJsonReader& KXJsonReader::ParseWithoutIntegerTexts(const char* text) {
    Free();
    root_ = text != nullptr ? cJSON_Parse(text) : nullptr;
    cursor_ = root_;
    return *this;
}

// Only the root is owned; the cursor and the stacked pointers refer into its tree and must be
// dropped with it.
void KXJsonReader::Free() {
    cJSON_Delete(root_);
    root_ = nullptr;
    cursor_ = nullptr;
    outer_.clear();
}

// cJSON_GetObjectItem ignores letter case and returns the first match when names repeat.
cJSON* KXJsonReader::member(const char* name) const {
    if (cursor_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return cJSON_GetObjectItem(cursor_, name);
}

// Pushes the old cursor only when the member exists. Call Leave only after a non-null result;
// otherwise it would climb out of a level that was entered earlier.
cJSON* KXJsonReader::Enter(const char* name) {
    cJSON* item = member(name);
    if (item != nullptr) {
        outer_.push_back(cursor_);
        cursor_ = item;
    }
    return item;
}

// Objects are accepted too, counting members in order: index 1 in {"a":5,"b":6} enters b. cJSON
// walks a linked list to the index, so the cost grows with it.
cJSON* KXJsonReader::EnterElement(int index) {
    cJSON* item = nullptr;
    if (cursor_ != nullptr && index >= 0 && (cJSON_IsArray(cursor_) || cJSON_IsObject(cursor_))) {
        item = cJSON_GetArrayItem(cursor_, index);
    }
    if (item != nullptr) {
        outer_.push_back(cursor_);
        cursor_ = item;
    }
    return item;
}

// At the root the stack is empty and the cursor stays put.
KXJsonReader& KXJsonReader::Leave() {
    if (!outer_.empty()) {
        cursor_ = outer_.back();
        outer_.pop_back();
    }
    return *this;
}

// Reads cJSON's int copy of the number, which saturates outside the int range; GetIntTruncated
// keeps the low bits instead.
KXJsonReader& KXJsonReader::GetInt(const char* name, int* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr) {
        *out = item->valueint;
    }
    return *this;
}

KXJsonReader& KXJsonReader::GetInt64(const char* name, int64_t* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr && !KXWJsonGetInt64(item, out)) {
        // Not a number: its int value, as GetInt reads it.
        *out = item->valueint;
    }
    return *this;
}

// Keeps the low 32 bits of the 64-bit value: 4294967297 gives 1 and 3000000000 gives -1294967296.
// The unsigned casts do the cutting before the result is taken as signed.
KXJsonReader& KXJsonReader::GetIntTruncated(const char* name, int* out) {
    int64_t value = 0;
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr) {
        if (!KXWJsonGetInt64(item, &value)) {
            value = item->valueint;
        }
        *out = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    }
    return *this;
}

KXJsonReader& KXJsonReader::GetFloat(const char* name, float* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr) {
        *out = static_cast<float>(item->valuedouble);
    }
    return *this;
}

// Any present member other than the literal false reads as true, including 0 and null.
KXJsonReader& KXJsonReader::GetBool(const char* name, bool* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr) {
        *out = !cJSON_IsFalse(item);
    }
    return *this;
}

// `size` includes the terminator: with size 4, "hello" is stored as "hel". The cut counts bytes,
// not characters. A missing or non-string member leaves the buffer untouched, without even a
// terminator.
KXJsonReader& KXJsonReader::GetString(const char* name, char* buffer, int size) {
    const cJSON* item = member(name);
    if (item == nullptr || buffer == nullptr || size < 1 || !cJSON_IsString(item) ||
        item->valuestring == nullptr) {
        return *this;
    }
    size_t length = strnlen(item->valuestring, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, item->valuestring, length);
    buffer[length] = '\0';
    return *this;
}

// Accepts only string members. "12abc" gives 12, and a string without leading digits writes 0,
// whereas a missing member leaves the output alone.
KXJsonReader& KXJsonReader::GetIntFromString(const char* name, int* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr && cJSON_IsString(item) && item->valuestring != nullptr) {
        *out = clampToInt(decimalPrefix(item->valuestring));
    }
    return *this;
}

KXJsonReader& KXJsonReader::GetInt64FromString(const char* name, int64_t* out) {
    const cJSON* item = member(name);
    if (item != nullptr && out != nullptr && cJSON_IsString(item) && item->valuestring != nullptr) {
        *out = decimalPrefix(item->valuestring);
    }
    return *this;
}

// Reads the named member, or the cursor itself when the name is null or not found, so an array
// already entered can be read with a null name. `byteSize` is the buffer's size in bytes; elements
// that do not fit are ignored, and slots beyond the array's end keep their values.
KXJsonReader& KXJsonReader::GetIntArray(const char* name, int* buffer, int byteSize) {
    cJSON* item = member(name);
    const cJSON* array = item != nullptr ? item : cursor_;
    if (array == nullptr || buffer == nullptr) {
        return *this;
    }
    int count = elementCount(byteSize);
    int i = 0;
    for (const cJSON* e = array->child; e != nullptr && i < count; e = e->next) {
        buffer[i++] = e->valueint;
    }
    return *this;
}

KXJsonReader& KXJsonReader::GetFloatArray(const char* name, float* buffer, int byteSize) {
    cJSON* item = member(name);
    const cJSON* array = item != nullptr ? item : cursor_;
    if (array == nullptr || buffer == nullptr) {
        return *this;
    }
    int count = elementCount(byteSize);
    int i = 0;
    for (const cJSON* e = array->child; e != nullptr && i < count; e = e->next) {
        buffer[i++] = static_cast<float>(e->valuedouble);
    }
    return *this;
}

// Appends without clearing, so values already in the vector stay in front. The source is chosen as
// in GetIntArray.
KXJsonReader& KXJsonReader::GetIntVector(const char* name, std::vector<int>* out) {
    cJSON* item = member(name);
    const cJSON* array = item != nullptr ? item : cursor_;
    if (array == nullptr || out == nullptr) {
        return *this;
    }
    for (const cJSON* e = array->child; e != nullptr; e = e->next) {
        out->push_back(e->valueint);
    }
    return *this;
}

KXJsonReader& KXJsonReader::GetChildInts(std::vector<int>* out) {
    if (cursor_ == nullptr || out == nullptr) {
        return *this;
    }
    for (const cJSON* e = cursor_->child; e != nullptr; e = e->next) {
        out->push_back(e->valueint);
    }
    return *this;
}

// ---- KXJsonTextWriter ----

void KXJsonTextWriter::begin(const char* name) {
    // The last character written decides the comma: none after an opening bracket, one after
    // anything else. A brace inside a string cannot confuse this, because a finished string ends
    // in a quote. The output must therefore start empty or end in an open bracket. Array elements
    // and the root pass a null name.
    if (!out_->empty() && out_->back() != '{' && out_->back() != '[') {
        out_->push_back(',');
    }
    if (name != nullptr) {
        quoted(name, std::strlen(name));
        out_->push_back(':');
    }
}

// Copies unescaped runs in one piece and flushes the run before each escape. For a"b, the run a is
// written at index 1, then the escaped quote, and the closing append writes b. The length is
// explicit, so zero bytes inside the text are escaped rather than ending it.
void KXJsonTextWriter::quoted(const char* text, size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_->push_back('"');
    size_t plain = 0;  // start of the run of bytes copied as they stand
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that UTF-8 bytes from 128 up pass through; as negative chars they would
        // fall below 32 and be escaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c != '"' && c != '\\') {
            continue;
        }
        out_->append(text + plain, i - plain);
        plain = i + 1;
        out_->push_back('\\');
        switch (c) {
            case '"':
            case '\\':
                out_->push_back(static_cast<char>(c));
                break;
            case '\b':
                out_->push_back('b');
                break;
            case '\f':
                out_->push_back('f');
                break;
            case '\n':
                out_->push_back('n');
                break;
            case '\r':
                out_->push_back('r');
                break;
            case '\t':
                out_->push_back('t');
                break;
            default:
                out_->append("u00");
                out_->push_back(kHex[c >> 4]);
                out_->push_back(kHex[c & 15]);
        }
    }
    out_->append(text + plain, length - plain);
    out_->push_back('"');
}

KXJsonTextWriter& KXJsonTextWriter::BeginObject(const char* name) {
    begin(name);
    out_->push_back('{');
    return *this;
}

KXJsonTextWriter& KXJsonTextWriter::BeginArray(const char* name) {
    begin(name);
    out_->push_back('[');
    return *this;
}

// Nothing tracks which container is open; the caller must close each one with the matching call.
KXJsonTextWriter& KXJsonTextWriter::EndObject() {
    out_->push_back('}');
    return *this;
}

KXJsonTextWriter& KXJsonTextWriter::EndArray() {
    out_->push_back(']');
    return *this;
}

KXJsonTextWriter& KXJsonTextWriter::AddString(const char* name, const char* text, size_t length) {
    begin(name);
    quoted(text, length);
    return *this;
}

KXJsonTextWriter& KXJsonTextWriter::AddString(const char* name, const char* text) {
    return AddString(name, text, text != nullptr ? std::strlen(text) : 0);
}

KXJsonTextWriter& KXJsonTextWriter::AddInt(const char* name, int value) {
    begin(name);
    // The longest int, -2147483648, takes 11 characters. to_chars adds no terminator, so the end
    // pointer gives the length.
    char digits[12];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    out_->append(digits, end.ptr);
    return *this;
}

// ---- KXJsonWriter ----

KXJsonWriter& KXJsonWriter::Create(bool asArray) {
    // Discards any earlier tree. If cJSON cannot allocate the root, the cursor is null, later
    // additions are refused and ToString gives an empty string.
    Free();
    root_ = asArray ? cJSON_CreateArray() : cJSON_CreateObject();
    cursor_ = root_;
    return *this;
}

void KXJsonWriter::Free() {
    cJSON_Delete(root_);
    root_ = nullptr;
    cursor_ = nullptr;
    outer_.clear();
}

void KXJsonWriter::descend(cJSON* item) {
    outer_.push_back(cursor_);
    cursor_ = item;
}

// Extra calls at the root have no effect.
KXJsonWriter& KXJsonWriter::End() {
    if (!outer_.empty()) {
        cursor_ = outer_.back();
        outer_.pop_back();
    }
    return *this;
}

// Takes ownership of `item` in every case: the tree gets it on success, and it is deleted here on
// refusal, so callers must not free it or use it after false. Refused are a null name and a cursor
// that is not an object. A repeated name is appended, not replaced.
bool KXJsonWriter::addNamed(const char* name, cJSON* item) {
    if (item == nullptr) {
        return false;
    }
    if (name == nullptr || !cJSON_IsObject(cursor_) ||
        !cJSON_AddItemToObject(cursor_, name, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

// Same ownership rule as addNamed, but the cursor must be an array.
bool KXJsonWriter::addElement(cJSON* item) {
    if (item == nullptr) {
        return false;
    }
    if (!cJSON_IsArray(cursor_) || !cJSON_AddItemToArray(cursor_, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

// Moves the cursor only if the new object was attached; otherwise it stays, and further additions
// go to the container that was already open.
KXJsonWriter& KXJsonWriter::BeginObject(const char* name) {
    cJSON* item = cJSON_CreateObject();
    if (addNamed(name, item)) {
        descend(item);
    }
    return *this;
}

KXJsonWriter& KXJsonWriter::BeginArray(const char* name) {
    cJSON* item = cJSON_CreateArray();
    if (addNamed(name, item)) {
        descend(item);
    }
    return *this;
}

KXJsonWriter& KXJsonWriter::BeginObjectInArray() {
    cJSON* item = cJSON_CreateObject();
    if (addElement(item)) {
        descend(item);
    }
    return *this;
}

KXJsonWriter& KXJsonWriter::BeginArrayInArray() {
    cJSON* item = cJSON_CreateArray();
    if (addElement(item)) {
        descend(item);
    }
    return *this;
}

// Null text leaves the member out altogether instead of writing a JSON null.
KXJsonWriter& KXJsonWriter::AddString(const char* name, const char* text) {
    if (text != nullptr) {
        addNamed(name, cJSON_CreateString(text));
    }
    return *this;
}

KXJsonWriter& KXJsonWriter::AddInt(const char* name, int value) {
    addNamed(name, cJSON_CreateNumber(value));
    return *this;
}

// Values above 2147483647 keep their sign because the number goes to cJSON as a double, which
// holds every 32-bit integer exactly.
KXJsonWriter& KXJsonWriter::AddUInt(const char* name, unsigned int value) {
    addNamed(name, cJSON_CreateNumber(value));
    return *this;
}

// Widening to double exposes the float's rounding: 0.1f is written as roughly 0.100000001490116.
KXJsonWriter& KXJsonWriter::AddFloat(const char* name, float value) {
    addNamed(name, cJSON_CreateNumber(value));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddDouble(const char* name, double value) {
    addNamed(name, cJSON_CreateNumber(value));
    return *this;
}

// Avoids cJSON_CreateNumber, whose double cannot hold every integer beyond 2^53: 9007199254740993
// would become 9007199254740992.
KXJsonWriter& KXJsonWriter::AddInt64(const char* name, int64_t value) {
    addNamed(name, KXWJsonCreateInt64(value));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddIntAsString(const char* name, int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    addNamed(name, cJSON_CreateString(text));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddInt64AsString(const char* name, int64_t value) {
    // The longest value, -9223372036854775808, needs 20 characters plus the terminator.
    char text[24];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    addNamed(name, cJSON_CreateString(text));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddBool(const char* name, bool value) {
    addNamed(name, cJSON_CreateBool(value ? 1 : 0));
    return *this;
}

// `byteSize` is in bytes, so 12 writes three ints. Null values or a size below 4 still add the
// member, as an empty array.
KXJsonWriter& KXJsonWriter::AddIntArray(const char* name, const int* values, int byteSize) {
    int count = values == nullptr ? 0 : elementCount(byteSize);
    addNamed(name, count == 0 ? cJSON_CreateArray() : cJSON_CreateIntArray(values, count));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddFloatArray(const char* name, const float* values, int byteSize) {
    int count = values == nullptr ? 0 : elementCount(byteSize);
    addNamed(name, count == 0 ? cJSON_CreateArray() : cJSON_CreateFloatArray(values, count));
    return *this;
}

KXJsonWriter& KXJsonWriter::AddIntVector(const char* name, const std::vector<int>& values) {
    int count = static_cast<int>(values.size());
    // An empty vector's data() may be null, for which cJSON creates no array, so the empty case
    // makes one explicitly and the member still appears.
    addNamed(name, count == 0 ? cJSON_CreateArray() : cJSON_CreateIntArray(values.data(), count));
    return *this;
}

// Replaces the whole content of the array at the cursor, and does nothing on any other cursor.
KXJsonWriter& KXJsonWriter::SetNumberChildren(const std::vector<int>& values) {
    if (!cJSON_IsArray(cursor_)) {
        return *this;
    }
    while (cursor_->child != nullptr) {
        // Detaching relinks the list, making the next element the first child, so the loop ends
        // when the array is empty; deleting without detaching would leave the array pointing at
        // freed memory.
        cJSON_Delete(cJSON_DetachItemViaPointer(cursor_, cursor_->child));
    }
    for (int value : values) {
        addElement(cJSON_CreateNumber(value));
    }
    return *this;
}

// Prints from the root whatever the cursor's depth, so open levels need not be ended first. The
// output is cleared beforehand and stays empty when there is no tree or printing fails.
KXJsonWriter& KXJsonWriter::ToString(std::string* out) {
    if (out == nullptr) {
        return *this;
    }
    out->clear();
    char* text = root_ == nullptr ? nullptr : cJSON_PrintUnformatted(root_);
    if (text != nullptr) {
        out->assign(text);
        // The text was allocated through cJSON's own hooks and must be released through them.
        cJSON_free(text);
    }
    return *this;
}
