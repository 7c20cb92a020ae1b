#pragma once
// The drawing tools' one way to write a picture: a white RGB page of w x h
// pixels that draw paints on, saved as PNG; a file that cannot be written
// ends the program through the command line's failure.
#include <cairo.h>

#include <functional>
#include <string>

#include "cli.h"

namespace fmart {

inline void SavePng(const std::string& path, int w, int h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw(cr);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (status != CAIRO_STATUS_SUCCESS)
    throw fmcli::Failure("cannot write " + path + ": " + cairo_status_to_string(status));
}

}  // namespace fmart
