/*
 * Builds GF(2^8) arithmetic and uses it to turn k blocks into m parity blocks and to solve for
 * lost ones. The log and exp tables have to be filled first; Init then derives the parity matrix G
 * for one (k, m), and encoding is a product with G. Decoding stacks unit rows for received data
 * and rows of G for received parity, inverts that square matrix and applies its rows for the
 * missing indices. The group coder keeps one codec, prepares it again when the shape changes, and
 * handles blocks of unequal length. Its work buffers are members, so one object cannot decode two
 * groups at once.
 */
#include "net/rtp/kxfeccodec.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kPolynomialLow = 0x1D;  // x^8 + x^4 + x^3 + x^2 + 1 without the x^8 term
constexpr uint8_t kFecPacketMark = 0xFE;
// Mark, four bytes of group id, k, m and index: 1 + 4 + 3 = 8, as written by the header lambda in
// EncodeGroup.
constexpr int32_t kFecHeaderLength = 8;

}  // namespace

// m = 0 is accepted and means a group without parity. k is bounded through the sum: with m = 3 it
// may be at most 253.
bool FecGroupShapeValid(int32_t k, int32_t m) {
    return k > 0 && m >= 0 && m <= kFecMaxParity && k + m <= kFecMaxBlocks;
}

// Has to run before Init, Multiply or Divide: while the tables are still zero, products come out
// as 0 and Init fails on a zero pivot.
void FECCODEC::BuildTables() {
    uint32_t value = 1;
    for (int32_t i = 0; i < 255; ++i) {
        expTable[i] = static_cast<uint8_t>(value);
        value <<= 1;
        // Keeps value below 256: 0x80 doubles to 0x100, whose x^8 bit is dropped and replaced by
        // 0x1D, so exp[8] = 0x1D.
        if (value & 0x100u) {
            value = (value & 0xFFu) ^ kPolynomialLow;
        }
    }
    expTable[255] = 0;
    // exp[255] = 0 makes log[0] = 255; every non-zero value appears once among exp[0..254].
    for (int32_t i = 0; i < 256; ++i) {
        logTable[expTable[i]] = i;
    }
}

// Adds logarithms modulo 255, because 2^255 = 1. Zero has no logarithm and must be caught first:
// its table entry of 255 would otherwise behave like log 1 = 0. Example: 0x80 x 2 has logs 7 + 1 =
// 8, and exp[8] = 0x1D.
uint8_t FECCODEC::Multiply(uint8_t a, uint8_t b) const {
    if (a == 0 || b == 0) {
        return 0;
    }
    return expTable[(logTable[a] + logTable[b]) % 255];
}

// The added 255 keeps the index from going negative: 1 / 2 gives 0 - 1 + 255 = 254, and exp[254]
// is 0x8E. Division by 0 yields 0 and no error, so InvertMatrix has to test its pivot itself.
uint8_t FECCODEC::Divide(uint8_t a, uint8_t p) const {
    if (a == 0 || p == 0) {
        return 0;
    }
    return expTable[(logTable[a] - logTable[p] + 255) % 255];
}

int FECCODEC::Init(int32_t newK, int32_t newM, int32_t newBlockLength) {
    // Cleared before the checks, so a refused shape leaves GetK() at 0 instead of the previous
    // matrices in place.
    Free();
    if (!FecGroupShapeValid(newK, newM) || newBlockLength <= 0) {
        return -1;
    }
    k = newK;
    m = newM;
    blockLength = newBlockLength;
    const size_t kk = static_cast<size_t>(k);
    Vd.assign(kk * kk, 0);
    Vp.assign(static_cast<size_t>(m) * kk, 0);
    G.assign(static_cast<size_t>(m) * kk, 0);
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = 0; j < k; ++j) {
            // Row i holds the powers 0 .. k-1 of 2^i, so row 2 begins 1, 4, 16. Vp continues the
            // pattern with rows k .. k+m-1.
            Vd[static_cast<size_t>(i * k + j)] = expTable[(i * j) % 255];
        }
    }
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < k; ++j) {
            Vp[static_cast<size_t>(i * k + j)] = expTable[((k + i) * j) % 255];
        }
    }
    if (InvertMatrix(Vd.data(), k) != 0) {
        Free();
        return -1;
    }
    // Multiplying by the inverse of Vd would turn Vd itself into the identity, which is why data
    // blocks can travel unchanged and G holds just the parity rows. MultiplyMatrix XORs into its
    // target, so this depends on G having been zeroed above.
    MultiplyMatrix(Vp.data(), Vd.data(), G.data(), m, k, k);
    return 0;
}

