#include "core/tasks/zorvadownloaddigest.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "util/base/kxwthread.h"
#include "util/crypto/kxwhex.h"

namespace {

// A block is hashed in about half a millisecond; the most that may be out bounds what a digest
// thread that falls behind costs in memory (8 MiB), after which the owner stops taking bytes
// until blocks come back.
constexpr int32_t kBlockBytes = 256 * 1024;
constexpr int kMostBlocks = 32;

}  // namespace

ZorvaDownloadDigest::ZorvaDownloadDigest() {
    KXWMd5Init(&context_);
    try {
        thread_ = std::thread([this] { run(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;
    }
}

ZorvaDownloadDigest::~ZorvaDownloadDigest() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ZorvaDownloadDigest::run() {
    KXWThreadSetName("digest");
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || finished_ || !full_.empty(); });
        if (stopping_) {
            return;
        }
        if (full_.empty()) {
            hashed_ = true;
            return;
        }
        Block block = std::move(full_.front());
        full_.pop_front();
        // Only this thread updates the digest while blocks are queued, so the lock can go for
        // the hashing itself and the owner can hand over blocks meanwhile.
        guard.unlock();
        KXWMd5Update(&context_, block.data.get(), block.size);
        guard.lock();
        block.size = 0;
        free_.push_back(std::move(block));
    }
}

bool ZorvaDownloadDigest::takeBlock() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!free_.empty()) {
            current_ = std::move(free_.back());
            free_.pop_back();
            return true;
        }
    }
    if (blocks_ >= kMostBlocks) {
        return false;
    }
    current_.data.reset(new (std::nothrow) uint8_t[kBlockBytes]);
    current_.size = 0;
    if (!current_.data) {
        return false;
    }
    ++blocks_;
    return true;
}

bool ZorvaDownloadDigest::HasRoom(int32_t length) {
    if (!threaded_ || length <= 0) {
        return true;
    }
    if (length > kBlockBytes) {
        return false;
    }
    if (current_.data && kBlockBytes - current_.size >= length) {
        return true;
    }
    if (current_.data) {
        // The bytes go into the next block; the filled part of this one is handed over first.
        {
            std::lock_guard<std::mutex> guard(lock_);
            full_.push_back(std::move(current_));
        }
        wake_.notify_one();
        current_ = Block();
    }
    if (takeBlock()) {
        return true;
    }
    if (blocks_ == 0) {
        // Not even one block: nothing is queued, so hashing in the owner's calls keeps the order.
        threaded_ = false;
        return true;
    }
    return false;
}

bool ZorvaDownloadDigest::Add(const void* data, int32_t length) {
    if (length <= 0) {
        return true;
    }
    if (!HasRoom(length)) {
        return false;
    }
    if (!threaded_) {
        std::lock_guard<std::mutex> guard(lock_);
        KXWMd5Update(&context_, data, length);
        return true;
    }
    std::memcpy(current_.data.get() + current_.size, data, static_cast<size_t>(length));
    current_.size += length;
    return true;
}

void ZorvaDownloadDigest::Finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (current_.size > 0) {
            full_.push_back(std::move(current_));
        }
        finished_ = true;
        if (!threaded_ && full_.empty()) {
            hashed_ = true;
        }
    }
    current_ = Block();
    wake_.notify_one();
}

bool ZorvaDownloadDigest::Result(char hex[33]) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!finished_ || !hashed_) {
            return false;
        }
    }
    // The digest thread has ended (it sets hashed_ last), so the join does not wait.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (hex_[0] == '\0') {
        unsigned char sum[16];
        KXWMd5Final(sum, &context_);
        KXWHexEncode(sum, sizeof(sum), hex_);
    }
    std::memcpy(hex, hex_, sizeof(hex_));
    return true;
}
