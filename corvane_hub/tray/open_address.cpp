// The browser, found through GIO or the desktop's opener, with its output in
// a log of its own.
#include "corvane_hub/tray/open_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace corvane {
namespace {

// Where a browser the hub opens writes what it says. Not the hub's standard
// error: a browser's own messages would pass for lines of the hub's log.
std::string browserLogPath() { return std::string(g_get_user_state_dir()) + "/CorvaneHub/browser.log"; }

// Appends to the browser's log (0600: an address may carry the screen key),
// or discards when it cannot be opened.
int openBrowserLog() {
    const std::string path = browserLogPath();
    gchar* folder = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return log >= 0 ? log : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// The default handler GIO knows for the address's scheme.
bool launchDefaultHandler(const std::string& address, int log) {
    const char* scheme = g_uri_peek_scheme(address.c_str());
    if (!scheme) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    if (!handler) return false;
    bool launched = false;
    if (G_IS_DESKTOP_APP_INFO(handler)) {
        GList uris{.data = const_cast<char*>(address.c_str()), .next = nullptr, .prev = nullptr};
        launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
            G_DESKTOP_APP_INFO(handler), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, -1,
            log, log, nullptr);
    }
    g_object_unref(handler);
    return launched;
}

// The desktop's opener, with the address as its one argument (no shell in
// between). GLib reaps the child.
void launchOpener(const std::string& address, int log) {
    std::string copy = address;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), copy.data(), nullptr};
    g_spawn_async_with_fds(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, -1, log, log,
                           nullptr);
}

}  // namespace

void openAddress(const std::string& address) {
    int log = openBrowserLog();
    if (!launchDefaultHandler(address, log)) launchOpener(address, log);
    if (log >= 0) ::close(log);
}

}  // namespace corvane
