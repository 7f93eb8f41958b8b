// The tray on GTK 3: builds the widgets from the menu data once, re-applies
// marks and look from each reading, and hands every choice to the hub. Replies
// come back to the main thread through g_idle_add. The item on the tray host
// is tray_item.h's.
#include "corvane_hub/tray/desktop_tray.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "corvane_hub/tray/desktop_notes.h"
#include "corvane_hub/tray/glib_log.h"
#include "corvane_hub/tray/open_address.h"
#include "corvane_hub/tray/tray_icons.h"
#include "corvane_hub/tray/tray_item.h"
#include "corvane_hub/tray/tray_menu.h"
#include "corvane_hub/tray/tray_module.h"

namespace corvane {

namespace {

constexpr guint kRefreshSeconds = 5;

class DesktopTray;

// One menu widget and the entry it was made from; the data of its signal.
struct BoundItem {
    DesktopTray* tray;
    const MenuEntry* entry;
    GtkWidget* widget;
};

// What to do with a reading once it is back on the main thread.
enum class AfterReading { show, openBoard };

class DesktopTray : public std::enable_shared_from_this<DesktopTray> {
public:
    explicit DesktopTray(const TraySetup& setup) : setup_(setup), entries_(trayMenu(setup.port)) {}
    ~DesktopTray();
    DesktopTray(const DesktopTray&) = delete;
    DesktopTray& operator=(const DesktopTray&) = delete;

    // Shows the item with its menu, starts the refresh timer and reads once.
    void start();
    // See TrayItem::flush.
    void flush() {
        if (item_) item_->flush();
    }

private:
    struct Delivery {
        std::weak_ptr<DesktopTray> tray;
        TrayReading reading;
        AfterReading after;
    };

    GtkWidget* buildMenu(const std::vector<MenuEntry>& entries);
    GtkWidget* makeWidget(const MenuEntry& entry);
    void choose(const MenuEntry& entry);
    // Sends `action` (none: only a read) to the hub; the reading comes back
    // through onDelivery on the main thread, unless the tray is gone by then.
    void ask(std::optional<TrayAction> action, AfterReading after);
    void show(const TrayReading& reading);
    void openInBrowser(const std::string& boardView);
    void quit();

    static void onActivate(GtkMenuItem* widget, gpointer data);
    static gboolean onTick(gpointer data);
    static gboolean onDelivery(gpointer data);

    const TraySetup& setup_;
    TrayIcons icons_;
    const std::vector<MenuEntry> entries_;
    std::deque<BoundItem> items_;  // a deque keeps each item's address for its signal
    GtkWidget* menu_ = nullptr;
    std::unique_ptr<TrayItem> item_;  // after the menu it shows, so it goes first
    guint timer_ = 0;
    // Setting a check mark emits "activate" as a click would: such signals are
    // not choices and must not reach the hub.
    bool applyingMarks_ = false;
    bool quitting_ = false;
};

DesktopTray::~DesktopTray() {
    if (timer_ != 0) g_source_remove(timer_);
    item_.reset();
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void DesktopTray::start() {
    menu_ = buildMenu(entries_);
    // Our own reference: the indicator drops its one when it goes.
    g_object_ref_sink(menu_);
    gtk_widget_show_all(menu_);  // hosts show an empty menu otherwise

    item_ = std::make_unique<TrayItem>(menu_, icons_.folder(), setup_.log);
    item_->show(TrayIcons::iconName(kTrayTints[0]), "Corvane Hub");

    timer_ = g_timeout_add_seconds(kRefreshSeconds, &DesktopTray::onTick, this);
    ask(std::nullopt, AfterReading::show);
}

GtkWidget* DesktopTray::buildMenu(const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : entries) {
        GtkWidget* widget = makeWidget(entry);
        if (!entry.submenu.empty()) gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), buildMenu(entry.submenu));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
}

GtkWidget* DesktopTray::makeWidget(const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::separator) return gtk_separator_menu_item_new();

