// quorvanedec: one game sound file in, raw audio out, with the loops and the
// fade of the foobar2000 and Winamp 3 components.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define QUORVANE_TYPE_DEC (quorvane_dec_get_type())
G_DECLARE_FINAL_TYPE(QuorvaneDec, quorvane_dec, QUORVANE, DEC, GstElement)

G_END_DECLS
