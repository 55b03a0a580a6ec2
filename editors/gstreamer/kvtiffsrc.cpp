// kvtiffsrc, a GStreamer source of a TIFF still or numbered sequence drawn
// through the kvtiff plug-in by the host library:
//
//   gst-launch-1.0 kvtiffsrc location='shots/CLIP%03d.TIF' ! videoconvert ! autovideosink
//   gst-launch-1.0 playbin uri=kvtiff:///home/me/shots/CLIP000.TIF
//
// Buffer n is frame n of the clip, at n / rate seconds (the rate is the
// "framerate" property: TIFF files carry none), drawn by the plug-in at the
// size the caps settle (the clip's own unless downstream asks for another)
// as RGBA or RGB, upright by its file's Orientation tag. Seeks in time go
// to the frame showing at that time.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host_api/kvtiff_host.h"
#include "kvtiff_version.h"

namespace {

using kvtiff::host::Clip;
using kvtiff::host::Failure;
using kvtiff::host::PixelFormat;

// GObject allocates this struct zero-filled and runs no C++ constructors or destructors on it, so
// it holds plain values and raw pointers, and finalize frees what they own. The parent must stay
// the first field, since the casts between the GStreamer types and this one rely on a shared
// address.
struct KvtiffSrc {
  GstPushSrc parent;
  // Set from the application's thread under the object's lock.
  gchar* location;
  // Frames per second as a fraction, 30000 over 1001 for instance. Both parts stay above zero
  // through the property's range, which the divisions in FrameTime and FrameAt need.
  gint rateNumerator;
  gint rateDenominator;
  // The streaming thread's own, from start to stop.
  std::unique_ptr<Clip>* clip;
  // Size, format and stride settled by set_caps. Its format is UNKNOWN until then, which create
  // takes as not negotiated.
  GstVideoInfo info;
  gint64 next;  // the frame the next buffer holds
};

struct KvtiffSrcClass {
  GstPushSrcClass parent_class;
};

// Property ids start at 1 because GObject reserves 0.
enum { kPropLocation = 1, kPropFramerate };

GType kvtiff_src_get_type();
void kvtiff_src_uri_handler_init(gpointer iface, gpointer data);

// The macro ties the type to the functions here by name: kvtiff_src_class_init, kvtiff_src_init
// and the kvtiff_src_parent_class pointer that finalize, fixate and query chain up through.
G_DEFINE_TYPE_WITH_CODE(KvtiffSrc, kvtiff_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, kvtiff_src_uri_handler_init))

KvtiffSrc* Self(gpointer object) {
  // An unchecked cast: the pointer must be an instance of this element, as it is in the callbacks
  // GStreamer makes on it.
  return reinterpret_cast<KvtiffSrc*>(object);
}

// Null before start and after stop, so callers that may run at those times test the result first.
Clip* ClipOf(KvtiffSrc* self) {
  return self->clip != nullptr ? self->clip->get() : nullptr;
}

// Must agree with the upper bounds written out in the template's caps string, as get_caps may not
// offer more than the template does.
constexpr int kLargest = 8191;

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { RGBA, RGB }, width = (int) [ 1, 8191 ], "
                    "height = (int) [ 1, 8191 ], framerate = (fraction) [ 1/2147483647, "
                    "2147483647/1 ], pixel-aspect-ratio = (fraction) 1/1"));

// The time frame n shows at.
GstClockTime FrameTime(const KvtiffSrc* self, gint64 n) {
  // Computes n * denominator * 1e9 / numerator with a wide intermediate product, rounded down. At
  // 30000/1001, frame 1 is at 33366666 ns. Scaling from n each time, and not adding up durations,
  // keeps rounding errors from growing along the clip.
  return gst_util_uint64_scale(static_cast<guint64>(n),
                               static_cast<guint64>(self->rateDenominator) * GST_SECOND,
                               static_cast<guint64>(self->rateNumerator));
}

// The frame showing at time t: the last whose time is t or earlier.
gint64 FrameAt(const KvtiffSrc* self, GstClockTime t) {
  // The inverse of FrameTime, also rounded down, so it can come out one frame short for a time
  // that FrameTime itself rounded down.
  auto n = static_cast<gint64>(
      gst_util_uint64_scale(t, static_cast<guint64>(self->rateNumerator),
                            static_cast<guint64>(self->rateDenominator) * GST_SECOND));
  // Makes up for that rounding. At 3/1, frame 1 is at 333333333 ns, which scales back to
  // 0.999999999 and so to 0; the loop sees that frame 1's time is not past t and moves on to 1.
  while (FrameTime(self, n + 1) <= t) {
    ++n;
  }
  return n;
}

