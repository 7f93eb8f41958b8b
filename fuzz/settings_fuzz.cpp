// config.json as the hub reads it: the object of texts, then each value the
// way its reader takes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/numbers.h"
#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/store/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto settings = decodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) return 0;
    for (const auto& [key, value] : settings->items()) {
        if (!value.is_string()) {
            (void)readNotifySettings(value);
            continue;
        }
        const std::string& text = value.get_ref<const std::string&>();
        (void)readSettingsInteger(text);
        (void)numberFromText(text);
        AllowedHosts hosts(splitHostNames(text));
        (void)hosts.allows(key);
    }
    return 0;
}
