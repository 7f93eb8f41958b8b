// Notify calls and ActionInvoked signals over GDBus, on the main loop.
#include "corvane_hub/tray/desktop_notes.h"

#include <map>
#include <memory>

#include <gio/gio.h>

#include "corvane_hub/tray/open_address.h"

namespace corvane {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The urgency hint: 0 low, 1 normal, 2 critical.
guchar urgency(OverallStatus status) {
    switch (status) {
        case OverallStatus::healthy: return 0;
        case OverallStatus::watch: return 1;
        case OverallStatus::alert: return 2;
    }
    return 1;
}

}  // namespace

class DesktopNotes {
public:
    explicit DesktopNotes(DesktopNotesSetup setup) : setup_(std::move(setup)) {}
    ~DesktopNotes() {
        if (!bus_) return;
        if (actionSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, actionSignal_);
        if (closedSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, closedSignal_);
        g_object_unref(bus_);
    }
    DesktopNotes(const DesktopNotes&) = delete;
    DesktopNotes& operator=(const DesktopNotes&) = delete;

    void show(const DesktopNote& note);

private:
    struct Sent {
        DesktopNotes* notes;
        std::string openAddress;
    };

    bool connect();
    static void onNotified(GObject* bus, GAsyncResult* result, gpointer data);
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* parameters, gpointer data);

    DesktopNotesSetup setup_;
    GDBusConnection* bus_ = nullptr;
    guint actionSignal_ = 0;
    guint closedSignal_ = 0;
    std::map<guint32, std::string> openAddresses_;  // by notification id, until it closes
};

bool DesktopNotes::connect() {
    if (bus_) return true;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        std::string why = std::string("no session bus: ") + (error ? error->message : "unknown");
        g_clear_error(&error);
        if (setup_.outcome) setup_.outcome(why);
        return false;
    }
    for (auto [name, id] : {std::pair{"ActionInvoked", &actionSignal_}, std::pair{"NotificationClosed", &closedSignal_}}) {
        *id = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, name, kPath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotes::onSignal, this, nullptr);
    }
    return true;
}

void DesktopNotes::show(const DesktopNote& note) {
    if (!connect()) return;
    // Servers may read the body as markup: a label must not become a link.
    gchar* body = g_markup_escape_text(note.body.c_str(), -1);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open the board");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency(note.status)));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("corvane-hub"));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Corvane Hub", 0u, "dialog-information",
                                         note.title.c_str(), body, &actions, &hints, -1);
    g_free(body);
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &DesktopNotes::onNotified,
                           new Sent{this, note.openAddress});
}

void DesktopNotes::onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    DesktopNotes& notes = *sent->notes;
    if (!reply) {
        std::string why = std::string("the notification service did not take it: ") +
                          (error ? error->message : "unknown");
        g_clear_error(&error);
        if (notes.setup_.outcome) notes.setup_.outcome(why);
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    notes.openAddresses_[id] = std::move(sent->openAddress);
    if (notes.setup_.outcome) notes.setup_.outcome(std::nullopt);
}

void DesktopNotes::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GVariant* parameters, gpointer data) {
    auto& notes = *static_cast<DesktopNotes*>(data);
    guint32 id = 0;
    if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto it = notes.openAddresses_.find(id);
        if (it != notes.openAddresses_.end() && g_strcmp0(action, "default") == 0) openAddress(it->second);
    } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        notes.openAddresses_.erase(id);
    }
}

namespace {

struct Pending {
    DesktopNotes* notes;
    DesktopNote note;
};

gboolean showPending(gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    pending->notes->show(pending->note);
    return G_SOURCE_REMOVE;
}

}  // namespace

DesktopNotes* openDesktopNotes(DesktopNotesSetup setup) { return new DesktopNotes(std::move(setup)); }

void showDesktopNote(DesktopNotes* notes, const DesktopNote& note) {
    // Only the main loop may touch the bus objects made there.
    g_idle_add(&showPending, new Pending{notes, note});
}

void closeDesktopNotes(DesktopNotes* notes) { delete notes; }

}  // namespace corvane
