// The archive writers: NSA/SAR and PAK indexes, LZSS, NBZ and zlib entries.
#include "cli/archive_writer.h"

#include <bzlib.h>
#include <zlib.h>

#include <climits>
#include <cstring>

namespace {

void PutBe16(ByteVector* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutBe32(ByteVector* out, uint32_t v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v & 0xFFFF);
}

void PutLe32(ByteVector* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// NSA record: name, 0, type code, offset, stored size, unpacked size; SAR:
// name, 0, offset, size.
constexpr uint32_t kNsaHeadBytes = 6;  // 0x00(2): entry count; 0x02(4): data base
constexpr uint32_t kLongRecordFields = 13;
constexpr uint32_t kShortRecordFields = 8;
// PAK record: u32 name length, name, then five u32 fields.
constexpr uint32_t kPakRecordFields = 24;
constexpr uint32_t kPakVersion = 2;
// The PAK reader expects the index to start with 0x78 0x9C, the header that
// zlib writes at its default level.
constexpr int kPakIndexLevel = 6;

// LZSS: 256-byte window, stored positions biased by 17, matches of 2 to 17.
constexpr uint32_t kWindow = 256;
constexpr uint32_t kPositionBias = 17;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kMaxMatch = 17;
constexpr uint8_t kWindowFill = 0x20;     // the window starts as spaces
constexpr uint32_t kHashSize = 1u << 16;  // a hash of the match's first two bytes

class BitPacker {
 public:
  explicit BitPacker(ByteVector* out) : out_(out) {}
  void Put(uint32_t value, uint32_t bits) {
    acc_ = (acc_ << bits) | value;
    used_ += bits;
    while (used_ >= 8) {
      used_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> used_));
    }
  }
  void Finish() {
    if (used_ > 0) out_->push_back(static_cast<uint8_t>(acc_ << (8 - used_)));
    used_ = 0;
  }

 private:
  ByteVector* out_;
  uint64_t acc_ = 0;
  uint32_t used_ = 0;
};

}  // namespace

uint64_t NsaIndexSize(const std::vector<PackedEntry>& entries, bool longRecords) {
  uint64_t size = kNsaHeadBytes;
  const uint32_t fields = longRecords ? kLongRecordFields : kShortRecordFields;
  for (const PackedEntry& e : entries) size += e.name.size() + 1 + fields;
  return size;
}

ByteVector NsaIndex(const std::vector<PackedEntry>& entries, bool longRecords) {
  ByteVector out;
  out.reserve(static_cast<size_t>(NsaIndexSize(entries, longRecords)));
  PutBe16(&out, static_cast<uint32_t>(entries.size()));
  PutBe32(&out, static_cast<uint32_t>(NsaIndexSize(entries, longRecords)));
  uint32_t offset = 0;
  for (const PackedEntry& e : entries) {
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    if (longRecords) out.push_back(static_cast<uint8_t>(e.method));
    PutBe32(&out, offset);
    PutBe32(&out, e.storedSize);
    if (longRecords) PutBe32(&out, e.unpackedSize);
    offset += e.storedSize;
  }
  return out;
}

uint64_t PakIndexSize(const std::vector<PackedEntry>& entries) {
  uint64_t size = 0;
  for (const PackedEntry& e : entries) size += kPakRecordFields + e.name.size();
  return size;
}

