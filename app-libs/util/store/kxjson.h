#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

// Thin cursor objects over cJSON trees: KXJsonReader parses a text and reads typed values by
// member name, KXJsonWriter builds an object or array and prints it unformatted. Both keep the
// root (owned) and a cursor that starts at the root and moves down; each step down is
// remembered, so Leave / End bring the cursor back to the structure it came from and a form
// with several nested members (an object holding arrays and objects, an array of objects) is
// read or written by one object.
//
// Member names are looked up without regard to letter case. Integers are exact to 64 bits both
// ways (util/kxwjsonnumber.h).

class KXJsonReader {
public:
    KXJsonReader() = default;
    // Frees the tree, as Free does.
    ~KXJsonReader() { Free(); }
    KXJsonReader(const KXJsonReader&) = delete;
    KXJsonReader& operator=(const KXJsonReader&) = delete;

    // root = cursor = the parsed tree, null when the text is not JSON. A tree parsed earlier is
    // freed first.
    KXJsonReader& Parse(const char* text);
    // Parse without the exact integer texts: each number keeps only cJSON's double and
    // saturated int. For forms whose numbers all fit an int (read with GetInt), where the texts
    // would cost an allocation per number and a second scan of the text.
    KXJsonReader& ParseWithoutIntegerTexts(const char* text);
    // Deletes the tree; root and cursor become null.
    void Free();

    // The member; when it exists it becomes the cursor.
    cJSON* Enter(const char* name);
    // The element at the index of the cursor (an array's element or an object's member in
    // order); when it exists it becomes the cursor.
    cJSON* EnterElement(int index);
    // Back to the cursor before the last successful Enter / EnterElement; at the root nothing
    // changes.
    KXJsonReader& Leave();

    // Every getter looks the name up among the cursor's members and leaves its output
    // unchanged when the member (or the cursor) is absent.

    // The member's int value (cJSON's saturated int).
    KXJsonReader& GetInt(const char* name, int* out);
    // The member's value as a 64-bit integer, exact for integers of the text.
    KXJsonReader& GetInt64(const char* name, int64_t* out);
    // The low 32 bits of the member's 64-bit integer value.
    KXJsonReader& GetIntTruncated(const char* name, int* out);
    KXJsonReader& GetFloat(const char* name, float* out);
    // True unless the member is the JSON false value (numbers, 0 included, read as true).
    KXJsonReader& GetBool(const char* name, bool* out);
    // Copies a string member cut to size - 1 bytes, always terminated; a member that is not a
    // string (or a size below 1) leaves the buffer unchanged.
    KXJsonReader& GetString(const char* name, char* buffer, int size);
    // A string member read as a decimal integer, trailing text ignored (clamped to the int
    // range); a member that is not a string leaves the output unchanged.
    KXJsonReader& GetIntFromString(const char* name, int* out);
    KXJsonReader& GetInt64FromString(const char* name, int64_t* out);
    // The int values of the first byteSize / 4 elements of the named member, or of the cursor
    // itself when there is no such member; the cursor is not moved.
    KXJsonReader& GetIntArray(const char* name, int* buffer, int byteSize);
    KXJsonReader& GetFloatArray(const char* name, float* buffer, int byteSize);
    // Appends the int value of every element of the named member (or of the cursor).
    KXJsonReader& GetIntVector(const char* name, std::vector<int>* out);
    // Appends the int values of the cursor's own children.
    KXJsonReader& GetChildInts(std::vector<int>* out);

    cJSON* root() const { return root_; }
    cJSON* cursor() const { return cursor_; }

private:
    cJSON* member(const char* name) const;

    cJSON* root_ = nullptr;
    cJSON* cursor_ = nullptr;
    std::vector<cJSON*> outer_;  // the cursors left by Enter / EnterElement, innermost last
};

