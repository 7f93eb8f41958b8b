// The hub's item on the desktop's tray host, and keeping it there. At login
// the session bus and the host answer slowly, and the indicator library can
// then lose a race with its own bus connection: it publishes the item on the
// bus but never registers it with the host, and never tries again. So the
// item waits for the session bus (trying again every few seconds), watches
// the host (org.kde.StatusNotifierWatcher) itself, says "tray: shown" only
// once the host has taken the item, and registers the published item itself
// when the host has not taken it in time. Each wait and retry is a line in
// the log. Main thread only; it runs on the desktop's main loop.
#pragma once

#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "corvane_hub/tray/desktop_tray.h"

namespace corvane {

class TrayItem {
public:
    // Asks for the session bus, and shows the item with `menu` (which must
    // outlive this) and the icons of `iconFolder` as soon as it answers.
    TrayItem(GtkWidget* menu, std::string iconFolder, TrayLog log);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // The icon and the title (hosts show it on hover; the description of the
    // icon too), applied now and to every item offered later.
    void show(const std::string& iconName, const std::string& title);
    // Writes out what the bus still owes the host (the reply to the click
    // that chose Quit), before the process ends.
    void flush();

    // How long the host gets to take the item before it is registered again;
    // doubled after each miss, up to the last.
    static constexpr guint kFirstRegistrationWait = 15;
    static constexpr guint kLongestRegistrationWait = 120;
    static constexpr guint kBusRetrySeconds = 2;

private:
    void askForBus();
    void onBus(GDBusConnection* bus, const std::string& failure);
    void putIconFolderOnThemePath() const;
    void offerItem();
    void waitForRegistration();
    void stopWaiting();
    void registerAgain();
    void markShown();

    static void onBusReady(GObject*, GAsyncResult* result, gpointer data);
    static gboolean onBusRetry(gpointer data);
    static void onHostAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
    static void onHostVanished(GDBusConnection*, const gchar*, gpointer data);
    static void onConnectionChanged(AppIndicator*, gboolean connected, gpointer data);
    static gboolean onRegistrationLate(gpointer data);
    static void onItemPublished(GObject* bus, GAsyncResult* result, gpointer data);
    static void onRegisteredAgain(GObject* bus, GAsyncResult* result, gpointer data);

    GtkWidget* menu_;
    const std::string iconFolder_;
    const TrayLog log_;
    std::string iconName_;
    std::string title_;
    GCancellable* busWait_ = nullptr;  // while asking for the bus
    GDBusConnection* bus_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    guint busRetry_ = 0;
    guint hostWatch_ = 0;
    guint registrationLate_ = 0;
    guint registrationWait_ = kFirstRegistrationWait;
    GCancellable* registering_ = nullptr;  // while registering the item again
    bool busMissed_ = false;     // the bus did not answer at least once: say when it does
    bool hostPresent_ = false;
    bool hostKnown_ = false;     // whether the host is there has been heard at least once
    bool registered_ = false;    // the host has the item
    bool everShown_ = false;
};

}  // namespace corvane