    GtkWidget* widget = entry.mark == MenuEntry::Mark::none ? gtk_menu_item_new_with_label(entry.title.c_str())
                                                            : gtk_check_menu_item_new_with_label(entry.title.c_str());
    if (entry.mark == MenuEntry::Mark::radio) gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), TRUE);
    // Headings stay disabled; the model switch follows each reading.
    gtk_widget_set_sensitive(widget, entry.kind == MenuEntry::Kind::item);

    BoundItem& item = items_.emplace_back(BoundItem{this, &entry, widget});
    // GTK also emits "activate" on an entry whose submenu merely opens (hosts
    // ask for that on hover), so such an entry cannot run an action: "Live
    // board" keeps its check mark, and a demo ends by choosing it again.
    if (entry.action && entry.submenu.empty()) {
        g_signal_connect(widget, "activate", G_CALLBACK(&DesktopTray::onActivate), &item);
    }
    return widget;
}

void DesktopTray::onActivate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<BoundItem*>(data);
    item->tray->choose(*item->entry);
}

void DesktopTray::choose(const MenuEntry& entry) {
    if (applyingMarks_ || quitting_ || !entry.action) return;
    switch (entry.action->kind) {
        case TrayAction::Kind::quit: quit(); return;
        // The view is the hub's to tell: another screen may have changed it.
        case TrayAction::Kind::openBoard: ask(std::nullopt, AfterReading::openBoard); return;
        case TrayAction::Kind::pairScreen: openAddress(pairingPageAddress(setup_.port)); return;
        default: ask(entry.action, AfterReading::show); return;
    }
}

void DesktopTray::ask(std::optional<TrayAction> action, AfterReading after) {
    std::weak_ptr<DesktopTray> weak = weak_from_this();
    setup_.hub(std::move(action), [weak, after](TrayReading reading) {
        // Runs on the hub's thread: only the main thread may touch GTK.
        g_idle_add(&DesktopTray::onDelivery, new Delivery{weak, std::move(reading), after});
    });
}

gboolean DesktopTray::onDelivery(gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    std::shared_ptr<DesktopTray> tray = delivery->tray.lock();
    if (!tray || tray->quitting_) return G_SOURCE_REMOVE;
    if (delivery->after == AfterReading::openBoard) tray->openInBrowser(delivery->reading.boardView);
    tray->show(delivery->reading);
    return G_SOURCE_REMOVE;
}

gboolean DesktopTray::onTick(gpointer data) {
    static_cast<DesktopTray*>(data)->ask(std::nullopt, AfterReading::show);
    return G_SOURCE_CONTINUE;
}

void DesktopTray::show(const TrayReading& reading) {
    std::string tooltip = tooltipText(reading);
    TrayTint tint = trayTint(reading);
    item_->show(TrayIcons::iconName(tint), tooltip);

    applyingMarks_ = true;
    for (const BoundItem& item : items_) {
        if (item.entry->mark != MenuEntry::Mark::none && item.entry->action) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), isChecked(*item.entry->action, reading));
        }
        gtk_widget_set_sensitive(item.widget, isEnabled(*item.entry, reading));
    }
    applyingMarks_ = false;
}

void DesktopTray::openInBrowser(const std::string& boardView) { openAddress(boardAddress(setup_.port, boardView)); }

void DesktopTray::quit() {
    quitting_ = true;
    setup_.stopServer();
    gtk_main_quit();
}

gboolean quitMainLoop(gpointer) {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool openTrayDisplay(const TrayLog& log) {
    sendGLibMessagesTo(log);
    // GTK would switch the whole process to the environment's locale (even
    // when no display is found), and the C library would then read and write
    // numbers with that locale's decimal comma. The menu's texts are ours.
    gtk_disable_setlocale();
    // The hub's own arguments are not GTK's to read.
    return gtk_init_check(nullptr, nullptr);
}

void runTray(const TraySetup& setup) {
    auto tray = std::make_shared<DesktopTray>(setup);
    tray->start();
    gtk_main();
    // The host is still owed the reply to the click that chose Quit; the bus
    // writes it from its own thread, which a quick exit would cut short.
    tray->flush();
}

void endTray() { g_idle_add(&quitMainLoop, nullptr); }

}  // namespace corvane

// The module's one way in, looked up by name when the hub loads it.
extern "C" __attribute__((visibility("default"))) const corvane::TrayModuleEntry* corvane_tray_module_entry() {
    static constexpr corvane::TrayModuleEntry kEntry{&corvane::openTrayDisplay, &corvane::runTray, &corvane::endTray,
                                                     &corvane::openDesktopNotes, &corvane::showDesktopNote,
                                                     &corvane::closeDesktopNotes};
    return &kEntry;
}
