// The kvtiff producer for MLT (melt, Shotcut, Kdenlive): a TIFF still or
// numbered sequence drawn through the kvtiff plug-in by the host library.
//
//   melt kvtiff:shots/CLIP000.TIF              the sequence from its first file
//   melt kvtiff:'shots/CLIP%03d.TIF'           a pattern
//   <producer mlt_service="kvtiff"><property name="resource">...</property></producer>
//
// Position n of the producer is frame n of the clip. A still (a file with
// no next number beside it) is its one frame at every position, for the
// length MLT gives stills. Each frame is drawn by the plug-in at the size
// the consumer asks for, as 8-bit RGB or RGBA (MLT's own converters make
// the other formats), upright by the frame file's Orientation tag.
#include <framework/mlt.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host_api/kvtiff_host.h"

namespace {

using kvtiff::host::Clip;
using kvtiff::host::Failure;
using kvtiff::host::PixelFormat;

// The producer's own state beside MLT's producer.
struct Producer {
  mlt_producer parent = nullptr;
  // MLT may ask for frames from several threads: the host library takes
  // its clips' calls one at a time.
  std::unique_ptr<Clip> clip;
};

void Close(mlt_producer parent) {
  auto* self = static_cast<Producer*>(parent->child);
  parent->close = nullptr;
  mlt_producer_close(parent);
  delete self;
  std::free(parent);
}

int GetImage(mlt_frame frame, std::uint8_t** buffer, mlt_image_format* format, int* width,
             int* height, int /*writable*/) {
  auto* self = static_cast<Producer*>(mlt_frame_pop_service(frame));
  mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
  const int n = mlt_properties_get_int(properties, "kvtiff.frame");
  // The consumer's size, or the clip's own where it asks for none.
  const int w = *width > 0 ? *width : self->clip->width();
  const int h = *height > 0 ? *height : self->clip->height();
  // RGB where RGB is asked for, else RGBA: MLT's converters make the
  // other formats from it.
  const bool rgb = *format == mlt_image_rgb;
  const mlt_image_format made = rgb ? mlt_image_rgb : mlt_image_rgba;
  const int size = mlt_image_format_size(made, w, h, nullptr);
  auto* image = static_cast<std::uint8_t*>(mlt_pool_alloc(size));
  if (image == nullptr) {
    mlt_log_error(nullptr, "[producer kvtiff] no memory for a %dx%d frame\n", w, h);
    return 1;
  }
  Failure failure;
  const bool drawn = self->clip->Draw(n, w, h, rgb ? PixelFormat::kRgb : PixelFormat::kRgba, image,
                                      static_cast<std::ptrdiff_t>(w) * (rgb ? 3 : 4), &failure);
  if (!drawn) {
    mlt_pool_release(image);
    mlt_log_error(nullptr, "[producer kvtiff] frame %d: %s\n", n, failure.message.c_str());
    return 1;
  }
  mlt_frame_set_image(frame, image, size, mlt_pool_release);
  *buffer = image;
  *format = made;
  *width = w;
  *height = h;
  mlt_properties_set_int(properties, "width", w);
  mlt_properties_set_int(properties, "height", h);
  mlt_properties_set_int(properties, "format", made);
  return 0;
}

int GetFrame(mlt_producer parent, mlt_frame_ptr frame, int /*index*/) {
  auto* self = static_cast<Producer*>(parent->child);
  *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(parent));
  if (*frame == nullptr) {
    return 1;
  }
  mlt_frame_set_position(*frame, mlt_producer_position(parent));
  mlt_properties properties = MLT_FRAME_PROPERTIES(*frame);
  // A still is its one frame wherever it is; a sequence's position past
  // its end shows its last frame.
  const mlt_position at = mlt_producer_frame(parent);
  const int last = self->clip->frameCount() - 1;
  const int n = at < 0 ? 0 : at > last ? last : static_cast<int>(at);
  mlt_properties_set_int(properties, "kvtiff.frame", n);
  mlt_properties_set_int(properties, "progressive", 1);
  mlt_properties_set_double(properties, "aspect_ratio", 1.0);
  mlt_properties_set_int(properties, "meta.media.width", self->clip->width());
  mlt_properties_set_int(properties, "meta.media.height", self->clip->height());
  mlt_frame_push_service(*frame, self);
  mlt_frame_push_get_image(*frame, GetImage);
  mlt_producer_prepare_next(parent);
  return 0;
}

}  // namespace

