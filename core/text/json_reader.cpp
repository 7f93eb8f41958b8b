// A strict recursive-descent JSON reader over a byte range. It accepts exactly
// what parseJson accepts (RFC 8259, well-formed UTF-8 in strings, no lone
// surrogates) and builds the same values: integers of up to 18 digits are
// read here, and every other number is handed to parseJson, so a number's
// type and value never depend on which reader saw it.
#include "core/text/json_reader.h"

#include <cstdint>
#include <string>

#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// The longest integer read here: 18 digits always fit in 64 bits.
constexpr std::size_t kQuickIntegerDigits = 18;

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Every reading function takes `out` null to check a value without building
// it, and returns false at the first fault.
class JsonReader {
public:
    explicit JsonReader(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

    std::optional<Json> topObject(KeepsMember keeps) {
        skipSpace();
        if (!take('{')) return std::nullopt;
        Json object = Json::object();
        if (!objectMembers(&object, 1, keeps)) return std::nullopt;
        skipSpace();
        if (at_ != end_) return std::nullopt;
        return object;
    }

private:
    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool take(char c) {
        if (at_ == end_ || *at_ != static_cast<unsigned char>(c)) return false;
        ++at_;
        return true;
    }

    bool value(Json* out, std::size_t depth) {
        skipSpace();
        if (at_ == end_) return false;
        switch (*at_) {
            case '{':
                ++at_;
                if (depth + 1 > kMaxJsonDepth) return false;
                if (out) *out = Json::object();
                return objectMembers(out, depth + 1, nullptr);
            case '[':
                ++at_;
                if (depth + 1 > kMaxJsonDepth) return false;
                if (out) *out = Json::array();
                return arrayItems(out, depth + 1);
            case '"': {
                ++at_;
                if (!out) return string(nullptr);
                std::string text;
                if (!string(&text)) return false;
                *out = std::move(text);
                return true;
            }
            case 't': return literal("true", out, Json(true));
            case 'f': return literal("false", out, Json(false));
            case 'n': return literal("null", out, Json(nullptr));
            default: return number(out);
        }
    }

    // After '{', through '}'. `keeps` (none: all) picks the members built.
    bool objectMembers(Json* out, std::size_t depth, KeepsMember keeps) {
        skipSpace();
        if (take('}')) return true;
        std::string key;
        while (true) {
            skipSpace();
            if (!take('"')) return false;
            key.clear();
            if (!string(out ? &key : nullptr)) return false;
            skipSpace();
            if (!take(':')) return false;
            if (out && (!keeps || keeps(key))) {
                Json member;
                if (!value(&member, depth)) return false;
                out->get_ref<Json::object_t&>().insert_or_assign(key, std::move(member));
            } else if (!value(nullptr, depth)) {
                return false;
            }
            skipSpace();
            if (take(',')) continue;
            return take('}');
        }
    }

    // After '[', through ']'.
    bool arrayItems(Json* out, std::size_t depth) {
        skipSpace();
        if (take(']')) return true;
        while (true) {
            if (out) {
                Json item;
                if (!value(&item, depth)) return false;
                out->push_back(std::move(item));
            } else if (!value(nullptr, depth)) {
                return false;
            }
            skipSpace();
            if (take(',')) continue;
            return take(']');
        }
    }

    // After the opening quote, through the closing one.
    bool string(std::string* out) {
        while (true) {
            const unsigned char* run = at_;
            while (at_ != end_ && kPlainJsonStringBytes[*at_]) ++at_;
            if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            if (take('"')) return true;
            if (take('\\')) {
                if (!escape(out)) return false;
                continue;
            }
            if (*at_ < 0x20) return false;
            const std::size_t length = utf8CharacterLength(
                std::string_view(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(end_ - at_)), 0);
            if (length == 0) return false;
            if (out) out->append(reinterpret_cast<const char*>(at_), length);
            at_ += length;
        }
    }

    // After the backslash.
    bool escape(std::string* out) {
        if (at_ == end_) return false;
        char decoded = 0;
        switch (*at_++) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u': return unicodeEscape(out);
            default: return false;
        }
        if (out) *out += decoded;
        return true;
    }

    // After "\u": a code point, or a surrogate pair written as two escapes.
    bool unicodeEscape(std::string* out) {
        std::uint32_t codePoint = 0;
        if (!hex4(codePoint)) return false;
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) appendUtf8(*out, codePoint);
        return true;
    }

    bool hex4(std::uint32_t& codePoint) {
        if (end_ - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(static_cast<char>(*at_++));
            if (digit < 0) return false;
            codePoint = codePoint * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool literal(std::string_view word, Json* out, Json value) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) {
            return false;
        }
        at_ += word.size();
        if (out) *out = std::move(value);
        return true;
    }

    bool digits() {
        if (at_ == end_ || !isDecimalDigit(static_cast<char>(*at_))) return false;
        while (at_ != end_ && isDecimalDigit(static_cast<char>(*at_))) ++at_;
        return true;
    }

    bool number(Json* out) {
        const unsigned char* start = at_;
        const bool negative = take('-');
        if (take('0')) {
            // a leading zero stands alone
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (take('.')) {
            integral = false;
            if (!digits()) return false;
        }
        if (take('e') || take('E')) {
            integral = false;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        if (!out) return true;
        const std::string_view token(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at_ - start));
        const std::size_t digitCount = token.size() - (negative ? 1 : 0);
        if (integral && digitCount <= kQuickIntegerDigits) {
            std::uint64_t magnitude = 0;
            for (char c : token.substr(negative ? 1 : 0)) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
            if (negative) {
                *out = -static_cast<std::int64_t>(magnitude);
            } else {
                *out = magnitude;
            }
            return true;
        }
        auto parsed = parseJson(token);
        if (!parsed) return false;
        *out = std::move(*parsed);
        return true;
    }

    const unsigned char* at_;
    const unsigned char* end_;
};

}  // namespace

std::optional<Json> readObjectKeeping(std::string_view text, KeepsMember keeps) {
    return JsonReader(text).topObject(keeps);
}

}  // namespace corvane
