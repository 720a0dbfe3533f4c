// BasiL WPD, a 68-byte header:
//   0x00(4): " DPW"   0x04(4): 1   0x08(4): 2   0x0C(4): channels
//   0x10(4): bits     0x14(4): sample rate      0x18(4): decoded bytes
//   0x2C(2): bytes per frame                    0x44:    payload to the end
// The payload begins with four u32 start offsets, from the payload's first
// byte, of four streams read independently: 3-bit codes (least significant
// bit first, running across bytes), nibbles (low first), bytes and u16 words.
// One running 16-bit value serves every channel; each code changes it and
// writes it, code 7 repeats it.
#include "core/rl_dpcm.h"

#include <cstring>

#include "core/codec.h"
#include "platform/windows_api.h"

namespace {

constexpr uint32_t kOffsetTableBytes = 16;
// Code 7 writes the value at most 255 times.
constexpr uint32_t kLongestRunBytes = 255 * 2;

// One of the four streams. Past the payload's end it gives zeros, stays put
// and says so in `*over`.
struct ByteCursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
  bool* over;

  uint32_t Next() {
    if (pos < size) return data[pos++];
    *over = true;
    return 0;
  }
};

uint32_t RlDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  RlState& rl = dec->work.rlDpcm;
  if (rl.readPos >= dec->pcmBytes) return 0;
  const uint32_t left = dec->pcmBytes - rl.readPos;
  const uint64_t wanted = uint64_t{frames} * dec->blockAlign;
  const uint32_t bytes = wanted < left ? static_cast<uint32_t>(wanted) : left;
  memcpy(out, rl.pcmBuffer + rl.readPos, bytes);
  rl.readPos += bytes;
  // A frame cut short by the end is copied but not counted.
  return bytes / dec->blockAlign;
}

// Every frame is in memory: a seek only moves the read position.
void RlSeek(Decoder* dec, uint32_t frame) {
  dec->currentFrame = frame;
  const uint64_t pos = uint64_t{frame} * dec->blockAlign;
  dec->work.rlDpcm.readPos = pos < dec->pcmBytes ? static_cast<uint32_t>(pos) : dec->pcmBytes;
}

// Decoded at open: there is no stream.
void RlReset(Decoder* dec) { dec->work.rlDpcm.readPos = 0; }

// Fills `out` with `outBytes` bytes decoded from the payload. Reads past the
// payload's end give zero bytes. Returns how many bytes were written before
// the first such read (outBytes when there was none).
uint32_t RlDecodeAll(const uint8_t* payload, uint32_t payloadBytes, uint8_t* out, uint32_t outBytes) {
  // A table cut short reads its missing bytes as zero, like every stream.
  uint8_t table[kOffsetTableBytes] = {};
  memcpy(table, payload, payloadBytes < kOffsetTableBytes ? payloadBytes : kOffsetTableBytes);
  uint32_t start[4];
  for (uint32_t i = 0; i < 4; ++i) start[i] = ReadLE32(table + 4 * i);
  bool over = payloadBytes < kOffsetTableBytes;
  ByteCursor codes = {payload, payloadBytes, start[0], &over};
  ByteCursor nibbles = {payload, payloadBytes, start[1], &over};
  ByteCursor bytes = {payload, payloadBytes, start[2], &over};
  ByteCursor words = {payload, payloadBytes, start[3], &over};
  uint32_t backed = over ? 0 : outBytes;

  uint32_t codeBits = 0;  // bits not yet taken, lowest first
  uint32_t codeBitCount = 0;
  uint32_t nibbleByte = 0;
  bool highNibbleNext = false;
  auto nextNibble = [&]() -> uint32_t {
    if (highNibbleNext) {
      highNibbleNext = false;
      return nibbleByte >> 4;
    }
    nibbleByte = nibbles.Next();
    highNibbleNext = true;
    return nibbleByte & 0x0F;
  };

  uint32_t value = 0;  // 16 bits, wrapping: kept in the low half
  uint32_t written = 0;
  while (written < outBytes) {
    if (codeBitCount < 3) {
      codeBits |= codes.Next() << codeBitCount;
      codeBitCount += 8;
    }
    const uint32_t code = codeBits & 7;
    codeBits >>= 3;
    codeBitCount -= 3;

    uint32_t repeat = 1;
    switch (code) {
      case 0: {
        const uint32_t low = words.Next();
        value = low | words.Next() << 8;
        break;
      }
      case 1: value += nextNibble(); break;
      case 2: value -= nextNibble(); break;
      case 3: value += bytes.Next(); break;
      case 4: value -= bytes.Next(); break;
      case 5:
      case 6: {
        // The nibble is read before the byte.
        const uint32_t high = nextNibble();
        const uint32_t delta = (high << 8) + bytes.Next();
        value = code == 5 ? value + delta : value - delta;
        break;
      }
      default:  // 7: a run of the value, n times in all, once for n of 0
        repeat = bytes.Next();
        if (repeat == 0) repeat = 1;
        break;
    }
    value &= 0xFFFF;
    if (over && backed == outBytes) backed = written;  // this code and all after it lack data
    const uint8_t low = static_cast<uint8_t>(value);
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    // The run stops where the output ends; a last sample that does not fit
    // whole gives only its low byte.
    for (; repeat > 0 && written < outBytes; --repeat) {
      out[written++] = low;
      if (written < outBytes) out[written++] = high;
    }
  }
  return backed;
}

void RlFreeSound(Decoder* dec) {
  if (dec->work.rlDpcm.pcmBuffer != nullptr) HeapFree(GetProcessHeap(), 0, dec->work.rlDpcm.pcmBuffer);
  dec->work.rlDpcm.pcmBuffer = nullptr;
}

}  // namespace

const CodecEntries kRlDpcmCodec = {
    .id = kCodecRlDpcm,
    .name = "RL-DPCM",
    .decode = RlDecode,
    .seek = RlSeek,
    .reset = RlReset,
    .close = RlFreeSound,
};

uint64_t RlMaxPcmBytes(uint32_t payloadBytes) { return (uint64_t{payloadBytes} * 8 + 2) / 3 * kLongestRunBytes; }

bool RlLoadSound(Decoder* dec, uint32_t streamSize) {
  RlState& rl = dec->work.rlDpcm;
  rl.pcmBuffer = nullptr;
  rl.readPos = 0;
  // Sized from the header only when the payload could have described that
  // much: a small file must not be able to ask for gigabytes.
  const uint32_t payloadBytes = streamSize - kRlHeaderBytes;
  if (payloadBytes < kOffsetTableBytes || dec->pcmBytes > kRlMaxPcmBytes ||
      dec->pcmBytes > RlMaxPcmBytes(payloadBytes)) {
    return false;
  }

  uint8_t* payload = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, payloadBytes));
  if (payload == nullptr) return false;
  StreamSeek(dec, kRlHeaderBytes);
  if (StreamRead(dec, payload, payloadBytes) != payloadBytes) {
    HeapFree(GetProcessHeap(), 0, payload);
    return false;
  }
  // At least one byte, so that an empty sound still owns a block.
  rl.pcmBuffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, dec->pcmBytes > 0 ? dec->pcmBytes : 1));
  if (rl.pcmBuffer == nullptr) {
    HeapFree(GetProcessHeap(), 0, payload);
    return false;
  }
  dec->dataBytes = RlDecodeAll(payload, payloadBytes, rl.pcmBuffer, dec->pcmBytes);
  HeapFree(GetProcessHeap(), 0, payload);

  dec->stream->ops->Release(dec->stream);
  dec->stream = nullptr;
  return true;
}
