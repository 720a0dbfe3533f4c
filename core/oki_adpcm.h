// Headerless OKI (Dialogic) ADPCM, the probe's fallback.
#pragma once

struct CodecEntries;

extern const CodecEntries kOkiAdpcmCodec;