// Writes unformatted JSON text straight into a string, exactly as KXJsonWriter's ToString
// prints the same tree (cJSON's escapes, integers in decimal), without building the tree: for
// large forms written often. The text is appended to `out`, which starts empty or ends where a
// value may follow (after an opening bracket or a complete item). The caller nests Begin / End
// correctly; names are given inside objects and omitted (null) inside arrays.
class KXJsonTextWriter {
public:
    explicit KXJsonTextWriter(std::string* out) : out_(out) {}

    KXJsonTextWriter& BeginObject(const char* name = nullptr);
    KXJsonTextWriter& BeginArray(const char* name = nullptr);
    KXJsonTextWriter& EndObject();
    KXJsonTextWriter& EndArray();
    KXJsonTextWriter& AddString(const char* name, const char* text, size_t length);
    KXJsonTextWriter& AddString(const char* name, const char* text);
    KXJsonTextWriter& AddInt(const char* name, int value);

private:
    // The comma before an item that is not its structure's first, then the quoted name.
    void begin(const char* name);
    void quoted(const char* text, size_t length);

    std::string* out_;
};

class KXJsonWriter {
public:
    KXJsonWriter() = default;
    // Frees the tree, as Free does.
    ~KXJsonWriter() { Free(); }
    KXJsonWriter(const KXJsonWriter&) = delete;
    KXJsonWriter& operator=(const KXJsonWriter&) = delete;

    // root = cursor = a new array when asArray is set, else a new object. A tree made earlier
    // is freed first.
    KXJsonWriter& Create(bool asArray);
    void Free();

    // Named items are added only when the cursor is an object, array elements only when it is
    // an array; otherwise nothing changes (the cursor included).

    // Adds a new named object / array and makes it the cursor.
    KXJsonWriter& BeginObject(const char* name);
    KXJsonWriter& BeginArray(const char* name);
    // Appends a new object / array to the cursor array and makes it the cursor.
    KXJsonWriter& BeginObjectInArray();
    KXJsonWriter& BeginArrayInArray();
    // Back to the cursor before the last Begin* that added its structure; at the root nothing
    // changes.
    KXJsonWriter& End();

    KXJsonWriter& AddString(const char* name, const char* text);
    KXJsonWriter& AddInt(const char* name, int value);
    KXJsonWriter& AddUInt(const char* name, unsigned int value);
    KXJsonWriter& AddFloat(const char* name, float value);
    KXJsonWriter& AddDouble(const char* name, double value);
    // A number printed exactly, for 64-bit values beyond a double's 53 bits.
    KXJsonWriter& AddInt64(const char* name, int64_t value);
    // A string holding the decimal text of the value ("-15").
    KXJsonWriter& AddIntAsString(const char* name, int value);
    KXJsonWriter& AddInt64AsString(const char* name, int64_t value);
    KXJsonWriter& AddBool(const char* name, bool value);
    // An array of byteSize / 4 numbers; an empty array when byteSize is below 4.
    KXJsonWriter& AddIntArray(const char* name, const int* values, int byteSize);
    KXJsonWriter& AddFloatArray(const char* name, const float* values, int byteSize);
    KXJsonWriter& AddIntVector(const char* name, const std::vector<int>& values);
    // The elements of the cursor array are replaced by numbers made from the values.
    KXJsonWriter& SetNumberChildren(const std::vector<int>& values);

    // Replaces the text by the unformatted print of the root; empty when printing fails.
    KXJsonWriter& ToString(std::string* out);

    cJSON* root() const { return root_; }
    cJSON* cursor() const { return cursor_; }

private:
    // Adds the item under the name to the cursor object, or frees it; true when added.
    bool addNamed(const char* name, cJSON* item);
    bool addElement(cJSON* item);
    void descend(cJSON* item);

    cJSON* root_ = nullptr;
    cJSON* cursor_ = nullptr;
    std::vector<cJSON*> outer_;  // the cursors left by Begin*, innermost last
};