void SetLocation(KvtiffSrc* self, const gchar* location) {
  // Shared by the property setter and the URI handler. The lock keeps start and the getters from
  // reading the string while it is being replaced; a null location is stored as null.
  GST_OBJECT_LOCK(self);
  g_free(self->location);
  self->location = g_strdup(location);
  GST_OBJECT_UNLOCK(self);
}

void kvtiff_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  KvtiffSrc* self = Self(object);
  switch (id) {
    case kPropLocation:
      SetLocation(self, g_value_get_string(value));
      break;
    case kPropFramerate:
      GST_OBJECT_LOCK(self);
      self->rateNumerator = gst_value_get_fraction_numerator(value);
      self->rateDenominator = gst_value_get_fraction_denominator(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void kvtiff_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* param) {
  KvtiffSrc* self = Self(object);
  // Held across the whole switch, since g_value_set_string copies the location and the two halves
  // of the rate must come from the same setting.
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropLocation:
      g_value_set_string(value, self->location);
      break;
    case kPropFramerate:
      gst_value_set_fraction(value, self->rateNumerator, self->rateDenominator);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
  GST_OBJECT_UNLOCK(self);
}

void kvtiff_src_finalize(GObject* object) {
  KvtiffSrc* self = Self(object);
  g_free(self->location);
  // Normally null already, as stop clears it; deleting null does nothing.
  delete self->clip;
  self->clip = nullptr;
  // Must come last: the parent's finalize ends the object's life, so no field may be touched after
  // it.
  G_OBJECT_CLASS(kvtiff_src_parent_class)->finalize(object);
}

gboolean kvtiff_src_start(GstBaseSrc* base) {
  KvtiffSrc* self = Self(base);
  GST_OBJECT_LOCK(self);
  // The settings are copied under the lock and the lock is let go before the file is opened, so
  // opening a slow file doesn't block a thread that reads or sets a property.
  const std::string location = self->location != nullptr ? self->location : "";
  // A file with next numbers beside it is the first of its sequence.
  kvtiff::host::OpenOptions options;
  options.sequence = true;
  options.rate = {self->rateNumerator, self->rateDenominator};
  GST_OBJECT_UNLOCK(self);
  if (location.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No file given (the \"location\" property)."),
                      (nullptr));
    return FALSE;
  }
  // Opened into a local first: on failure the element keeps no clip, and the message goes to the
  // application with the plug-in's result code as debug detail.
  Failure failure;
  std::unique_ptr<Clip> clip = Clip::Open(location, options, &failure);
  if (!clip) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", failure.message.c_str()),
                      ("kvtiff plug-in result %d", failure.result));
    return FALSE;
  }
  delete self->clip;
  self->clip = new std::unique_ptr<Clip>(std::move(clip));
  // The count starts over with each start, so an element that was stopped and started again plays
  // from frame 0.
  self->next = 0;
  return TRUE;
}

gboolean kvtiff_src_stop(GstBaseSrc* base) {
  KvtiffSrc* self = Self(base);
  delete self->clip;
  self->clip = nullptr;
  return TRUE;
}

// Before start, the template's caps; after, the clip's size preferred and
// its rate fixed.
GstCaps* kvtiff_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
  KvtiffSrc* self = Self(base);
  GstCaps* caps = nullptr;
  if (Clip* clip = ClipOf(self)) {
    // The size stays a range so that downstream may ask for a scaled picture; the clip's own size
    // comes in only later, in fixate. The rate is a single value because buffer times are computed
    // from it.
    caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, kLargest, "height",
                               GST_TYPE_INT_RANGE, 1, kLargest, "framerate", GST_TYPE_FRACTION,
                               self->rateNumerator, self->rateDenominator, "pixel-aspect-ratio",
                               GST_TYPE_FRACTION, 1, 1, nullptr);
    GValue formats = G_VALUE_INIT;
    GValue format = G_VALUE_INIT;
    // The 2 only reserves room; the list is still empty until the names are appended.
    gst_value_list_init(&formats, 2);
    g_value_init(&format, G_TYPE_STRING);
    // A clip with alpha offers RGBA first, one without RGB.
    const char* order[2] = {clip->alpha() ? "RGBA" : "RGB", clip->alpha() ? "RGB" : "RGBA"};
    for (const char* name : order) {
      g_value_set_static_string(&format, name);
      gst_value_list_append_value(&formats, &format);
    }
    gst_caps_set_value(caps, "format", &formats);
    // The caps and the list hold copies of their own, so both values are released here.
    g_value_unset(&format);
    g_value_unset(&formats);
  } else {
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  }
  if (filter != nullptr) {
    // The filter comes first so that the caller's order of preference wins. The result is a new
    // reference, and the unfiltered caps are dropped.
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

GstCaps* kvtiff_src_fixate(GstBaseSrc* base, GstCaps* caps) {
  KvtiffSrc* self = Self(base);
  caps = gst_caps_make_writable(caps);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  if (Clip* clip = ClipOf(self)) {
    // Picks the allowed value closest to the clip's. With a clip 1920 wide, an open range gives
    // 1920, while a downstream limit of 1280 gives 1280.
    gst_structure_fixate_field_nearest_int(structure, "width", clip->width());
    gst_structure_fixate_field_nearest_int(structure, "height", clip->height());
  }
  // The parent settles the fields still open, such as the format, where the first of a list is
  // taken; that is why get_caps puts the clip's natural format first.
  return GST_BASE_SRC_CLASS(kvtiff_src_parent_class)->fixate(base, caps);
}

gboolean kvtiff_src_set_caps(GstBaseSrc* base, GstCaps* caps) {
  KvtiffSrc* self = Self(base);
  // Parsed into a local, so caps that are refused leave the earlier info in place.
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) {
    return FALSE;
  }
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  if (format != GST_VIDEO_FORMAT_RGBA && format != GST_VIDEO_FORMAT_RGB) {
    return FALSE;
  }
  self->info = info;
  return TRUE;
}

