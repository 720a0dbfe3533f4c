// Small writers of the sound containers the KbMedia tests open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kmp_test {

inline void PutLE16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

inline void PutLE32(std::vector<uint8_t>* out, uint32_t value) {
  PutLE16(out, value & 0xFFFF);
  PutLE16(out, value >> 16);
}

inline void PutText(std::vector<uint8_t>* out, const char* text) {
  for (; *text != '\0'; ++text) out->push_back(static_cast<uint8_t>(*text));
}

// Sample bytes that differ from frame to frame, so a wrong offset shows.
inline std::vector<uint8_t> Ramp(uint32_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return data;
}

// The canonical 44-byte RIFF WAVE of linear PCM.
inline std::vector<uint8_t> WaveFile(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t frames) {
  const uint32_t blockAlign = channels * bits / 8;
  const std::vector<uint8_t> data = Ramp(frames * blockAlign);
  std::vector<uint8_t> out;
  PutText(&out, "RIFF");
  PutLE32(&out, 36 + static_cast<uint32_t>(data.size()));
  PutText(&out, "WAVEfmt ");
  PutLE32(&out, 16);
  PutLE16(&out, 1);
  PutLE16(&out, channels);
  PutLE32(&out, rate);
  PutLE32(&out, rate * blockAlign);
  PutLE16(&out, blockAlign);
  PutLE16(&out, bits);
  PutText(&out, "data");
  PutLE32(&out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// StudioMiris WDT, 16-bit stereo: "wdt0" without a loop (loopBytes 0), "wdt1"
// with introBytes of intro followed by loopBytes that repeat.
inline std::vector<uint8_t> WdtFile(uint32_t rate, uint32_t introBytes, uint32_t loopBytes) {
  const std::vector<uint8_t> data = Ramp(introBytes + loopBytes);
  std::vector<uint8_t> out;
  if (loopBytes == 0) {
    PutText(&out, "wdt0");
    PutLE32(&out, introBytes);  // 0x04(4): pcm bytes
    PutLE16(&out, 0);
  } else {
    PutText(&out, "wdt1");
    PutLE32(&out, introBytes);  // 0x04(4): intro bytes
    PutLE32(&out, loopBytes);   // 0x08(4): loop bytes
    PutLE16(&out, 0);
  }
  PutLE16(&out, 2);         // 0x0A/0x0E(2): channels
  PutLE32(&out, rate);      // 0x0C/0x10(4): sample rate
  PutLE32(&out, rate * 4);  // bytes per second, not read
  PutLE16(&out, 4);         // 0x14/0x18(2): block align
  PutLE16(&out, 16);        // 0x16/0x1A(2): bits per sample
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A mono 16-bit VisualArts NWA at 22050 Hz of one block of 2000 samples at
// compression `level`, its codes all 0 (the stored first sample, 0, throughout).
inline std::vector<uint8_t> NwaTrack(uint32_t level) {
  std::vector<uint8_t> b;
  PutLE16(&b, 1);
  PutLE16(&b, 16);
  const uint32_t size = 48 + 2 + 750;
  for (uint32_t field : {22050u, level, 0u, 1u, 4000u, size, 2000u, 2000u, 2000u, 0u, 48u}) PutLE32(&b, field);
  b.resize(size, 0);
  return b;
}

// Writes a text file, for the loop files that lie beside a game's tracks.
inline bool WriteText(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace kmp_test
