// The browser, found through GIO or the desktop's opener.
#include "corvane_hub/tray/open_address.h"

#include <gio/gio.h>

namespace corvane {

void openAddress(const std::string& address) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return;
    g_clear_error(&error);
    // No browser registered with GIO: the desktop's opener. GLib reaps the child.
    std::string copy = address;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), copy.data(), nullptr};
    g_spawn_async(nullptr, argv, nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvane
