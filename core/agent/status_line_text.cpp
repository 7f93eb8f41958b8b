// The forwarder's own status line.
#include "core/agent/status_line_text.h"

#include <vector>

#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// Long model names would push the rest of the line off a narrow terminal.
constexpr std::size_t kModelLength = 32;

std::optional<double> percentAt(const Json& input, std::initializer_list<const char*> path) {
    const Json* at = &input;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return std::nullopt;
        at = &(*at)[key];
    }
    return readNumber(*at);
}

std::optional<std::string> modelName(const Json& input) {
    auto model = input.find("model");
    if (model == input.end()) return std::nullopt;
    if (auto name = readText(*model)) return name;
    if (!model->is_object()) return std::nullopt;
    for (const char* key : {"display_name", "id"}) {
        if (auto name = readLenientMember(*model, key, readText); name && !name->empty()) return name;
    }
    return std::nullopt;
}

std::string percentText(double percent) { return std::to_string(roundClampToInt64(percent)) + "%"; }

}  // namespace

std::string statusLineText(const Json& input) {
    if (!input.is_object()) return "";
    std::vector<std::string> parts;
    if (auto model = modelName(input); model && !model->empty()) parts.push_back(firstCharacters(*model, kModelLength));
    if (auto used = percentAt(input, {"context_window", "used_percentage"})) parts.push_back("ctx " + percentText(*used));
    if (auto quota = percentAt(input, {"rate_limits", "five_hour", "used_percentage"})) {
        parts.push_back("5h " + percentText(*quota));
    }
    std::string line;
    for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
    return line;
}

}  // namespace corvane
