#include "png/run_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zarvik::png {

namespace {

constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kLengthCodes = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxLengthBits = 7;
constexpr int kEndOfBlock = 256;
constexpr size_t kStoredMax = 65535;

// Run lengths 3..258 as length codes 257..285 with their extra bits.
struct LengthCodes {
    uint8_t index[259] = {};  // code - 257, by length
    uint8_t extra[29] = {};
    uint16_t base[29] = {};
    constexpr LengthCodes() {
        constexpr uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int c = 0; c < 29; ++c) {
            base[c] = kBase[c];
            extra[c] = kExtra[c];
        }
        for (int c = 0; c < 28; ++c)
            for (int len = kBase[c]; len < kBase[c] + (1 << kExtra[c]) && len <= 258; ++len) index[len] = uint8_t(c);
        index[258] = 28;
    }
};
constexpr LengthCodes kLengths;

// The order in which the code length code lengths are sent.
constexpr uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths of at most `limit` bits for the symbols that occur.
// One symbol alone gets a partner, so that every code is complete.
void code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
    std::fill(lens, lens + n, uint8_t{0});
    struct Leaf {
        uint32_t freq;
        uint16_t symbol;
    };
    std::array<Leaf, kLitLenCodes> leaves;
    int m = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) leaves[size_t(m++)] = {freq[s], uint16_t(s)};
    if (m == 0) return;
    if (m == 1) {
        lens[leaves[0].symbol] = 1;
        lens[leaves[0].symbol == 0 ? 1 : 0] = 1;
        return;
    }
    std::stable_sort(leaves.begin(), leaves.begin() + m, [](const Leaf& a, const Leaf& b) { return a.freq < b.freq; });

    // Two queues: the sorted leaves, and the inner nodes, which are made in
    // order of weight. Nodes 0..m-1 are the leaves, m.. the inner ones.
    std::array<uint64_t, 2 * kLitLenCodes> weight{};
    std::array<int, 2 * kLitLenCodes> parent{};
    for (int i = 0; i < m; ++i) weight[size_t(i)] = leaves[size_t(i)].freq;
    int next_leaf = 0, next_inner = m, made = m;
    auto take = [&] {
        if (next_leaf < m && (next_inner >= made || weight[size_t(next_leaf)] <= weight[size_t(next_inner)]))
            return next_leaf++;
        return next_inner++;
    };
    for (int k = 0; k < m - 1; ++k) {
        const int a = take(), b = take();
        weight[size_t(made)] = weight[size_t(a)] + weight[size_t(b)];
        parent[size_t(a)] = parent[size_t(b)] = made;
        ++made;
    }
    std::array<uint8_t, 2 * kLitLenCodes> depth{};
    depth[size_t(made - 1)] = 0;
    for (int x = made - 2; x >= 0; --x) depth[size_t(x)] = uint8_t(std::min(depth[size_t(parent[size_t(x)])] + 1, 64));

    // Longer than the limit: shortened, then the code made whole again by
    // lengthening the longest codes that are shorter than the limit.
    std::array<uint32_t, kMaxBits + 2> count{};
    for (int i = 0; i < m; ++i) ++count[size_t(std::min<int>(depth[size_t(i)], limit))];
    uint64_t total = 0;
    for (int len = 1; len <= limit; ++len) total += uint64_t{count[size_t(len)]} << (limit - len);
    while (total != (uint64_t{1} << limit)) {
        --count[size_t(limit)];
        for (int len = limit - 1; len > 0; --len) {
            if (count[size_t(len)]) {
                --count[size_t(len)];
                count[size_t(len + 1)] += 2;
                break;
            }
        }
        --total;
    }
    // The rarest symbols get the longest codes.
    int at = 0;
    for (int len = limit; len >= 1; --len)
        for (uint32_t k = 0; k < count[size_t(len)]; ++k) lens[leaves[size_t(at++)].symbol] = uint8_t(len);
}

