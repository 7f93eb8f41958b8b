// Saves the X screen, or a rectangle of it, as a PNG: the tray test's eyes.
// Usage: screenshot_tool FILE [X Y WIDTH HEIGHT]. Exit status 0 when saved.
#include <cstdlib>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if ((argc != 2 && argc != 6) || !gtk_init_check(nullptr, nullptr)) return 2;
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0;
    int y = 0;
    int width = gdk_window_get_width(root);
    int height = gdk_window_get_height(root);
    if (argc == 6) {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
        width = std::atoi(argv[4]);
        height = std::atoi(argv[5]);
    }
    GdkPixbuf* image = gdk_pixbuf_get_from_window(root, x, y, width, height);
    if (!image) return 1;
    bool saved = gdk_pixbuf_save(image, argv[1], "png", nullptr, nullptr);
    g_object_unref(image);
    return saved ? 0 : 1;
}
