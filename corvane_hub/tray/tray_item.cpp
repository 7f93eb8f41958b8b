// The item's life on the session bus: the bus asked for asynchronously (the
// main loop, and with it a quit, must not wait on a slow bus), the host
// watched by name, the item registered again when the host misses it.
#include "corvane_hub/tray/tray_item.h"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane {
namespace {

constexpr const char* kHostName = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostPath = "/StatusNotifierWatcher";
constexpr const char* kItemId = "corvane-hub";
// Where the indicator library publishes the item: a fixed prefix, then the id
// with every character but letters and digits made "_".
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/corvane_hub";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// A call that gets no answer in this time failed; the next try comes later.
constexpr int kCallTimeoutMs = 10000;

// How a D-Bus call the item made came back.
struct CallEnd {
    bool cancelled = false;     // the item may be gone, and the callback's data with it
    GVariant* reply = nullptr;  // owned by the caller; none when the call failed
    std::string failure;        // why it failed
};

CallEnd finishCall(GObject* bus, GAsyncResult* result) {
    GError* error = nullptr;
    CallEnd end;
    end.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    end.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!end.reply) end.failure = error ? error->message : "unknown";
    g_clear_error(&error);
    return end;
}

}  // namespace

TrayItem::TrayItem(GtkWidget* menu, std::string iconFolder, TrayLog log)
    : menu_(menu), iconFolder_(std::move(iconFolder)), log_(std::move(log)) {
    askForBus();
}

TrayItem::~TrayItem() {
    for (GCancellable* call : {busWait_, registering_}) {
        if (!call) continue;
        g_cancellable_cancel(call);
        g_object_unref(call);
    }
    if (busRetry_ != 0) g_source_remove(busRetry_);
    stopWaiting();
    if (hostWatch_ != 0) g_bus_unwatch_name(hostWatch_);
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    if (bus_) g_object_unref(bus_);
}

void TrayItem::show(const std::string& iconName, const std::string& title) {
    iconName_ = iconName;
    title_ = title;
    if (!indicator_) return;
    app_indicator_set_icon_full(indicator_, iconName_.c_str(), title_.c_str());
    app_indicator_set_title(indicator_, title_.c_str());
}

void TrayItem::flush() {
    if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void TrayItem::askForBus() {
    busWait_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, busWait_, &TrayItem::onBusReady, this);
}

void TrayItem::onBusReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // Cancelled: the item is gone, and `data` with it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    std::string failure = bus ? "" : error ? error->message : "unknown";
    g_clear_error(&error);
    auto& item = *static_cast<TrayItem*>(data);
    g_clear_object(&item.busWait_);
    item.onBus(bus, failure);
}

void TrayItem::onBus(GDBusConnection* bus, const std::string& failure) {
    if (!bus) {
        if (!busMissed_) {
            log_.warn("tray: no session bus yet (" + failure + "); trying again every " +
                      std::to_string(kBusRetrySeconds) + " s");
        }
        busMissed_ = true;
        busRetry_ = g_timeout_add_seconds(kBusRetrySeconds, &TrayItem::onBusRetry, this);
        return;
    }
    if (busMissed_) log_.info("tray: the session bus answers now");
    bus_ = bus;
    hostWatch_ = g_bus_watch_name_on_connection(bus_, kHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &TrayItem::onHostAppeared, &TrayItem::onHostVanished, this, nullptr);
    offerItem();
}

gboolean TrayItem::onBusRetry(gpointer data) {
    auto& item = *static_cast<TrayItem*>(data);
    item.busRetry_ = 0;
    item.askForBus();
    return G_SOURCE_REMOVE;
}

// The indicator library, while no tray host is on the bus, shows the item as
// a status icon and first looks for its icon folder on the icon theme's search
// path; that lookup reads past the end of the path list unless the folder is
// already on it, so it is put there first.
void TrayItem::putIconFolderOnThemePath() const {
    if (iconFolder_.empty()) return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool onPath = false;
    for (gint i = 0; i < count && !onPath; ++i) onPath = iconFolder_ == path[i];
    g_strfreev(path);
    if (!onPath) gtk_icon_theme_append_search_path(theme, iconFolder_.c_str());
}