// Canonical codes, bit-reversed: deflate sends them from the top bit down
// into a stream that is filled from the low bit up.
void canonical_codes(const uint8_t* lens, int n, uint16_t* codes) {
    uint16_t count[kMaxBits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lens[s]];
    count[0] = 0;
    uint16_t next[kMaxBits + 2] = {};
    uint16_t code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = uint16_t((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lens[s];
        if (!len) continue;
        uint16_t c = next[len]++, r = 0;
        for (int b = 0; b < len; ++b) r = uint16_t(r << 1 | ((c >> b) & 1));
        codes[s] = r;
    }
}

struct BitWriter {
    uint8_t* out;
    size_t pos;
    uint64_t bits;
    int count;

    // Up to 32 bits at a time (fewer than 32 are ever left over).
    void put(uint32_t value, int n) {
        bits |= uint64_t{value} << count;
        count += n;
        if (count >= 32) {
            out[pos] = uint8_t(bits);
            out[pos + 1] = uint8_t(bits >> 8);
            out[pos + 2] = uint8_t(bits >> 16);
            out[pos + 3] = uint8_t(bits >> 24);
            pos += 4;
            bits >>= 32;
            count -= 32;
        }
    }
    void whole_bytes() {
        while (count >= 8) {
            out[pos++] = uint8_t(bits);
            bits >>= 8;
            count -= 8;
        }
    }
    void align() {
        if (count & 7) put(0, 8 - (count & 7));
        whole_bytes();
    }
};

void stored_blocks(BitWriter& w, std::span<const uint8_t> data, bool final) {
    size_t at = 0;
    do {
        const size_t n = std::min(kStoredMax, data.size() - at);
        const bool last = at + n == data.size();
        w.put(final && last ? 1 : 0, 1);
        w.put(0, 2);
        w.align();
        const uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
        std::memcpy(w.out + w.pos, head, 4);
        if (n) std::memcpy(w.out + w.pos + 4, data.data() + at, n);
        w.pos += 4 + n;
        at += n;
    } while (at < data.size());
}

}  // namespace

size_t RunDeflater::bound(size_t bytes, size_t blocks) {
    // Never more than stored blocks: 3 header bits, up to 7 of padding and
    // 4 bytes of lengths per 65535 bytes, a byte of carried bits per
    // block, and the closing flush.
    return bytes + 6 * (bytes / kStoredMax + blocks + 1) + blocks + 16;
}

