/*
 * Decodes a Deflate64 stream block by block into one buffer that holds both the history for
 * back-references and the output not yet written. Inflater reads each block's type, then copies
 * its bytes or builds two Huffman tables and follows their codes. BitReader supplies the bits and
 * Huffman turns them into symbols. Taking bits is unchecked for speed, so the callers refill
 * first, and check_overrun() later finds out whether padding past the end was consumed. Output
 * reaches the sink when the buffer fills up and after the final block.
 */
#include "zip/deflate64.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "zip/zip_error.hpp"

namespace orv::install {
namespace {

[[noreturn]] void corrupt(const char* detail) {
    throw ZipError(std::string("corrupt Deflate64 data: ") + detail);
}

// Distance code 31 reaches back at most 49153 + 16383 = 65536 bytes, so this much history covers
// every distance.
constexpr std::size_t kWindow = 65536;
// Length code 285 gives at most 3 + 65535 bytes.
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kFlushChunk = 1 << 20;
// The history, room for a chunk of new output before it is flushed, one longest match
// and slack for copies that run 8 bytes at a time.
constexpr std::size_t kBufferSize = kWindow + kFlushChunk + kMaxMatch + 16;

// Indexed by symbol - 257. Symbol 265 is index 8: base 11 with one extra bit, so length 11 or 12.
constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Has an entry for each of the 32 symbols a distance table can hold, so codes() needs no range
// check on the distance symbol.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Least-significant-bit-first reader over the entry's blocks. Past the end of the
// data it shifts in zero bytes and counts them; consuming any of those is an error.
class BitReader {
public:
    explicit BitReader(EntryInput& in) : in_(in) {}

    // Makes at least 56 bits available.
    void refill() {
        // The fast path loads 8 bytes but advances only by the whole bytes that fit. With 10 bits
        // held, (63 - 10) >> 3 = 6 bytes are taken and count_ becomes 10 | 56 = 58. The shift
        // needs count_ below 64, and the loop further down can leave exactly 64, so callers must
        // drop at least one bit between two refills.
        if (end_ - p_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p_, 8);  // little-endian host
            bits_ |= word << count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        // Close to the end of a block, bytes are added singly so that a code can span two blocks.
        // Bits the fast path left above count_ equal those of the byte at p_, so OR-ing that byte
        // in again changes nothing.
        while (count_ <= 56) {
            if (p_ == end_ && !next_block()) {
                ++overrun_;
                count_ += 8;  // a zero byte
                continue;
            }
            bits_ |= std::uint64_t(*p_++) << count_;
            count_ += 8;
        }
        check_overrun();
    }
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((1ull << n) - 1)); }
    void drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    std::uint32_t take(unsigned n) {
        std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    std::uint64_t peek_all() const { return bits_; }
    // Drops bits up to the next byte boundary.
    void align() { drop(count_ & 7); }
    // Copies n whole bytes (after align) to out.
    void copy_bytes(std::uint8_t* out, std::size_t n) {
        // Bytes already in the bit buffer come earlier in the stream than those at p_, so they are
        // drained first.
        while (n > 0 && count_ >= 8) {
            *out++ = static_cast<std::uint8_t>(take(8));
            --n;
        }
        check_overrun();
        if (n == 0) return;
        // The buffer is empty; bits above it may hold a copy of the next byte, which
        // is now read directly.
        bits_ = 0;
        count_ = 0;
        while (n > 0) {
            if (p_ == end_ && !next_block()) corrupt("the stream ends early");
            std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
            std::memcpy(out, p_, k);
            out += k;
            p_ += k;
            n -= k;
        }
    }
    void check_overrun() const {
        // Padding enters last, so unconsumed padding is still held in full. With 3 padding bytes
        // and 20 bits left, 24 > 20 shows that 4 padding bits were used.
        if (overrun_ * 8 > count_) corrupt("the stream ends early");
    }

private:
    bool next_block() {
        // This overwrites the previous block's memory, so it may be called only once p_ has
        // reached end_.
        auto block = in_.next();
        p_ = block.data;
        end_ = block.data + block.size;
        return block.size != 0;
    }

    EntryInput& in_;
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    unsigned overrun_ = 0;
};

// Canonical Huffman decoding table: a 10-bit first level, longer codes through
// second-level tables. Entry: symbol << 16 | length; a second-level link has bit 15
// set, the table's offset in the symbol field and its index width as length.
class Huffman {
public:
    static constexpr unsigned kFastBits = 10;