void FECCODEC::Free() {
    G.clear();
    Vp.clear();
    Vd.clear();
    k = m = blockLength = 0;
}

// One array holds both the shrinking original and the growing inverse: once a column is reduced to
// a unit vector, its place is used for a column of the inverse. Field arithmetic has no rounding,
// so taking the biggest pivot matters just because it finds a non-zero one if any is left.
int FECCODEC::InvertMatrix(uint8_t* a, int32_t n) const {
    if (a == nullptr || n <= 0) {
        return -1;
    }
    std::vector<int32_t> pivoted(static_cast<size_t>(n), 0);
    std::vector<int32_t> rowOf(static_cast<size_t>(n), 0);
    std::vector<int32_t> columnOf(static_cast<size_t>(n), 0);
    auto at = [a, n](int32_t r, int32_t c) -> uint8_t& { return a[r * n + c]; };
    for (int32_t step = 0; step < n; ++step) {
        int32_t pivotRow = -1;
        int32_t pivotColumn = -1;
        int32_t biggest = 0;
        for (int32_t r = 0; r < n; ++r) {
            if (pivoted[static_cast<size_t>(r)] == 1) {
                continue;
            }
            for (int32_t c = 0; c < n; ++c) {
                // With biggest starting at 0, >= also accepts a zero element, so a position is
                // found even when nothing but zeros remains. The pivot == 0 test below then
                // reports the singular matrix.
                if (pivoted[static_cast<size_t>(c)] == 0 && at(r, c) >= biggest) {
                    biggest = at(r, c);
                    pivotRow = r;
                    pivotColumn = c;
                }
            }
        }
        if (pivotColumn < 0 || ++pivoted[static_cast<size_t>(pivotColumn)] > 1) {
            return -1;
        }
        // Moves the pivot onto the diagonal, so that one flag retires both its row and its column.
        // Swapping rows of the original permutes the columns of the inverse, hence the record kept
        // for the last loop.
        if (pivotRow != pivotColumn) {
            for (int32_t c = 0; c < n; ++c) {
                std::swap(at(pivotRow, c), at(pivotColumn, c));
            }
        }
        rowOf[static_cast<size_t>(step)] = pivotRow;
        columnOf[static_cast<size_t>(step)] = pivotColumn;
        const uint8_t pivot = at(pivotColumn, pivotColumn);
        if (pivot == 0) {
            return -1;
        }
        // This is the identity's entry; dividing the row then leaves 1 / pivot here. A 1 x 1
        // matrix holding 2 ends as 0x8E.
        at(pivotColumn, pivotColumn) = 1;
        for (int32_t c = 0; c < n; ++c) {
            at(pivotColumn, c) = Divide(at(pivotColumn, c), pivot);
        }
        for (int32_t r = 0; r < n; ++r) {
            if (r == pivotColumn) {
                continue;
            }
            const uint8_t factor = at(r, pivotColumn);
            if (factor == 0) {
                continue;
            }
            // The identity has 0 here, and the loop turns it into factor x (1 / pivot). XOR serves
            // as subtraction in this field.
            at(r, pivotColumn) = 0;
            for (int32_t c = 0; c < n; ++c) {
                at(r, c) ^= Multiply(factor, at(pivotColumn, c));
            }
        }
    }
    // Replays the row swaps as column swaps, last one first. Swaps that share an index do not
    // commute, so another order could leave columns misplaced.
    for (int32_t step = n - 1; step >= 0; --step) {
        const int32_t r = rowOf[static_cast<size_t>(step)];
        const int32_t c = columnOf[static_cast<size_t>(step)];
        if (r != c) {
            for (int32_t row = 0; row < n; ++row) {
                std::swap(at(row, r), at(row, c));
            }
        }
    }
    return 0;
}

void FECCODEC::MultiplyMatrix(const uint8_t* a, const uint8_t* b, uint8_t* c, int32_t rows,
                              int32_t inner, int32_t columns) const {
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            uint8_t sum = 0;
            for (int32_t t = 0; t < inner; ++t) {
                sum ^= Multiply(a[i * inner + t], b[t * columns + j]);
            }
            c[i * columns + j] ^= sum;
        }
    }
}