void RunDeflater::block(std::span<const uint8_t> data, bool final, uint8_t* out, size_t* used) {
    const size_t n = data.size();
    const uint8_t* p = data.data();
    symbols_.resize(n);
    uint32_t lit_freq[kLitLenCodes] = {};
    uint32_t dist_freq[kDistCodes] = {};
    size_t count = 0;
    size_t i = 0;
    if (n && !have_prev_) {
        symbols_[count++] = p[0];
        ++lit_freq[p[0]];
        i = 1;
    }
    uint8_t prev = i ? p[0] : prev_;
    uint32_t runs = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b == prev) {
            // A run repeats the byte before it, 3 to 258 times.
            size_t len = 1;
            const size_t most = std::min<size_t>(258, n - i);
            while (len < most && p[i + len] == prev) ++len;
            if (len >= 3) {
                symbols_[count++] = uint16_t(256 + len);
                ++lit_freq[257 + kLengths.index[len]];
                ++runs;
                i += len;
                continue;
            }
        }
        symbols_[count++] = b;
        ++lit_freq[b];
        prev = b;
        ++i;
    }
    if (n) {
        have_prev_ = true;
        prev_ = prev;
    }
    lit_freq[kEndOfBlock] = 1;
    dist_freq[0] = runs;

    uint8_t lit_lens[kLitLenCodes], dist_lens[kDistCodes];
    code_lengths(lit_freq, kLitLenCodes, kMaxBits, lit_lens);
    code_lengths(dist_freq, kDistCodes, kMaxBits, dist_lens);
    if (!runs) dist_lens[0] = dist_lens[1] = 1;  // a complete distance code, never used
    int hlit = kLitLenCodes;
    while (hlit > 257 && !lit_lens[hlit - 1]) --hlit;
    int hdist = kDistCodes;
    while (hdist > 1 && !dist_lens[hdist - 1]) --hdist;

    // The code lengths, run-length coded with 16 (repeat the last 3-6
    // times), 17 (3-10 zeros) and 18 (11-138 zeros).
    uint8_t all[kLitLenCodes + kDistCodes];
    std::memcpy(all, lit_lens, size_t(hlit));
    std::memcpy(all + hlit, dist_lens, size_t(hdist));
    const int total = hlit + hdist;
    struct LengthSymbol {
        uint8_t symbol, extra;
    };
    LengthSymbol cl[kLitLenCodes + kDistCodes];
    int ncl = 0;
    uint32_t cl_freq[kLengthCodes] = {};
    auto emit = [&](int symbol, int extra) {
        cl[ncl++] = {uint8_t(symbol), uint8_t(extra)};
        ++cl_freq[symbol];
    };
    for (int at = 0; at < total;) {
        const uint8_t len = all[at];
        int run = 1;
        while (at + run < total && all[at + run] == len) ++run;
        at += run;
        if (len == 0) {
            while (run >= 11) {
                const int t = std::min(run, 138);
                emit(18, t - 11);
                run -= t;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
            while (run-- > 0) emit(0, 0);
        } else {
            emit(len, 0);
            --run;
            while (run >= 3) {
                const int t = std::min(run, 6);
                emit(16, t - 3);
                run -= t;
            }
            while (run-- > 0) emit(len, 0);
        }
    }
    uint8_t cl_lens[kLengthCodes];
    code_lengths(cl_freq, kLengthCodes, kMaxLengthBits, cl_lens);
    int hclen = kLengthCodes;
    while (hclen > 4 && !cl_lens[kLengthOrder[hclen - 1]]) --hclen;

    // Whichever is smaller: these codes, or the bytes stored as they are.
    uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * uint64_t(hclen);
    for (int s = 0; s < kLengthCodes; ++s) dynamic_bits += uint64_t{cl_freq[s]} * cl_lens[s];
    dynamic_bits += 2ull * cl_freq[16] + 3ull * cl_freq[17] + 7ull * cl_freq[18];
    for (int s = 0; s < kLitLenCodes; ++s) dynamic_bits += uint64_t{lit_freq[s]} * lit_lens[s];
    for (int c = 0; c < 29; ++c) dynamic_bits += uint64_t{lit_freq[257 + c]} * kLengths.extra[c];
    dynamic_bits += uint64_t{runs} * dist_lens[0];
    const uint64_t stored_bits = (n / kStoredMax + 1) * (3 + 7 + 32) + 8 * uint64_t(n);

    BitWriter w{out, *used, bits_, bit_count_};
    if (dynamic_bits >= stored_bits) {
        stored_blocks(w, data, final);
    } else {
        uint16_t lit_codes[kLitLenCodes] = {}, dist_codes[kDistCodes] = {}, cl_codes[kLengthCodes] = {};
        canonical_codes(lit_lens, kLitLenCodes, lit_codes);
        canonical_codes(dist_lens, kDistCodes, dist_codes);
        canonical_codes(cl_lens, kLengthCodes, cl_codes);
        w.put(final ? 1 : 0, 1);
        w.put(2, 2);  // dynamic Huffman codes
        w.put(uint32_t(hlit - 257), 5);
        w.put(uint32_t(hdist - 1), 5);
        w.put(uint32_t(hclen - 4), 4);
        for (int k = 0; k < hclen; ++k) w.put(cl_lens[kLengthOrder[k]], 3);
        for (int k = 0; k < ncl; ++k) {
            const auto [symbol, extra] = cl[k];
            w.put(cl_codes[symbol], cl_lens[symbol]);
            if (symbol == 16) w.put(extra, 2);
            else if (symbol == 17) w.put(extra, 3);
            else if (symbol == 18) w.put(extra, 7);
        }
        // One table for the run symbols: code, extra bits and the distance
        // code together, so a run costs one look-up and one write (at most
        // 15 + 5 + 1 bits: distance 1 is the only distance, its code one bit).
        struct RunCode {
            uint32_t bits;
            uint8_t count;
        };
        RunCode run_codes[259] = {};
        if (runs) {
            for (int len = 3; len <= 258; ++len) {
                const int c = kLengths.index[len];
                const int code_len = lit_lens[257 + c];
                const int extra = kLengths.extra[c];
                uint32_t v = lit_codes[257 + c];
                v |= uint32_t(len - kLengths.base[c]) << code_len;
                v |= uint32_t(dist_codes[0]) << (code_len + extra);
                run_codes[len] = {v, uint8_t(code_len + extra + dist_lens[0])};
            }
        }
        const uint16_t* sym = symbols_.data();
        for (size_t k = 0; k < count; ++k) {
            const uint16_t s = sym[k];
            if (s < 256) {
                w.put(lit_codes[s], lit_lens[s]);
            } else {
                const RunCode& r = run_codes[s - 256];
                w.put(r.bits, r.count);
            }
        }
        w.put(lit_codes[kEndOfBlock], lit_lens[kEndOfBlock]);
    }
    if (final) w.align();
    else w.whole_bytes();
    *used = w.pos;
    bits_ = w.bits;
    bit_count_ = w.count;
}

void RunDeflater::sync_flush(uint8_t* out, size_t* used) {
    BitWriter w{out, *used, bits_, bit_count_};
    stored_blocks(w, {}, false);
    *used = w.pos;
    bits_ = 0;
    bit_count_ = 0;
}

}  // namespace zarvik::png
