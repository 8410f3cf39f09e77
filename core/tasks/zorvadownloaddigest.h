#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/crypto/kxwmd5.h"

// The MD5 of a download, taken beside it on a thread of its own: the owner's thread only copies
// its bytes into blocks, and each full block is hashed on the digest thread while the owner goes
// on receiving. The owner never waits for that thread: Add has room for a bounded number of
// blocks (HasRoom says whether the next bytes fit), and Result says whether the last block has
// been hashed yet. When the thread cannot be started, or no block can be had while none is out,
// the bytes are hashed in the owner's own calls instead.
//
// One owner thread calls every member; the digest thread touches only the queued blocks and the
// running digest, both under the lock.
class ZorvaDownloadDigest {
public:
    ZorvaDownloadDigest();
    // Stops the digest thread after the block it is on and joins it.
    ~ZorvaDownloadDigest();

    ZorvaDownloadDigest(const ZorvaDownloadDigest&) = delete;
    ZorvaDownloadDigest& operator=(const ZorvaDownloadDigest&) = delete;

    // Whether Add can take `length` more bytes (at most one block's size) at once.
    bool HasRoom(int32_t length);
    // Adds bytes after HasRoom said they fit; false (nothing taken) when they do not.
    bool Add(const void* data, int32_t length);
    // No bytes follow: the block being filled is handed over.
    void Finish();
    // After Finish: true once every byte has been hashed, with the digest in `hex` (32
    // lower-case hexadecimal digits and a NUL), the same at every later call; false while the
    // digest thread is still at it.
    bool Result(char hex[33]);

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        int32_t size = 0;
    };

    void run();
    // A block to fill: a hashed one given back, or a new one while fewer than the most are out.
    bool takeBlock();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Block> full_;   // handed over, in order; guarded by lock_
    std::vector<Block> free_;  // hashed and given back; guarded by lock_
    bool finished_ = false;    // guarded by lock_
    bool stopping_ = false;    // guarded by lock_
    bool hashed_ = false;      // every handed-over byte is in context_; guarded by lock_
    KXWMd5Context context_{};  // the digest thread's while it runs, under lock_ after
    // The owner's.
    Block current_;
    int blocks_ = 0;  // blocks that exist: current, queued, being hashed and free
    bool threaded_ = false;
    char hex_[33] = {};  // the result once taken
    std::thread thread_;
};