gboolean kvtiff_src_is_seekable(GstBaseSrc*) {
  // Frames are drawn by number, so playback can go on from any of them without reading those
  // before.
  return TRUE;
}

gboolean kvtiff_src_do_seek(GstBaseSrc* base, GstSegment* segment) {
  KvtiffSrc* self = Self(base);
  const GstClockTime at = segment->rate >= 0 ? segment->start : segment->stop;
  segment->time = segment->start;
  // Only the frame number changes; the next create draws from there. At 25/1 a seek to 100 ms
  // scales to 2.5 and so lands on frame 2, shown from 80 ms.
  self->next = GST_CLOCK_TIME_IS_VALID(at) ? FrameAt(self, at) : 0;
  return TRUE;
}

gboolean kvtiff_src_query(GstBaseSrc* base, GstQuery* query) {
  KvtiffSrc* self = Self(base);
  if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    if (Clip* clip = ClipOf(self)) {
      if (format == GST_FORMAT_TIME) {
        // The end of the last frame is the time the frame after it would have: 50 frames at 25/1
        // last 2 s.
        gst_query_set_duration(query, format, FrameTime(self, clip->frameCount()));
        return TRUE;
      }
      if (format == GST_FORMAT_DEFAULT) {
        // In the default format the length is counted in frames.
        gst_query_set_duration(query, format, clip->frameCount());
        return TRUE;
      }
    }
  }
  // Other queries, other formats and a duration asked for before start are left to the base class.
  return GST_BASE_SRC_CLASS(kvtiff_src_parent_class)->query(base, query);
}

GstFlowReturn kvtiff_src_create(GstPushSrc* push, GstBuffer** out) {
  KvtiffSrc* self = Self(push);
  Clip* clip = ClipOf(self);
  if (clip == nullptr || GST_VIDEO_INFO_FORMAT(&self->info) == GST_VIDEO_FORMAT_UNKNOWN) {
    return GST_FLOW_NOT_NEGOTIATED;
  }
  // The sequence ends here; this check also keeps the narrowing of n to int below within the
  // clip's frame count.
  if (self->next >= clip->frameCount()) {
    return GST_FLOW_EOS;
  }
  const int width = GST_VIDEO_INFO_WIDTH(&self->info);
  const int height = GST_VIDEO_INFO_HEIGHT(&self->info);
  const bool rgb = GST_VIDEO_INFO_FORMAT(&self->info) == GST_VIDEO_FORMAT_RGB;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&self->info), nullptr);
  if (buffer == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("No memory for a %dx%d frame.", width, height),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  Failure failure;
  const gint64 n = self->next;
  // Draws straight into the buffer's memory. The stride comes from the video info because
  // GStreamer pads rows to 4 bytes: an RGB row 5 pixels wide is 15 bytes of picture in a stride of
  // 16.
  const bool drawn =
      clip->Draw(static_cast<int>(n), width, height, rgb ? PixelFormat::kRgb : PixelFormat::kRgba,
                 map.data, GST_VIDEO_INFO_PLANE_STRIDE(&self->info, 0), &failure);
  // Unmapped before either outcome, since the buffer is then released or handed downstream.
  gst_buffer_unmap(buffer, &map);
  if (!drawn) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, RESOURCE, READ,
                      ("Frame %" G_GINT64_FORMAT ": %s", n, failure.message.c_str()),
                      ("kvtiff plug-in result %d", failure.result));
    return GST_FLOW_ERROR;
  }
  GST_BUFFER_PTS(buffer) = FrameTime(self, n);
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  // The gap to the next frame's time, not a fixed length, so buffers meet exactly. At 24000/1001
  // the first three last 41708333, 41708333 and 41708334 ns.
  GST_BUFFER_DURATION(buffer) = FrameTime(self, n + 1) - FrameTime(self, n);
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(n);
  GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(n + 1);
  // Moves on only after a frame was drawn; the caller now owns the buffer.
  self->next = n + 1;
  *out = buffer;
  return GST_FLOW_OK;
}

