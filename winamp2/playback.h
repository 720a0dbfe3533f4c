// The one sound a Winamp 2 host plays at a time: opened by Play, decoded on a
// thread of its own into the host's output module, ended by Stop.
#pragma once

#include <cstdint>

#include "winamp2/settings.h"
#include "winamp2/winamp2_abi.h"

struct Decoder;
struct LoopFade;

// Frames per render call: the size the command-line tool renders in, so the
// fade's steps (its gain changes between calls) fall on the same frames.
constexpr uint32_t kBlockFrames = 1024;

// Opens `path` through the probe; null when it does not open or its frames
// are not plain PCM a host can take.
Decoder* OpenSoundFile(const char* path);
// Its loop-and-fade controller configured with `settings`, or null.
LoopFade* CreatePlayController(Decoder* dec, const PlaySettings& settings);

// The module's callbacks that concern the playing sound. `module` is the
// record the host filled (its output module, visualisation and DSP).
int PlayFile(WaInModule* module, const char* path, const PlaySettings& settings);
void StopPlayback(void);
void PausePlayback(void);
void UnPausePlayback(void);
int IsPlaybackPaused(void);
int GetPlayingLengthMs(void);
int GetPlayingOutputTime(void);
void SeekPlayback(int ms);
// The playing file's title and length; false when nothing plays.
bool GetPlayingInfo(char* title, uint32_t size, int* lengthMs);