void FECCODEC::Encode(const uint8_t* const* data, uint8_t* const* parity) const {
    for (int32_t i = 0; i < m; ++i) {
        // The products are XORed in, so the block must start at zero. For the same reason it may
        // not share memory with a data block.
        std::memset(parity[i], 0, static_cast<size_t>(blockLength));
        for (int32_t t = 0; t < k; ++t) {
            const uint8_t g = G[static_cast<size_t>(i * k + t)];
            for (int32_t j = 0; j < blockLength; ++j) {
                parity[i][j] ^= Multiply(g, data[t][j]);
            }
        }
    }
}

int FECCODEC::BuildDecodeMatrix(const int32_t* present, std::vector<uint8_t>* inverse) const {
    if (k <= 0) {
        return -1;
    }
    const size_t kk = static_cast<size_t>(k);
    inverse->assign(kk * kk, 0);
    int32_t row = 0;
    // A received data block gives a unit row. With k = 2, m = 1 and block 0 lost, the rows are (0,
    // 1) and (G[0][0], G[0][1]); row 0 of the inverse then tells how to combine data 1 and parity
    // 0 into data 0.
    for (int32_t d = 0; d < k; ++d) {
        if (present[d]) {
            (*inverse)[static_cast<size_t>(row * k + d)] = 1;
            ++row;
        }
    }
    // Stops once k rows are gathered, so surplus parity flags are ignored. Decode collects its
    // blocks by the same rule; the two loops must stay in step or coefficients would meet the
    // wrong blocks.
    for (int32_t p = k; p < k + m && row < k; ++p) {
        if (present[p]) {
            std::memcpy(inverse->data() + row * k, G.data() + (p - k) * k, kk);
            ++row;
        }
    }
    if (row < k) {
        return -1;
    }
    return InvertMatrix(inverse->data(), k);
}

int FECCODEC::Decode(uint8_t* const* data, const uint8_t* const* parity,
                     const int32_t* present) const {
    std::vector<uint8_t> inverse;
    if (BuildDecodeMatrix(present, &inverse) != 0) {
        return -1;
    }
    // The received vector in the decoding matrix's row order.
    std::vector<const uint8_t*> received;
    for (int32_t d = 0; d < k; ++d) {
        if (present[d]) {
            received.push_back(data[d]);
        }
    }
    for (int32_t p = k; p < k + m && static_cast<int32_t>(received.size()) < k; ++p) {
        if (present[p]) {
            received.push_back(parity[p - k]);
        }
    }
    std::vector<uint8_t> rebuilt(static_cast<size_t>(blockLength));
    // data[d] of a missing index must still point to blockLength writable bytes, as the result
    // lands there.
    for (int32_t d = 0; d < k; ++d) {
        if (present[d]) {
            continue;
        }
        std::fill(rebuilt.begin(), rebuilt.end(), 0);
        for (int32_t g = 0; g < k; ++g) {
            const uint8_t factor = inverse[static_cast<size_t>(d * k + g)];
            for (int32_t j = 0; j < blockLength; ++j) {
                rebuilt[static_cast<size_t>(j)] ^= Multiply(factor, received[g][j]);
            }
        }
        // Written only after every product so that no received block is read after it changed.
        std::memcpy(data[d], rebuilt.data(), rebuilt.size());
    }
    return 0;
}

// Zeroing k and m forces the next Prepare to run Init. Group ids restart at 0 as well, also when
// Prepare calls this after Release.
int FECGROUPCODER::Create() {
    codec_ = std::make_unique<FECCODEC>();
    codec_->BuildTables();
    k = m = 0;
    groupCounter = 0;
    return 0;
}

void FECGROUPCODER::Release() {
    codec_.reset();
    k = m = 0;
}

int FECGROUPCODER::Prepare(int32_t newK, int32_t newM) {
    if (!FecGroupShapeValid(newK, newM)) {
        return -1;
    }
    if (!codec_) {
        Create();
    }
    // Consecutive groups of one shape skip the inversion, whose cost grows with k^3. k and m stay
    // 0 until Init succeeds, so a failed shape is not taken for a ready one later.
    if (newK != k || newM != m || codec_->GetK() != newK) {
        k = m = 0;
        // Length 1 merely satisfies Init's check: this class uses the codec for its matrices and
        // Multiply, and takes block lengths from its own arguments.
        if (codec_->Init(newK, newM, 1) != 0) {
            return -1;
        }
        k = newK;
        m = newM;
    }
    return 0;
}

