// Draws the tray's letter icons and keeps them in a private runtime folder.
#include "corvane_hub/tray/tray_icons.h"

#include <cstdlib>

#include <cairo.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <pango/pangocairo.h>

namespace corvane {

namespace {

constexpr int kIconPixels = 64;

struct Rgb {
    double red, green, blue;
};

// "#2e9e5b" as fractions; black for anything else.
Rgb parseHex(std::string_view hex) {
    unsigned long value = 0;
    if (hex.size() == 7 && hex[0] == '#') value = std::strtoul(std::string(hex.substr(1)).c_str(), nullptr, 16);
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

// The runtime directory holds per-user files that must not outlive the login;
// it is only trusted when it is an absolute path to a directory.
std::string iconParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && g_path_is_absolute(runtime) && g_file_test(runtime, G_FILE_TEST_IS_DIR)) return runtime;
    return g_get_tmp_dir();
}

// A fresh folder only this user can enter; empty when it cannot be made.
std::string makePrivateFolder() {
    gchar* path = g_build_filename(iconParent().c_str(), "corvane-hub-XXXXXX", nullptr);
    std::string folder;
    if (g_mkdtemp_full(path, 0700)) folder = path;
    g_free(path);
    return folder;
}

// The letter centred on a transparent square, heavy weight, in `colour`.
bool drawLetter(const std::string& file, Rgb colour) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconPixels, kIconPixels);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Heavy");
    pango_font_description_set_absolute_size(font, kIconPixels * 0.9 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "C", -1);

    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    cairo_move_to(cr, (kIconPixels - ink.width) / 2.0 - ink.x, (kIconPixels - ink.height) / 2.0 - ink.y);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    pango_cairo_show_layout(cr, layout);

    bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return written;
}

std::string iconFile(const std::string& folder, const TrayTint& tint) {
    return folder + "/" + TrayIcons::iconName(tint) + ".png";
}

}  // namespace

TrayIcons::TrayIcons() : folder_(makePrivateFolder()) {
    if (folder_.empty()) return;
    for (const TrayTint& tint : kTrayTints) {
        if (!drawLetter(iconFile(folder_, tint), parseHex(tint.hex))) {
            // Half a set of icons would show a blank item for some statuses.
            removeFolder();
            return;
        }
    }
}

TrayIcons::~TrayIcons() { removeFolder(); }

void TrayIcons::removeFolder() {
    if (folder_.empty()) return;
    for (const TrayTint& tint : kTrayTints) g_remove(iconFile(folder_, tint).c_str());
    g_rmdir(folder_.c_str());
    folder_.clear();
}

std::string TrayIcons::iconName(const TrayTint& tint) { return "corvane-hub-" + std::string(tint.name); }

}  // namespace corvane
