// Loop points that a game keeps outside its sound files: VisualArts
// (RealLive) games list the loops of their NWA music in Gameexe.ini
//   #DSTRACK = START - END - REPEAT = "name" = "alias"
// (eight-digit frame positions, END 99999999 for the end of the sound) and,
// in some releases, NWAINFO.INI ("name<TAB>LOOPSTART", the loop running to
// the end). Every front end calls this once, right after OpenDecoder, with
// the sound's path where it has one.
#pragma once

#include <cstdint>

struct Decoder;

enum LoopSource : uint8_t {
  kLoopFromContainer,  // the sound's own header, or no loop at all
  kLoopFromGameexe,
  kLoopFromNwaInfo,
};

// The files beside them are read only up to this size.
constexpr uint32_t kGameLoopFileLimit = 4u << 20;

// For an NWA sound without a loop of its own: reads Gameexe.ini, then
// NWAINFO.INI, from the folder of `soundPath` (an ANSI path; null or a bare
// name reads nothing) and takes the loop of the line for the sound's base
// name, compared without its extension and case. A value outside the sound,
// an end before the start, or a file that is missing, binary or too large
// change nothing. Returns where the loop now comes from.
LoopSource ApplyGameLoop(Decoder* dec, const char* soundPath);

// The same from the files' bytes, for hosts that hold them in memory (the
// web page's dropped folder); either may be null.
LoopSource ApplyGameLoopFromText(Decoder* dec, const char* gameexe, uint32_t gameexeBytes, const char* nwaInfo,
                                 uint32_t nwaInfoBytes);

LoopSource GetLoopSource(const Decoder* dec);
// "the sound's own header", "Gameexe.ini", "NWAINFO.INI".
const char* GetLoopSourceName(LoopSource source);
