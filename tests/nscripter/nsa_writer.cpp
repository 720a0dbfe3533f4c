/*
 * Builds NSA archives and their packed entries in memory, byte by byte, so that tests control the
 * layout, type codes and placement of data. The entry helpers pack plain bytes and record the
 * unpacked size; WriteNsa then joins the finished entries into one image without looking inside
 * them. SPB pictures go through BitWriter, which the encoder fills in strict order from the size
 * fields to the last pixel group.
 */
#include "tests/nscripter/nsa_writer.h"

#include "cli/archive_writer.h"

#include <bzlib.h>

#include <cstring>

namespace {

// Keeps just the low 16 bits of v, so an entry count above 65535 would wrap.
void PutBE16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutBE32(Bytes* out, uint32_t v) {
  PutBE16(out, v >> 16);
  PutBE16(out, v & 0xFFFF);
}

// Bits of v, at least 1.
uint32_t BitWidth(uint32_t v) {
  // The codes measured here are at most 255, so the shift stays well below the 32 bits at which it
  // would be undefined.
  uint32_t bits = 1;
  while ((v >> bits) != 0) ++bits;
  return bits;
}

// A delta d as the decoder takes it: odd v adds (v >> 1) + 1, even v subtracts v >> 1.
uint32_t DeltaCode(int d) { return d > 0 ? static_cast<uint32_t>(2 * d - 1) : static_cast<uint32_t>(-2 * d); }

}  // namespace

