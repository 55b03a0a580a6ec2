// Seeks a kvtiffsrc pipeline to the time of frame N and writes the frame it
// then gives, as raw samples, on standard output:
//   gst_seek_frame LOCATION N FORMAT   (FORMAT: RGB or RGBA; 25 frames a second)
// Exit 0 with the frame, 1 with a line on standard error when the pipeline
// fails or gives no frame.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: gst_seek_frame LOCATION N RGB|RGBA\n");
    return 2;
  }
  const long frame = std::strtol(argv[2], nullptr, 10);
  GstElement* pipeline = gst_pipeline_new("seek");
  GstElement* source = gst_element_factory_make("kvtiffsrc", "source");
  GstElement* filter = gst_element_factory_make("capsfilter", "filter");
  GstElement* sink = gst_element_factory_make("appsink", "sink");
  if (pipeline == nullptr || source == nullptr || filter == nullptr || sink == nullptr) {
    std::fprintf(stderr, "gst_seek_frame: kvtiffsrc, capsfilter or appsink is missing\n");
    return 1;
  }
  g_object_set(source, "location", argv[1], nullptr);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, argv[3], nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, filter, sink, nullptr);
  gst_element_link_many(source, filter, sink, nullptr);
  int status = 1;
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
      gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) ==
          GST_STATE_CHANGE_SUCCESS) {
    const gint64 at = frame * GST_SECOND / 25;
    if (gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at)) {
      gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
      if (GstSample* sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (GST_BUFFER_PTS(buffer) == static_cast<GstClockTime>(at) &&
            gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          status = std::fwrite(map.data, 1, map.size, stdout) == map.size ? 0 : 1;
          gst_buffer_unmap(buffer, &map);
        } else {
          std::fprintf(stderr,
                       "gst_seek_frame: the frame after the seek is at %" GST_TIME_FORMAT "\n",
                       GST_TIME_ARGS(GST_BUFFER_PTS(buffer)));
        }
        gst_sample_unref(sample);
      }
    }
  } else {
    std::fprintf(stderr, "gst_seek_frame: the pipeline does not start\n");
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return status;
}
