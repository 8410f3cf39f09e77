#pragma once

// The stores that the kill -9 test writes through the product's own code, shared by the writer
// program (which opens a store and writes until it is killed) and the test (which reopens what
// the writer left and counts what is there).
//
// A write carries an id ("<round>-<n>") and puts rows() rows, or one file, that all carry it;
// every value is made from the id, so a reader can tell a whole row from a torn or stale one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace storecrash {

class CrashStore {
public:
    virtual ~CrashStore() = default;
    // The product's own opening sequence on the store's files inside the folder. 0 / -1.
    virtual int open(const std::string& folder) = 0;
    // One write tagged with the id; 0 once the product reports it done.
    virtual int write(const std::string& id) = 0;
    // After a reopen, for each id: how many of its rows are there with the values written, or
    // -1 when something of it is there but wrong (a torn row or file).
    virtual std::vector<int> count(const std::vector<std::string>& ids) = 0;
    // Rows of one write.
    virtual int rows() const = 0;
    // The SQLite files of the store inside the folder (none for a store of plain files).
    virtual std::vector<std::string> databases(const std::string& folder) const = 0;
    // True for one file that every write replaces: only the newest write is there, and
    // count gives 1 for the id whose file it is, 0 for the others, or -1 for every id when the
    // file is there and is none of theirs.
    virtual bool latestOnly() const { return false; }
};

// The names of every store, and the store of a name (null for an unknown one).
const std::vector<std::string>& storeNames();
std::unique_ptr<CrashStore> makeStore(const std::string& name);

}  // namespace storecrash
