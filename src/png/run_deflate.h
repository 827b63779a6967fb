#pragma once
// A deflate encoder for filtered scanlines that looks for runs only
// (matches at distance 1, as zlib's Z_RLE strategy does) and codes every
// block with its own Huffman codes. On photo-like screens longer matches
// are rare and seldom worth their codes, so this writes about what zlib's
// run strategy writes, several times faster: the work per byte is one
// compare, one count and one table look-up.
//
// The output is raw deflate (no zlib wrapper). A piece of a stream ends
// either with the final block or with a sync flush (an empty stored
// block), after which a piece deflated elsewhere can follow.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zarvik::png {

class RunDeflater {
public:
    // The most bytes that `blocks` calls of block() holding `bytes` in
    // all, and one sync_flush() or a final block, can write.
    static size_t bound(size_t bytes, size_t blocks);

    // Starts a new piece: the next block has no byte before it to repeat.
    void reset() { have_prev_ = false; }

    // Writes `data` as one block (dynamic codes, or stored when that is
    // smaller) at `out + *used`, advancing *used. Runs may reach back into
    // the previous block of this piece. `final` sets the block's last-block
    // bit and pads the stream to a whole byte.
    void block(std::span<const uint8_t> data, bool final, uint8_t* out, size_t* used);

    // Ends the piece on a byte boundary with an empty stored block.
    void sync_flush(uint8_t* out, size_t* used);

private:
    // Bits not yet written whole, carried from one call to the next.
    uint64_t bits_ = 0;
    int bit_count_ = 0;
    bool have_prev_ = false;
    uint8_t prev_ = 0;
    // A literal is its byte; a run of n bytes is 256 + n (n is 3..258).
    std::vector<uint16_t> symbols_;
};

}  // namespace zarvik::png