    // Derives the first code of each length, then writes each symbol to every slot whose low bits
    // match its code. Lengths must be 0 to 15, where 0 marks an unused symbol. An incomplete code
    // is accepted: its unassigned slots stay 0, and decode() throws on reaching one.
    void build(const std::uint8_t* lengths, unsigned count) {
        std::array<unsigned, 16> per_length{};
        unsigned max_len = 0;
        for (unsigned i = 0; i < count; ++i) {
            ++per_length[lengths[i]];
            if (lengths[i] > max_len) max_len = lengths[i];
        }
        // Unused symbols must not take code space in the computation of the first codes.
        per_length[0] = 0;
        int left = 1;
        // left counts the codes still free at each length. Keeping it from going negative also
        // ensures that no short code occupies the first-level slot a long code needs for its link.
        for (unsigned len = 1; len <= 15; ++len) {
            left = (left << 1) - static_cast<int>(per_length[len]);
            if (left < 0) corrupt("over-subscribed Huffman code");
        }
        std::array<unsigned, 16> next{};
        unsigned code = 0;
        // Symbol lengths 2, 1, 3, 3 give first codes 0, 2 and 6 for lengths 1, 2 and 3, and so the
        // codes 10, 0, 110 and 111.
        for (unsigned len = 1; len <= 15; ++len) {
            code = (code + per_length[len - 1]) << 1;
            next[len] = code;
        }
        table_.assign(1u << kFastBits, 0);
        const unsigned sub_bits = max_len > kFastBits ? max_len - kFastBits : 0;
        for (unsigned sym = 0; sym < count; ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0) continue;
            // Codes are sent from their top bit, but the reader delivers the first bit lowest, so
            // the index is the reversed code: 110 becomes 011 = 3 and fills slots 3, 11, 19 and so
            // on in steps of 8.
            const unsigned rev = reverse(next[len]++, len);
            if (len <= kFastBits) {
                for (unsigned i = rev; i < (1u << kFastBits); i += 1u << len) table_[i] = (sym << 16) | len;
                continue;
            }
            const unsigned first = rev & ((1u << kFastBits) - 1);
            if (table_[first] == 0) {
                // The offset is the table's size before it grows. Each second-level table is wide
                // enough for the longest code, whichever code creates it.
                table_[first] = (static_cast<std::uint32_t>(table_.size()) << 16) | 0x8000 | sub_bits;
                table_.resize(table_.size() + (1u << sub_bits), 0);
            }
            const unsigned base = table_[first] >> 16;
            // With sub_bits 3, a 12-bit code has 2 bits left for this level and fills 2 of the 8
            // slots.
            for (unsigned i = rev >> kFastBits; i < (1u << sub_bits); i += 1u << (len - kFastBits))
                table_[base + i] = (sym << 16) | len;
        }
    }

    // Needs at least 15 bits in the reader.
    unsigned decode(BitReader& br) const {
        const std::uint64_t bits = br.peek_all();
        std::uint32_t e = table_[bits & ((1u << kFastBits) - 1)];
        if (e & 0x8000) e = table_[(e >> 16) + ((bits >> kFastBits) & ((1u << (e & 0x1F)) - 1))];
        const unsigned len = e & 0x1F;
        if (len == 0) corrupt("invalid Huffman code");
        br.drop(len);
        return e >> 16;
    }

private:
    static unsigned reverse(unsigned code, unsigned len) {
        unsigned r = 0;
        for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
        return r;
    }
    std::vector<std::uint32_t> table_;
};

class Inflater {
public:
    Inflater(EntryInput& in, ByteSink& out) : br_(in), out_(out), buf_(kBufferSize) {}

    void run() {
        bool last = false;
        while (!last) {
            br_.refill();
            last = br_.take(1) != 0;
            switch (br_.take(2)) {
                case 0: stored_block(); break;
                case 1: fixed_tables(); codes(); break;
                case 2: dynamic_tables(); codes(); break;
                default: corrupt("invalid block type");
            }
        }
        // The last bits taken may have been padding with no refill after them to notice it.
        br_.check_overrun();
        flush();
    }

private:
    void make_room(std::size_t need) {
        // need must not exceed kMaxMatch, so that it fits after the slide. The 16 bytes past this
        // limit stay free for the overshoot of copy_match().
        if (pos_ + need <= kWindow + kFlushChunk + kMaxMatch) return;
        // Pending output has to be written before the move below overwrites or abandons it.
        flush();
        // Keep the last 64 KiB as history.
        std::memmove(buf_.data(), buf_.data() + pos_ - kWindow, kWindow);
        pos_ = kWindow;
        flushed_ = pos_;
    }

    void flush() {
        if (pos_ > flushed_) out_.write(buf_.data() + flushed_, pos_ - flushed_);
        flushed_ = pos_;
    }