ByteVector PakIndex(const std::vector<PackedEntry>& entries) {
  ByteVector index;
  index.reserve(static_cast<size_t>(PakIndexSize(entries)));
  uint32_t offset = 0;
  for (const PackedEntry& e : entries) {
    PutLe32(&index, static_cast<uint32_t>(e.name.size()));
    index.insert(index.end(), e.name.begin(), e.name.end());
    PutLe32(&index, offset);          // data offset from the start of the data area
    PutLe32(&index, e.unpackedSize);  // not read by the readers; packers put the size here too
    PutLe32(&index, e.unpackedSize);
    PutLe32(&index, e.method);
    PutLe32(&index, e.storedSize);
    offset += e.storedSize;
  }
  ByteVector packed;
  if (!EncodeZlib(index.data(), index.size(), kPakIndexLevel, &packed)) return {};
  ByteVector out;
  PutLe32(&out, kPakVersion);                            // 0x00(4): version
  PutLe32(&out, static_cast<uint32_t>(entries.size()));  // 0x04(4): entry count
  PutLe32(&out, static_cast<uint32_t>(index.size()));    // 0x08(4): index size
  PutLe32(&out, static_cast<uint32_t>(packed.size()));   // 0x0C(4): stored index size
  out.resize(kPakHeadSize, 0);                           // 0x10(260): not read
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

ByteVector EncodeLzss(const uint8_t* data, size_t size) {
  ByteVector out;
  out.reserve(size + size / 8 + 1);
  BitPacker bits(&out);
  // The window's initial spaces sit before the data, so that matches may
  // reach into them as the decoder's window does.
  ByteVector text(kWindow, kWindowFill);
  text.insert(text.end(), data, data + size);
  const size_t end = text.size();
  std::vector<int32_t> head(kHashSize, -1);
  int32_t previous[kWindow];  // the chain, by position mod 256: only the window's positions matter
  auto hash = [&](size_t pos) { return (static_cast<uint32_t>(text[pos]) << 8) | text[pos + 1]; };
  auto insert = [&](size_t pos) {
    if (pos + 1 >= end) return;
    const uint32_t h = hash(pos);
    previous[pos % kWindow] = head[h];
    head[h] = static_cast<int32_t>(pos);
  };
  for (size_t pos = 0; pos < kWindow; ++pos) insert(pos);
  size_t pos = kWindow;
  while (pos < end) {
    const size_t longest = end - pos < kMaxMatch ? end - pos : kMaxMatch;
    size_t bestLength = 0;
    size_t bestPos = 0;
    if (longest >= kMinMatch) {
      for (int32_t cand = head[hash(pos)]; cand >= 0 && pos - static_cast<size_t>(cand) <= kWindow;) {
        const size_t c = static_cast<size_t>(cand);
        size_t length = 0;
        while (length < longest && text[c + length] == text[pos + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestPos = c;
          if (length == longest) break;
        }
        const int32_t next = previous[c % kWindow];
        if (next >= cand) break;
        cand = next;
      }
    }
    size_t advance = 1;
    if (bestLength >= kMinMatch) {
      // Window index of the source: its position in the output, mod 256.
      const uint32_t source = static_cast<uint32_t>((bestPos - kWindow) & (kWindow - 1));
      bits.Put(0, 1);
      bits.Put((source - kPositionBias) & (kWindow - 1), 8);
      bits.Put(static_cast<uint32_t>(bestLength - kMinMatch), 4);
      advance = bestLength;
    } else {
      bits.Put(1, 1);
      bits.Put(text[pos], 8);
    }
    for (size_t i = 0; i < advance; ++i) insert(pos + i);
    pos += advance;
  }
  bits.Finish();
  return out;
}

bool EncodeNbz(const uint8_t* data, size_t size, ByteVector* out) {
  if (size > UINT32_MAX) return false;
  // bzip2's bound: the input plus 1% plus 600 bytes.
  unsigned int capacity =
      static_cast<unsigned int>(size + size / 100 + 601 < UINT32_MAX ? size + size / 100 + 601 : UINT32_MAX);
  out->assign(4 + static_cast<size_t>(capacity), 0);
  (*out)[0] = static_cast<uint8_t>(size >> 24);
  (*out)[1] = static_cast<uint8_t>(size >> 16);
  (*out)[2] = static_cast<uint8_t>(size >> 8);
  (*out)[3] = static_cast<uint8_t>(size);
  // The library refuses a null source, even for no bytes.
  static const uint8_t kNothing = 0;
  if (size == 0) data = &kNothing;
  const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data() + 4), &capacity,
                                              const_cast<char*>(reinterpret_cast<const char*>(data)),
                                              static_cast<unsigned int>(size), 9, 0, 0);
  if (result != BZ_OK) return false;
  out->resize(4 + static_cast<size_t>(capacity));
  return true;
}

bool EncodeZlib(const uint8_t* data, size_t size, int level, ByteVector* out) {
  if (size > UINT32_MAX) return false;
  uLongf capacity = compressBound(static_cast<uLong>(size));
  out->assign(capacity, 0);
  if (compress2(out->data(), &capacity, data, static_cast<uLong>(size), level) != Z_OK) return false;
  out->resize(capacity);
  return true;
}

bool IsCp932LeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (size_t i = 0; i < folded.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(folded[i]);
    if (IsCp932LeadByte(byte)) {
      ++i;  // its trail byte is no letter, even where it looks like one
    } else if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte - 'A' + 'a');
    } else if (byte == '/') {
      folded[i] = '\\';  // other packers write '/' between folders; the readers take both
    }
  }
  return folded;
}