int FECGROUPCODER::DecodeGroup(uint8_t* const* blocks, const int32_t* lengths,
                               const int32_t* indices, int32_t count, int32_t groupK,
                               int32_t groupM, int32_t longest) {
    // Prepare comes last because || stops at the first failure, so bad arguments do not replace
    // the current matrices. Afterwards the members k and m equal groupK and groupM.
    if (blocks == nullptr || lengths == nullptr || indices == nullptr || count < groupK ||
        longest < 0 || Prepare(groupK, groupM) != 0) {
        return -1;
    }
    std::vector<int32_t> present(static_cast<size_t>(k + m), 0);
    // Position among the first k blocks of each present index.
    std::vector<int32_t> positionOf(static_cast<size_t>(k + m), -1);
    std::vector<int32_t> parityPositions;
    for (int32_t s = 0; s < k; ++s) {
        const int32_t index = indices[s];
        // Refusing repeats makes the k entries k distinct indices, so there are as many parity
        // positions as missing data blocks.
        if (index < 0 || index >= k + m || present[static_cast<size_t>(index)] || lengths[s] < 0 ||
            lengths[s] > longest) {
            return -1;
        }
        present[static_cast<size_t>(index)] = 1;
        positionOf[static_cast<size_t>(index)] = s;
        if (index >= k) {
            parityPositions.push_back(s);
        }
    }
    if (parityPositions.empty()) {
        return 0;
    }
    std::vector<uint8_t> inverse;
    if (codec_->BuildDecodeMatrix(present.data(), &inverse) != 0) {
        return -1;
    }
    // Block positions in the decoding matrix's row order.
    std::vector<int32_t> receivedPositions;
    // With k = 3, m = 2 and indices 0, 4, 2 this yields positions 0, 2, 1. Index 1 is missing and
    // is later rebuilt into blocks[1], which held parity index 4.
    for (int32_t index = 0; index < k + m; ++index) {
        if (present[static_cast<size_t>(index)]) {
            receivedPositions.push_back(positionOf[static_cast<size_t>(index)]);
        }
    }
    std::vector<int32_t> missing;
    for (int32_t d = 0; d < k; ++d) {
        if (!present[static_cast<size_t>(d)]) {
            missing.push_back(d);
        }
    }
    if (longest == 0) {
        return 0;  // the lost blocks were empty: nothing to write
    }
    const size_t outputs = missing.size();
    const size_t sources = static_cast<size_t>(k);
    // The split tables of every coefficient used, rows by missing block.
    tables_.resize(outputs * sources * kFecNibbleTableBytes);
    for (size_t n = 0; n < outputs; ++n) {
        for (size_t g = 0; g < sources; ++g) {
            FecMakeNibbleTables(inverse[static_cast<size_t>(missing[n]) * sources + g],
                                tables_.data() + (n * sources + g) * kFecNibbleTableBytes);
        }
    }
    // The rebuilt blocks go to scratch first: the parity blocks they replace are still read.
    const size_t span = static_cast<size_t>(longest);
    // May still hold bytes of an earlier group; the dot product overwrites the first part of each
    // span and the memset below clears the rest.
    scratch_.resize(outputs * span);
    std::vector<uint8_t*> rebuilt(outputs);
    for (size_t n = 0; n < outputs; ++n) {
        rebuilt[n] = scratch_.data() + n * span;
    }
    std::vector<const uint8_t*> received(sources);
    int32_t shortest = longest;
    for (size_t g = 0; g < sources; ++g) {
        const int32_t s = receivedPositions[g];
        received[g] = blocks[s];
        shortest = std::min(shortest, lengths[s]);
    }
    const FecKernel kernel = kernel_;
    // Every block covers the first `shortest` bytes; past them a shorter block counts as zeros.
    FecDotProduct(kernel, tables_.data(), k, static_cast<int32_t>(outputs), received.data(),
                  rebuilt.data(), static_cast<size_t>(shortest));
    // With lengths 10, 6 and 8, the dot product covered bytes 0 to 5. The four bytes left are
    // zeroed, then get four bytes from the first block and two from the third.
    if (shortest < longest) {
        for (size_t n = 0; n < outputs; ++n) {
            std::memset(rebuilt[n] + shortest, 0, static_cast<size_t>(longest - shortest));
            for (size_t g = 0; g < sources; ++g) {
                const int32_t length = lengths[receivedPositions[g]];
                if (length > shortest) {
                    FecMulAddRegion(kernel,
                                    tables_.data() + (n * sources + g) * kFecNibbleTableBytes,
                                    received[g] + shortest, rebuilt[n] + shortest,
                                    static_cast<size_t>(length - shortest));
                }
            }
        }
    }
    // lengths and indices keep their values, so the caller has to pair the n-th missing index with
    // the n-th parity position itself.
    for (size_t n = 0; n < outputs && n < parityPositions.size(); ++n) {
        const int32_t s = parityPositions[n];
        // A parity block shorter than the group's longest block came from a faulty sender;
        // writing past it would overwrite its neighbours in the pool.
        std::memcpy(blocks[s], rebuilt[n], static_cast<size_t>(std::min(lengths[s], longest)));
    }
    return 0;
}

