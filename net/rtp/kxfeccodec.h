#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/rtp/kxfecregion.h"

// Systematic erasure code over GF(2^8) (polynomial 0x11D, generator 2) built from Vandermonde
// matrices: k data blocks and m parity blocks, any k of the k + m rebuild the data. The FEC
// groups of our devices' UDP tracks are coded with it.

// Limits of one group; k and m arrive as bytes from the network, so both are checked.
constexpr int32_t kFecMaxBlocks = 256;  // k + m
constexpr int32_t kFecMaxParity = 128;  // m

// True when (k, m) describe a group this code can handle.
bool FecGroupShapeValid(int32_t k, int32_t m);

// The tables and matrices for one (k, m). Matrices are row-major byte arrays.
class FECCODEC {
public:
    FECCODEC() = default;

    // Fills the exp and log tables.
    void BuildTables();
    // Builds Vd and Vp, inverts Vd and computes G = Vp x Vd^-1. 0, or -1 for a shape beyond the
    // limits of a group or a non-positive block length (the matrices are then empty).
    int Init(int32_t k, int32_t m, int32_t blockLength);
    void Free();

    uint8_t Multiply(uint8_t a, uint8_t b) const;
    uint8_t Divide(uint8_t a, uint8_t p) const;
    // Gauss-Jordan elimination with full pivoting, in place. 0, or -1 when singular (the
    // matrix is then left partly reduced).
    int InvertMatrix(uint8_t* matrix, int32_t n) const;
    // C[i][j] ^= sum over t of A[i][t] x B[t][j].
    void MultiplyMatrix(const uint8_t* a, const uint8_t* b, uint8_t* c, int32_t rows, int32_t inner,
                        int32_t columns) const;
    // parity[i] = sum over t of G[i][t] x data[t], over blockLength bytes.
    void Encode(const uint8_t* const* data, uint8_t* const* parity) const;
    // present[0 .. k+m-1]: exactly k set. Rebuilds the missing data blocks in place from the
    // present data and parity blocks; nothing changes when the flags do not name k blocks.
    int Decode(uint8_t* const* data, const uint8_t* const* parity, const int32_t* present) const;
    // The k x k inverse decoding matrix for the present indices, rows ordered as Decode takes
    // the received blocks (data ascending, then parity ascending). -1 when the flags do not
    // name k blocks or the matrix is singular.
    int BuildDecodeMatrix(const int32_t* present, std::vector<uint8_t>* inverse) const;

    int32_t GetK() const { return k; }
    int32_t GetM() const { return m; }
    const uint8_t* GetGenerator() const { return G.data(); }
    const uint8_t* GetExpTable() const { return expTable; }
    const int32_t* GetLogTable() const { return logTable; }

private:
    std::vector<uint8_t> G;  // m x k
    int32_t k = 0;
    int32_t m = 0;
    int32_t blockLength = 0;
    uint8_t expTable[256] = {};
    int32_t logTable[256] = {};
    std::vector<uint8_t> Vp;  // m x k
    std::vector<uint8_t> Vd;  // k x k, inverted by Init
};

// The per-group coder: decodes one received group byte position by byte position over blocks
// of different lengths, and builds a group's FEC packets on the sending side.
class FECGROUPCODER {
public:
    // The codec with its tables; k, m and the group counter 0.
    int Create();
    void Release();

    // blocks[0 .. count-1] as stored, with their lengths and their indices in the group
    // (0 .. k-1 data, k .. k+m-1 parity); `longest` is the largest length. The first k blocks
    // are used: the missing data blocks are rebuilt into the parity blocks among them, the
    // n-th missing index (ascending) into the n-th parity position. A block is only written
    // within its own length. 0 (also when nothing was missing), or -1 for a shape beyond the
    // limits, fewer than k blocks, an index out of range or repeated, or a singular matrix
    // (nothing is then changed).
    int DecodeGroup(uint8_t* const* blocks, const int32_t* lengths, const int32_t* indices,
                    int32_t count, int32_t k, int32_t m, int32_t longest);
    // Sender side: k RTP packets become k + m FEC packets of one group (header 0xFE, group id
    // big-endian, k, m, index, then the block: data blocks are the 2-byte length and the packet,
    // parity blocks cover the data blocks zero-padded to the longest). The group id is the
    // counter, which then grows by one. 0, or -1 for a shape beyond the limits or a packet
    // longer than 65535 bytes (nothing written).
    int EncodeGroup(const uint8_t* const* packets, const int32_t* lengths, int32_t k, int32_t m,
                    std::vector<std::vector<uint8_t>>* out);

    int32_t groupCounter = 0;
    int32_t k = 0;
    int32_t m = 0;

private:
    // (Re)initialises the codec for a new shape; -1 when it cannot be.
    int Prepare(int32_t newK, int32_t newM);
    std::unique_ptr<FECCODEC> codec_;
    // The multiply-and-add kernel, chosen by the CPU's features.
    FecKernel kernel_ = FecBestKernel();
    // Kept between groups so that decoding a packet's group allocates nothing once warm.
    std::vector<uint8_t> tables_;
    std::vector<uint8_t> scratch_;
};
