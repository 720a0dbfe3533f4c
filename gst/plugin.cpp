// The GStreamer plug-in "quorvane": the type finders and the decoder element.
#include <gst/gst.h>

#include "gst/quorvanedec.h"
#include "gst/typefind.h"
#include "quorvane_version.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  // The only element for these caps: primary, so that decodebin and playbin take it.
  return QvRegisterTypeFinders(plugin) && gst_element_register(plugin, "quorvanedec", GST_RANK_PRIMARY, QUORVANE_TYPE_DEC);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvane,
                  "Plays the sound files of Japanese PC games, with their loops and a fade-out", PluginInit,
                  QV_VERSION, "MIT/X11", "Quorvane", "Unknown package origin")
