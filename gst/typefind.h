// Type finding: which game sound files this plug-in plays, by their content.
#pragma once

#include <gst/gst.h>

#include "core/decoder.h"

// The caps media type of every file this plug-in decodes; the container
// field names the family (for example "audio/x-quorvane, container=(string)nwa").
#define QV_MEDIA_TYPE "audio/x-quorvane"

// Suggests our caps for a file the decoder core opens, except RIFF WAVE
// (wavparse plays it) and headerless OKI (which any unknown file would be).
void QvTypeFind(GstTypeFind* find, gpointer data);

// The container of a caps family, or null.
const ContainerInfo* QvContainerByFamily(const char* family);

// Registers QvTypeFind, and headerless OKI for *.pcm files alone as a
// guess by extension, which type finding takes only when no content matches.
gboolean QvRegisterTypeFinders(GstPlugin* plugin);