extern "C" {

mlt_producer producer_kvtiff_init(mlt_profile profile, mlt_service_type /*type*/,
                                  const char* /*id*/, char* arg) {
  if (arg == nullptr || *arg == '\0') {
    mlt_log_error(nullptr, "[producer kvtiff] no file given\n");
    return nullptr;
  }
  auto* parent = static_cast<mlt_producer>(std::calloc(1, sizeof(struct mlt_producer_s)));
  if (parent == nullptr) {
    return nullptr;
  }
  auto* self = new Producer;
  if (mlt_producer_init(parent, self) != 0) {
    delete self;
    std::free(parent);
    return nullptr;
  }
  self->parent = parent;
  mlt_properties properties = MLT_PRODUCER_PROPERTIES(parent);

  // The file is the first of a numbered sequence when the folder holds
  // its next numbers: the sequence from the first file, as the plug-in
  // counts it.
  kvtiff::host::OpenOptions options;
  options.sequence = true;
  if (profile != nullptr && profile->frame_rate_num > 0 && profile->frame_rate_den > 0) {
    options.rate = {profile->frame_rate_num, profile->frame_rate_den};
  }
  Failure failure;
  self->clip = Clip::Open(arg, options, &failure);
  if (!self->clip) {
    mlt_log_error(nullptr, "[producer kvtiff] %s\n", failure.message.c_str());
    mlt_producer_close(parent);
    delete self;
    std::free(parent);
    return nullptr;
  }
  mlt_properties_set(properties, "resource", arg);
  mlt_properties_set(properties, "kvtiff.file", self->clip->file().c_str());
  mlt_properties_set_int(properties, "meta.media.width", self->clip->width());
  mlt_properties_set_int(properties, "meta.media.height", self->clip->height());
  mlt_properties_set_int(properties, "meta.media.sample_aspect_num", 1);
  mlt_properties_set_int(properties, "meta.media.sample_aspect_den", 1);
  mlt_properties_set_int(properties, "meta.media.progressive", 1);
  mlt_properties_set_double(properties, "aspect_ratio", 1.0);
  mlt_properties_set_int(properties, "seekable", 1);
  mlt_properties_set_int(properties, "kvtiff.frames", self->clip->frameCount());
  if (self->clip->frameCount() > 1) {
    // A sequence is as long as its frames; a still (a sequence of one
    // frame) keeps the length MLT gives every producer.
    const int frames = self->clip->frameCount();
    mlt_properties_set_position(properties, "length", frames);
    mlt_properties_set_position(properties, "out", frames - 1);
  }
  parent->get_frame = GetFrame;
  parent->close = reinterpret_cast<mlt_destructor>(Close);
  return parent;
}

}  // extern "C"

namespace {

// The metadata MLT shows for the producer (melt -query producer=kvtiff),
// installed beside MLT's own in its data folder.
mlt_properties Metadata(mlt_service_type /*type*/, const char* /*id*/, void* data) {
  char file[4096];
  std::snprintf(file, sizeof file, "%s/kvtiff/%s", mlt_environment("MLT_DATA"),
                static_cast<const char*>(data));
  return mlt_properties_parse_yaml(file);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_producer_type, "kvtiff", producer_kvtiff_init);
  MLT_REGISTER_METADATA(mlt_service_producer_type, "kvtiff", Metadata,
                        const_cast<char*>("producer_kvtiff.yml"));
}