// Writes the highest of the `bits` low bits first, filling each byte from its top: Put(5, 3) into
// an empty writer gives 0xA0. When used_ is 0 the last byte is full or there is none yet, so a new
// one is started.
void BitWriter::Put(uint32_t value, uint32_t bits) {
  for (uint32_t i = bits; i-- > 0;) {
    if (used_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
    used_ = (used_ + 1) & 7u;
  }
}

// The unused low bits of the last byte are zero, because bytes are appended as 0 and bits are only
// set.
Bytes BitWriter::Finish() { return bytes_; }

Bytes WriteNsa(const std::vector<NsaEntry>& entries, int layout, const NsaDataLayout& data) {
  // The data area first, so that the records know their offsets.
  std::vector<uint32_t> offsets(entries.size());
  Bytes area(data.gap, 0);
  for (size_t k = 0; k < entries.size(); ++k) {
    const NsaEntry& e = entries[data.reversed ? entries.size() - 1 - k : k];
    while (area.size() % data.align != 0) area.push_back(0);
    // Offsets count from the start of the data area and are kept under the entry's own index, so
    // records stay in the given order even when the data is reversed. data.align must not be 0.
    offsets[data.reversed ? entries.size() - 1 - k : k] = static_cast<uint32_t>(area.size());
    area.insert(area.end(), e.data.begin(), e.data.end());
  }
  Bytes records;
  for (size_t k = 0; k < entries.size(); ++k) {
    const NsaEntry& e = entries[k];
    records.insert(records.end(), e.name.begin(), e.name.end());
    records.push_back(0);
    if (layout != 0) records.push_back(e.typeCode);
    PutBE32(&records, offsets[k]);
    PutBE32(&records, static_cast<uint32_t>(e.data.size()));
    if (layout != 0) PutBE32(&records, e.unpackedSize);
  }
  Bytes out;
  if (layout == 2) out.push_back(0xEE);
  // Two 14-byte records in layout 0 give 6 + 28 = 34. Layout 2 stores one less than the file
  // position, since its base counts from after the leading byte.
  const uint32_t dataBase = static_cast<uint32_t>(out.size() + 6 + records.size());
  PutBE16(&out, static_cast<uint32_t>(entries.size()));
  PutBE32(&out, layout == 2 ? dataBase - 1 : dataBase);
  out.insert(out.end(), records.begin(), records.end());
  out.insert(out.end(), area.begin(), area.end());
  return out;
}

NsaEntry StoredEntry(const std::string& name, const Bytes& data) {
  return {name, 0, data, static_cast<uint32_t>(data.size())};
}

NsaEntry LzssEntry(const std::string& name, const Bytes& plain) {
  return {name, 2, EncodeLzss(plain), static_cast<uint32_t>(plain.size())};
}

NsaEntry NbzEntry(const std::string& name, const Bytes& plain, uint8_t typeCode) {
  const Bytes data = NbzData(static_cast<uint32_t>(plain.size()), Bzip2(plain));
  return {name, typeCode, data, static_cast<uint32_t>(plain.size())};
}

Bytes EncodeLzss(const Bytes& plain) { return EncodeLzss(plain.data(), plain.size()); }

// `pixels` must hold width * height * 3 bytes, interleaved; each of the three channels is written
// as a complete plane before the next.
Bytes EncodeSpb(uint32_t width, uint32_t height, const Bytes& pixels) {
  BitWriter bits;
  bits.Put(width, 16);
  bits.Put(height, 16);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    std::vector<uint8_t> order;  // serpentine visiting order
    for (uint32_t r = 0; r < height; ++r) {
      for (uint32_t i = 0; i < width; ++i) {
        const uint32_t x = (r & 1) == 0 ? i : width - 1 - i;
        order.push_back(pixels[(static_cast<size_t>(r) * width + x) * 3 + plane]);
      }
    }
    // The first value of a plane is stored whole and the groups start at the second pixel. An
    // image without pixels still gets this byte for each plane.
    uint32_t c = order.empty() ? 0x5A : order[0];
    bits.Put(c, 8);
    for (size_t i = 1; i < order.size(); i += 4) {
      // A group covers 4 pixels; past the last pixel it is padded with "no change".
      int deltas[4];
      uint32_t codes[4];
      uint32_t width8 = 0;
      bool allSame = true;
      uint32_t v = c;
      for (int k = 0; k < 4; ++k) {
        const uint32_t target = i + k < order.size() ? order[i + k] : v;
        int d = static_cast<int>((target - v) & 0xFF);
        // Takes the shorter way round modulo 256, giving -127 to 128: from 4 to 250 the difference
        // 246 becomes -10, whose code 20 needs 5 bits.
        if (d > 128) d -= 256;
        deltas[k] = d;
        codes[k] = DeltaCode(d);
        if (d != 0) allSame = false;
        const uint32_t need = d == -128 ? 8 : BitWidth(codes[k]);
        if (need > width8) width8 = need;
        v = target;
      }
      if (allSame) {
        bits.Put(0, 3);
        continue;
      }
      // The widest code sets the width for the whole group. Widths 1 and 2 share prefix 7 and a
      // further bit; widths 3 to 7 use prefixes 1 to 5, and width 8 uses 6.
      if (width8 <= 2) {
        bits.Put(7, 3);
        bits.Put(width8 - 1, 1);
      } else {
        bits.Put(width8 == 8 ? 6 : width8 - 2, 3);
      }
      for (int k = 0; k < 4; ++k) {
        c = (c + static_cast<uint32_t>(deltas[k])) & 0xFF;
        // At width 8 the pixel values themselves are written instead of delta codes. c is advanced
        // in both cases, as the next group's deltas start from it.
        bits.Put(width8 == 8 ? c : codes[k], width8);
      }
    }
  }
  return bits.Finish();
}

Bytes Bzip2(const Bytes& plain) {
  // The library asks for one percent plus 600 bytes of headroom for data that does not shrink. A
  // failed compression returns an empty result.
  Bytes out(plain.size() + plain.size() / 100 + 600);
  unsigned int size = static_cast<unsigned int>(out.size());
  Bytes in = plain;
  in.push_back(0);  // never an empty buffer: the library refuses a null source
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, reinterpret_cast<char*>(in.data()),
                               static_cast<unsigned int>(plain.size()), 9, 0, 0) != BZ_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// The prefix is written as given and not checked against the stream, so a mismatched length can be
// produced as well.
Bytes NbzData(uint32_t prefix, const Bytes& stream) {
  Bytes out;
  PutBE32(&out, prefix);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same size and seed give the same bytes. Ten of the sixteen values of the top four bits
// repeat the previous byte; otherwise a letter from a to g is taken, as it is for the first byte.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly short runs from a small alphabet, so LZSS and bzip2 have matches to find.
    out[i] = (x >> 28) < 10 && i > 0 ? out[i - 1] : static_cast<uint8_t>('a' + ((x >> 16) % 7));
  }
  return out;
}
