// A GLib log writer function that formats "tray: <domain>: <message>".
#include "corvane_hub/tray/glib_log.h"

#include <string>
#include <string_view>

#include <glib.h>

namespace corvane {
namespace {

std::string_view field(const GLogField* fields, gsize count, std::string_view key) {
    for (gsize i = 0; i < count; ++i) {
        if (key != fields[i].key || !fields[i].value) continue;
        auto* text = static_cast<const char*>(fields[i].value);
        return fields[i].length < 0 ? std::string_view(text) : std::string_view(text, fields[i].length);
    }
    return {};
}

GLogWriterOutput writeToHubLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const auto& log = *static_cast<const TrayLog*>(data);
    std::string domain(field(fields, count, "GLIB_DOMAIN"));
    if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) return G_LOG_WRITER_HANDLED;
    std::string line = "tray: " + (domain.empty() ? std::string("GLib") : domain) + ": ";
    line += field(fields, count, "MESSAGE");
    if (level & G_LOG_LEVEL_ERROR) {
        log.error(line);
    } else if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        log.warn(line);
    } else {
        log.info(line);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void sendGLibMessagesTo(const TrayLog& log) {
    // GLib keeps the writer, and so its log, for the rest of the process.
    g_log_set_writer_func(&writeToHubLog, new TrayLog(log), [](gpointer data) { delete static_cast<TrayLog*>(data); });
}

}  // namespace corvane