void kvtiff_src_class_init(KvtiffSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = kvtiff_src_set_property;
  object->get_property = kvtiff_src_get_property;
  object->finalize = kvtiff_src_finalize;
  // The flag tells applications that the value may change only up to the READY state; start reads
  // it once, so a later change would not reach the open clip.
  g_object_class_install_property(
      object, kPropLocation,
      g_param_spec_string("location", "Location",
                          "The first file of a numbered TIFF sequence (CLIP000.TIF), a pattern "
                          "(CLIP%03d.TIF) or a still image",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
  // The lowest rate is 1/G_MAXINT, which keeps zero out of the time arithmetic. The default of
  // 25/1 is repeated in kvtiff_src_init and the two must agree, as GObject doesn't apply it by
  // itself.
  g_object_class_install_property(
      object, kPropFramerate,
      gst_param_spec_fraction("framerate", "Frame rate",
                              "The rate the frames are shown at (TIFF files carry none)", 1,
                              G_MAXINT, G_MAXINT, 1, 25, 1,
                              static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                       GST_PARAM_MUTABLE_READY)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "TIFF sequence source (kvtiff)", "Source/Video",
      "A TIFF still image or numbered sequence of TIFF images, drawn through the kvtiff plug-in",
      "kvtiff");
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = kvtiff_src_start;
  base->stop = kvtiff_src_stop;
  base->get_caps = kvtiff_src_get_caps;
  base->fixate = kvtiff_src_fixate;
  base->set_caps = kvtiff_src_set_caps;
  base->is_seekable = kvtiff_src_is_seekable;
  base->do_seek = kvtiff_src_do_seek;
  base->query = kvtiff_src_query;
  GST_PUSH_SRC_CLASS(klass)->create = kvtiff_src_create;
}

void kvtiff_src_init(KvtiffSrc* self) {
  self->location = nullptr;
  self->rateNumerator = 25;
  self->rateDenominator = 1;
  self->clip = nullptr;
  gst_video_info_init(&self->info);
  self->next = 0;
  // Makes the base class work with segments in nanoseconds, which do_seek relies on when it turns
  // a segment's start into a frame.
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

// kvtiff:///folder/CLIP000.TIF: the location is the URI's path, its
// escapes undone (a pattern's % is written %25).
GstURIType kvtiff_src_uri_type(GType) {
  return GST_URI_SRC;
}

const gchar* const* kvtiff_src_uri_protocols(GType) {
  // Static and ended by a null, as the caller gets the bare pointer and finds the end by it.
  static const gchar* const protocols[] = {"kvtiff", nullptr};
  return protocols;
}

gchar* kvtiff_src_uri_get(GstURIHandler* handler) {
  KvtiffSrc* self = Self(handler);
  GST_OBJECT_LOCK(self);
  gchar* uri = nullptr;
  if (self->location != nullptr) {
    gchar* escaped = g_uri_escape_string(self->location, "/", FALSE);
    uri = g_strconcat("kvtiff://", escaped, nullptr);
    g_free(escaped);
  }
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean kvtiff_src_uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  // Returns a new string with the escapes undone, freed on both paths below; SetLocation keeps its
  // own copy.
  gchar* location = gst_uri_get_location(uri);
  if (location == nullptr || *location == '\0') {
    g_free(location);
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "No file in URI '%s'", uri);
    return FALSE;
  }
  SetLocation(Self(handler), location);
  g_free(location);
  return TRUE;
}

void kvtiff_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = kvtiff_src_uri_type;
  handler->get_protocols = kvtiff_src_uri_protocols;
  handler->get_uri = kvtiff_src_uri_get;
  handler->set_uri = kvtiff_src_uri_set;
}

gboolean PluginInit(GstPlugin* plugin) {
  // The rank lets playbin choose this element by itself for a kvtiff URI; files under other
  // schemes are unaffected, since that is the one protocol it lists.
  return gst_element_register(plugin, "kvtiffsrc", GST_RANK_PRIMARY, kvtiff_src_get_type());
}

}  // namespace

// GST_PLUGIN_DEFINE uses PACKAGE in the plug-in's description and doesn't compile without it.
#define PACKAGE "kvtiff"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kvtiff,
                  "TIFF stills and numbered sequences through the kvtiff plug-in", PluginInit,
                  KVTIFF_VERSION_STRING, "Proprietary", "kvtiff", "kvtiff")