void TrayItem::offerItem() {
    putIconFolderOnThemePath();
    indicator_ = app_indicator_new_with_path(kItemId, iconName_.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder_.c_str());
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&TrayItem::onConnectionChanged), this);
    app_indicator_set_icon_full(indicator_, iconName_.c_str(), title_.c_str());
    app_indicator_set_title(indicator_, title_.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (hostPresent_) waitForRegistration();
}

void TrayItem::waitForRegistration() {
    stopWaiting();
    registrationLate_ = g_timeout_add_seconds(registrationWait_, &TrayItem::onRegistrationLate, this);
}

void TrayItem::stopWaiting() {
    if (registrationLate_ != 0) g_source_remove(registrationLate_);
    registrationLate_ = 0;
}

void TrayItem::onHostAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& item = *static_cast<TrayItem*>(data);
    item.hostKnown_ = true;
    item.hostPresent_ = true;
    if (item.indicator_ && !item.registered_) item.waitForRegistration();
}

void TrayItem::onHostVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& item = *static_cast<TrayItem*>(data);
    bool firstWord = !item.hostKnown_;
    item.hostKnown_ = true;
    item.hostPresent_ = false;
    item.stopWaiting();
    if (item.registered_) {
        item.registered_ = false;
        item.log_.warn("tray: the tray host left the session bus; the item waits for it to come back");
    } else if (firstWord) {
        item.log_.warn(std::string("tray: no tray host (") + kHostName +
                       ") on the session bus yet; the item waits for one, and an XEmbed tray may show it meanwhile");
    }
}

void TrayItem::onConnectionChanged(AppIndicator*, gboolean connected, gpointer data) {
    auto& item = *static_cast<TrayItem*>(data);
    if (connected) {
        item.markShown();
    } else {
        item.registered_ = false;
    }
}

void TrayItem::markShown() {
    if (registered_) return;
    registered_ = true;
    stopWaiting();
    registrationWait_ = kFirstRegistrationWait;
    log_.info(everShown_ ? "tray: shown again" : "tray: shown");
    everShown_ = true;
}

gboolean TrayItem::onRegistrationLate(gpointer data) {
    auto& item = *static_cast<TrayItem*>(data);
    item.registrationLate_ = 0;
    if (item.registered_ || !item.hostPresent_) return G_SOURCE_REMOVE;
    item.log_.warn("tray: the tray host has not taken the item within " + std::to_string(item.registrationWait_) +
                   " s; registering it again");
    item.registrationWait_ = std::min(item.registrationWait_ * 2, kLongestRegistrationWait);
    item.registerAgain();
    item.waitForRegistration();
    return G_SOURCE_REMOVE;
}

void TrayItem::registerAgain() {
    if (registering_) {
        g_cancellable_cancel(registering_);
        g_object_unref(registering_);
    }
    registering_ = g_cancellable_new();
    // The library publishes the item once it has its own bus connection; the
    // host can only take an item that answers, so ask it first.
    g_dbus_connection_call(bus_, g_dbus_connection_get_unique_name(bus_), kItemPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kItemInterface, "Id"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, registering_, &TrayItem::onItemPublished, this);
}

void TrayItem::onItemPublished(GObject* bus, GAsyncResult* result, gpointer data) {
    CallEnd end = finishCall(bus, result);
    // Not published yet: the next wait tries again.
    if (end.cancelled || !end.reply) return;
    g_variant_unref(end.reply);
    auto& item = *static_cast<TrayItem*>(data);
    g_dbus_connection_call(item.bus_, kHostName, kHostPath, kHostName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           item.registering_, &TrayItem::onRegisteredAgain, data);
}

void TrayItem::onRegisteredAgain(GObject* bus, GAsyncResult* result, gpointer data) {
    CallEnd end = finishCall(bus, result);
    if (end.cancelled) return;
    auto& item = *static_cast<TrayItem*>(data);
    if (!end.reply) {
        item.log_.warn("tray: the tray host refused the item (" + end.failure + "); trying again later");
        return;
    }
    g_variant_unref(end.reply);
    item.markShown();
}

}  // namespace corvane