    void stored_block() {
        br_.align();
        br_.refill();
        const std::uint32_t len = br_.take(16);
        const std::uint32_t nlen = br_.take(16);
        // The second field is the complement of the first: length 5 comes with 0xFFFA.
        if ((len ^ 0xFFFF) != nlen) corrupt("stored block length mismatch");
        // A 16-bit length is at most 65535, below kMaxMatch, so one call makes room for the whole
        // block.
        make_room(len);
        br_.copy_bytes(buf_.data() + pos_, len);
        pos_ += len;
    }

    void fixed_tables() {
        // Symbols 286 and 287 only complete the code; codes() rejects them as lengths.
        std::array<std::uint8_t, 288> lit{};
        for (unsigned i = 0; i < 144; ++i) lit[i] = 8;
        for (unsigned i = 144; i < 256; ++i) lit[i] = 9;
        for (unsigned i = 256; i < 280; ++i) lit[i] = 7;
        for (unsigned i = 280; i < 288; ++i) lit[i] = 8;
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        lit_.build(lit.data(), 288);
        dist_.build(dist.data(), 32);
    }

    void dynamic_tables() {
        br_.refill();
        const unsigned nlit = br_.take(5) + 257;
        const unsigned ndist = br_.take(5) + 1;
        const unsigned ncode = br_.take(4) + 4;
        std::array<std::uint8_t, 19> code_lengths{};
        // Lengths that are not sent stay 0, so their symbols get no code.
        for (unsigned i = 0; i < ncode; ++i) {
            br_.refill();
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(br_.take(3));
        }
        Huffman code_table;
        code_table.build(code_lengths.data(), 19);

        std::array<std::uint8_t, 288 + 32> lengths{};
        unsigned n = 0;
        // Literal and distance lengths form one sequence, and a repeat may cross from the first
        // group into the second. The total is at most 288 + 32, the size of the array.
        while (n < nlit + ndist) {
            br_.refill();
            const unsigned sym = code_table.decode(br_);
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            unsigned repeat;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (n == 0) corrupt("repeated length with no previous length");
                value = lengths[n - 1];
                repeat = 3 + br_.take(2);
            } else if (sym == 17) {
                repeat = 3 + br_.take(3);
            } else {
                repeat = 11 + br_.take(7);
            }
            if (n + repeat > nlit + ndist) corrupt("too many code lengths");
            while (repeat--) lengths[n++] = value;
        }
        // Without symbol 256, codes() could end only by an error. nlit is at least 257, so this
        // index always lies in the literal part.
        if (lengths[256] == 0) corrupt("no end-of-block code");
        lit_.build(lengths.data(), nlit);
        dist_.build(lengths.data() + nlit, ndist);
    }

    void codes() {
        // The pointer stays valid across make_room(), which moves bytes inside buf_ but never
        // resizes it.
        std::uint8_t* const buf = buf_.data();
        for (;;) {
            make_room(kMaxMatch);
            br_.refill();
            const unsigned sym = lit_.decode(br_);
            if (sym < 256) {
                buf[pos_++] = static_cast<std::uint8_t>(sym);
                ++total_;
                continue;
            }
            if (sym == 256) return;
            const unsigned li = sym - 257;
            if (li >= kLengthBase.size()) corrupt("invalid length code");
            const std::size_t len = kLengthBase[li] + br_.take(kLengthExtra[li]);
            // The length took up to 15 + 16 bits and the distance may take 15 + 14. Together that
            // is 60, more than the 56 one refill guarantees.
            br_.refill();
            const unsigned dsym = dist_.decode(br_);
            const std::size_t dist = kDistBase[dsym] + br_.take(kDistExtra[dsym]);
            if (dist > total_) corrupt("a back-reference reaches before the start of the output");
            copy_match(buf, dist, len);
        }
    }

    void copy_match(std::uint8_t* buf, std::size_t dist, std::size_t len) {
        std::uint8_t* dst = buf + pos_;
        const std::uint8_t* src = dst - dist;
        // At distances under 8 the source overlaps each 8-byte step: distance 1 with length 5
        // repeats one byte five times, which only a byte-by-byte copy gets right. The wide copy
        // may write up to 7 bytes past len, which pos_ does not count.
        if (dist >= 8) {
            // Eight bytes at a time; every read lies in bytes already written.
            for (std::size_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
        } else {
            for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
        }
        pos_ += len;
        total_ += len;
    }

    BitReader br_;
    ByteSink& out_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    // Bytes from flushed_ up to pos_ are decoded but not yet written to the sink.
    std::size_t flushed_ = 0;
    std::uint64_t total_ = 0;
    Huffman lit_;
    Huffman dist_;
};

}  // namespace

void inflate_deflate64(EntryInput& in, ByteSink& out) { Inflater(in, out).run(); }

}  // namespace orv::install