int FECGROUPCODER::EncodeGroup(const uint8_t* const* packets, const int32_t* lengths,
                               int32_t groupK, int32_t groupM,
                               std::vector<std::vector<uint8_t>>* out) {
    if (packets == nullptr || lengths == nullptr || out == nullptr ||
        Prepare(groupK, groupM) != 0) {
        return -1;
    }
    int32_t longest = 0;
    for (int32_t t = 0; t < k; ++t) {
        // The length must fit the two bytes written ahead of the packet. A null pointer is
        // accepted for an empty packet. The loop ends before out is cleared, so a refused group
        // leaves out as it was.
        if (lengths[t] < 0 || lengths[t] > 0xFFFF || (lengths[t] > 0 && packets[t] == nullptr)) {
            return -1;
        }
        // Parity covers the 2-byte length too, so a rebuilt block tells its packet from the zero
        // padding. Packets of 100 and 40 bytes give longest = 102, data packets of 110 and 50
        // bytes, and parity packets of 110.
        longest = std::max(longest, lengths[t] + 2);
    }
    const uint32_t id = static_cast<uint32_t>(groupCounter);
    auto header = [&](int32_t index) {
        return std::vector<uint8_t>{kFecPacketMark,
                                    static_cast<uint8_t>(id >> 24),
                                    static_cast<uint8_t>(id >> 16),
                                    static_cast<uint8_t>(id >> 8),
                                    static_cast<uint8_t>(id),
                                    static_cast<uint8_t>(k),
                                    static_cast<uint8_t>(m),
                                    static_cast<uint8_t>(index)};
    };
    out->clear();
    for (int32_t t = 0; t < k; ++t) {
        std::vector<uint8_t> packet = header(t);
        packet.push_back(static_cast<uint8_t>(lengths[t] >> 8));
        packet.push_back(static_cast<uint8_t>(lengths[t]));
        packet.insert(packet.end(), packets[t], packets[t] + lengths[t]);
        out->push_back(std::move(packet));
    }
    const uint8_t* generator = codec_->GetGenerator();
    for (int32_t i = 0; i < m; ++i) {
        std::vector<uint8_t> packet = header(k + i);
        packet.resize(static_cast<size_t>(kFecHeaderLength + longest), 0);
        uint8_t* parity = packet.data() + kFecHeaderLength;
        for (int32_t t = 0; t < k; ++t) {
            const uint8_t g = generator[i * k + t];
            // Refers into out, so it must not be used after the push_back below, which may
            // reallocate the vector.
            const std::vector<uint8_t>& data = (*out)[static_cast<size_t>(t)];
            // Bytes past n need no work, since padding would add g x 0 = 0. The 8 header bytes are
            // left out of the parity.
            const int32_t n = static_cast<int32_t>(data.size()) - kFecHeaderLength;
            for (int32_t j = 0; j < n; ++j) {
                parity[j] ^= codec_->Multiply(g, data[static_cast<size_t>(kFecHeaderLength + j)]);
            }
        }
        out->push_back(std::move(packet));
    }
    // Advanced last, so a refused group uses up no id.
    ++groupCounter;
    return 0;
}
