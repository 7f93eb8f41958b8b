// Secrets by their place on a command line: each command's words, then the
// rules for options and for the programs that are known to take a secret.
#include "core/secrets/secret_commands.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "core/secrets/secret_key_shapes.h"

namespace corvane {
namespace {

using namespace std::string_view_literals;

struct Word {
    std::size_t begin;
    std::size_t end;
};
using Words = std::vector<Word>;

std::string_view wordText(std::string_view text, const Word& word) {
    return text.substr(word.begin, word.end - word.begin);
}

// What a byte is to a command line, looked up once per byte.
enum class CommandByte : unsigned char { word, endsWord, endsCommand, lineBreak };

constexpr std::array<CommandByte, 256> kCommandBytes = [] {
    std::array<CommandByte, 256> bytes{};
    for (std::size_t c = 0; c < bytes.size(); ++c) {
        if (isAsciiBlank(static_cast<char>(c)) || isQuoteChar(static_cast<char>(c)) || c == '<' || c == '>') {
            bytes[c] = CommandByte::endsWord;
        }
    }
    for (char c : {';', '|', '&', '(', ')', '`'}) bytes[static_cast<unsigned char>(c)] = CommandByte::endsCommand;
    for (char c : {'\n', '\r'}) bytes[static_cast<unsigned char>(c)] = CommandByte::lineBreak;
    return bytes;
}();

// ; | & ( ) ` and a line break not escaped by a backslash.
bool endsCommand(std::string_view text, std::size_t at, CommandByte kind) {
    if (kind == CommandByte::lineBreak) return at == 0 || text[at - 1] != '\\';
    return kind == CommandByte::endsCommand;
}

// The program a word names, without its folder: "mysql" for "/usr/bin/mysql".
std::string_view programOf(std::string_view word) {
    auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool isShortOption(std::string_view word) { return word.size() >= 2 && word[0] == '-' && word[1] != '-'; }

// The value after an option and a blank, or none: "--password 'a b'" gives a b.
std::optional<SecretSpan> nextValue(std::string_view text, const Word& option) {
    std::size_t at = option.end;
    // A quoted option ("--password" "x") ends at its closing quote.
    if (at < text.size() && isQuoteChar(text[at]) && option.begin > 0 && text[option.begin - 1] == text[at]) ++at;
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return std::nullopt;
    return valueAfter(text, at);
}

// The value a word starts, read whole when it is quoted ('my pass').
SecretSpan valueAt(std::string_view text, const Word& word) {
    if (word.begin > 0 && (text[word.begin - 1] == '"' || text[word.begin - 1] == '\'')) {
        return valueAfter(text, word.begin - 1);
    }
    return {word.begin, word.end};
}

// "-p'secret'": a quoted value right after the option. Without a closing
// quote, or with a blank inside, the quote is more likely the end of a string
// the option stands in ("sh -c 'mysql -p' && …").
std::optional<SecretSpan> gluedQuotedValue(std::string_view text, const Word& option) {
    if (option.end >= text.size() || (text[option.end] != '"' && text[option.end] != '\'')) return std::nullopt;
    SecretSpan value = valueAfter(text, option.end);
    if (value.end >= text.size()) return std::nullopt;
    for (std::size_t at = value.begin; at < value.end; ++at) {
        if (isAsciiBlank(text[at])) return std::nullopt;
    }
    return value;
}

// The first word at or after `at`, from `from` on.
std::size_t wordFrom(const Words& words, std::size_t from, std::size_t at) {
    while (from < words.size() && words[from].begin < at) ++from;
    return from;
}

// A value a program reads as a secret: not the next option and not another address.
void addProgramValue(std::string_view text, SecretSpan value, SecretSpans& spans) {
    std::string_view v = text.substr(value.begin, value.end - value.begin);
    if (v.empty() || v.front() == '-' || v.find("://") != std::string_view::npos || isKeyShaped(v)) return;
    addSecretSpan(spans, text, value.begin, value.end);
}

// A short number or a short lower-case word: a count or a column ("--key 2"
// for sort), or prose about the option ("use --token to log in").
bool isShortWordOrNumber(std::string_view v) {
    constexpr std::size_t kLongestShort = 4;
    if (v.empty() || v.size() > kLongestShort) return false;
    bool digits = true;
    bool lower = true;
    for (char c : v) {
        digits = digits && isAsciiDigit(c);
        lower = lower && isAsciiLower(c);
    }
    return digits || lower;
}

// The value of an option or a setting whose name says secret. "pass:x" is
// openssl's way of giving one; "env:NAME", "file:path" and "stdin" say where
// it is. A path, a host, an address or a well-known key (whose prefix the key
// rule keeps) is left.
void addNamedValue(std::string_view text, SecretSpan value, SecretSpans& spans) {
    std::string_view v = text.substr(value.begin, value.end - value.begin);
    constexpr std::string_view kPass = "pass:";
    if (v.starts_with(kPass)) {
        addSecretSpan(spans, text, value.begin + kPass.size(), value.end);
        return;
    }
    for (std::string_view where : {"env:"sv, "file:"sv, "fd:"sv, "stdin"sv}) {
        if (v.starts_with(where)) return;
    }
    if (isShortWordOrNumber(v) || looksLikePath(v)) return;
    addProgramValue(text, value, spans);
}

// First words of a flag that only asks or tells: "--no-password", "--ask-pass", "--show-token".
constexpr std::array<std::string_view, 12> kFlagFirstWords = {
    "no", "ask", "prompt", "show", "print", "skip", "without", "list", "generate", "require", "verify", "validate",
};
// Last words that count rather than hold: "--max-tokens", "--tokenizer", "--recv-keys".
constexpr std::array<std::string_view, 3> kCountingWords = {"tokens", "tokenizer", "keys"};
// Java's keytool and openssl spell theirs as one word.
constexpr std::array<std::string_view, 8> kOneWordPasswordOptions = {
    "storepass", "keypass", "srcstorepass", "deststorepass", "srckeypass", "destkeypass", "passin", "passout",
};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (word == entry) return true;
    }
    return false;
}

// A name whose value is a secret: its last word says so ("db-password",
// "api-key", "auth-token", "oauth2-bearer"), and its first does not make it a
// flag; "--password-stdin" and "--token-file" name where the secret is.
bool nameHoldsSecret(std::string_view name) {
    std::string first;
    std::string last;
    anyNameWord(name, [&](std::string_view word) {
        if (first.empty()) first = word;
        last = word;
        return false;
    });
    if (last.empty() || isOneOf(first, kFlagFirstWords) || isOneOf(last, kCountingWords)) return false;
    return wordSaysSecret(last) || last == "bearer";
}

// The name of an option or a setting: letters, digits and - _ . (and, in a
// setting, the / and : of npm's "//registry.npmjs.org/:_authToken"). A word of
// other bytes is none, also once a part of it is hidden.
bool isName(std::string_view word, bool setting) {
    for (char c : word) {
        bool nameChar = isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || (setting && (c == '/' || c == ':'));
        if (!nameChar) return false;
    }
    return !word.empty();
}

// "--password", "-storepass", "-passin": an option, of more than one letter, that takes a secret.
bool optionTakesSecret(std::string_view option) {
    const bool twoDashes = option.starts_with("--");
    std::string_view name = option.substr(twoDashes ? 2 : 1);
    if (name.size() < 2 || !isName(name, false)) return false;
    if (!twoDashes && isOneOf(name, kOneWordPasswordOptions)) return true;
    return nameHoldsSecret(name);
}

void findOptionValue(std::string_view text, const Word& option, SecretSpans& spans) {
    if (!optionTakesSecret(wordText(text, option))) return;
    if (auto value = nextValue(text, option)) addNamedValue(text, *value, spans);
}

// A program's options that take a secret, read after the word that names it
// (or after its subcommand) to the end of its command.
struct ProgramOptions {
    std::string_view program;
    bool family;                 // also the programs whose names begin so ("mysqldump")
    std::string_view nextWord;   // the letters of options followed by a secret: "a" for "-a •••"
    std::string_view glued;      // the letters of options with the secret glued on: "p" for "-p•••"
    std::string_view after{};    // the subcommand the options follow
    std::string_view ownArguments{};  // options that take another argument; the first other word ends its options
};

constexpr auto kPrograms = std::to_array<ProgramOptions>({
    // "-p" alone asks for the password, and the next word is the database.
    {"mysql", true, "", "p"},
    {"mariadb", true, "", "p"},
    {"sshpass", false, "p", "p", {}, "fdP"},
    {"redis-cli", false, "a", ""},
    {"mongo", true, "p", ""},
    {"zip", false, "P", ""},
    {"unzip", false, "P", ""},
    {"7z", true, "", "p"},
    {"openssl", false, "kK", ""},
    {"ssh-keygen", false, "NP", ""},
    {"ldap", true, "w", ""},
    {"docker", false, "p", "p", "login"},
    {"podman", false, "p", "p", "login"},
    {"nerdctl", false, "p", "p", "login"},
    {"buildah", false, "p", "p", "login"},
    {"skopeo", false, "p", "p", "login"},
    {"helm", false, "p", "p", "login"},
    {"oras", false, "p", "p", "login"},
    {"crane", false, "p", "p", "login"},
    {"az", false, "p", "p", "login"},
    {"oc", false, "p", "p", "login"},
    {"cf", false, "p", "p", "login"},
});

bool names(const ProgramOptions& options, std::string_view program) {
    return options.family ? program.starts_with(options.program) : program == options.program;
}

// For each first letter, the programs (bits of kPrograms) whose names begin with it.
constexpr std::array<std::uint32_t, 256> kProgramsByFirstLetter = [] {
    static_assert(kPrograms.size() <= 32);
    std::array<std::uint32_t, 256> programs{};
    for (std::size_t i = 0; i < kPrograms.size(); ++i) {
        programs[static_cast<unsigned char>(kPrograms[i].program.front())] |= std::uint32_t{1} << i;
    }
    return programs;
}();

// The first letters of the words the rules look for: most words fail this one look-up.
constexpr std::array<bool, 256> kRuleWordStarts = [] {
    std::array<bool, 256> starts{};
    for (std::size_t c = 0; c < starts.size(); ++c) starts[c] = kProgramsByFirstLetter[c] != 0;
    // htpasswd, vault, config and configure, secret
    for (char c : {'h', 'v', 'c', 's'}) starts[static_cast<unsigned char>(c)] = true;
    return starts;
}();

bool has(std::string_view letters, char letter) { return letters.find(letter) != std::string_view::npos; }

// The options of one program, from word `from` on.
void findProgramOptions(std::string_view text, const Words& words, std::size_t from, const ProgramOptions& options,
                        SecretSpans& spans) {
    for (std::size_t j = from; j < words.size(); ++j) {
        std::string_view word = wordText(text, words[j]);
        if (!isShortOption(word)) {
            if (!options.ownArguments.empty() && !word.starts_with("--")) return;
            continue;
        }
        const char letter = word[1];
        if (word.size() == 2 && has(options.nextWord, letter)) {
            if (auto value = nextValue(text, words[j])) {
                addProgramValue(text, *value, spans);
                j = wordFrom(words, j + 1, value->end) - 1;
            }
        } else if (has(options.glued, letter) && word.size() > 2) {
            addSecretSpan(spans, text, words[j].begin + 2, words[j].end);
        } else if (has(options.glued, letter)) {
            if (auto value = gluedQuotedValue(text, words[j])) {
                addSecretSpan(spans, text, value->begin, value->end);
                j = wordFrom(words, j + 1, value->end + 1) - 1;
            }
        } else if (word.size() == 2 && has(options.ownArguments, letter)) {
            ++j;
        }
    }
}

void findProgramsOptions(std::string_view text, const Words& words, std::size_t at, SecretSpans& spans) {
    std::string_view program = programOf(wordText(text, words[at]));
    std::uint32_t candidates = kProgramsByFirstLetter[static_cast<unsigned char>(program.front())];
    for (; candidates != 0; candidates &= candidates - 1) {
        const ProgramOptions& options = kPrograms[static_cast<std::size_t>(std::countr_zero(candidates))];
        if (!names(options, program)) continue;
        std::size_t from = at + 1;
        if (!options.after.empty()) {
            while (from < words.size() && wordText(text, words[from]) != options.after) ++from;
            ++from;
        }
        findProgramOptions(text, words, from, options, spans);
        return;
    }
}

// "htpasswd -b[c] file user password", "htpasswd -nb user password"; without
// -b it asks for the password.
void findHtpasswdPassword(std::string_view text, const Words& words, std::size_t at, SecretSpans& spans) {
    std::string flags;
    std::vector<Word> positional;
    for (std::size_t j = at + 1; j < words.size(); ++j) {
        std::string_view word = wordText(text, words[j]);
        if (isShortOption(word)) {
            flags += word.substr(1);
            if (word == "-C" || word == "-r") ++j;  // the cost of bcrypt, the rounds of SHA
            continue;
        }
        positional.push_back(words[j]);
    }
    if (!has(flags, 'b')) return;
    const std::size_t password = has(flags, 'n') ? 1 : 2;
    if (positional.size() > password) addProgramValue(text, valueAt(text, positional[password]), spans);
}

// "vault login TOKEN": the first word after the options; "vault login
// -method=userpass username=ann password=…" is for the assignment rule.
void findVaultToken(std::string_view text, const Words& words, std::size_t at, SecretSpans& spans) {
    auto afterOptions = [&](std::size_t j) {
        while (j < words.size() && wordText(text, words[j]).starts_with('-')) ++j;
        return j;
    };
    std::size_t j = afterOptions(at + 1);
    if (j >= words.size() || wordText(text, words[j]) != "login") return;
    j = afterOptions(j + 1);
    if (j >= words.size() || wordText(text, words[j]).find('=') != std::string_view::npos) return;
    addProgramValue(text, valueAt(text, words[j]), spans);
}

// "aws configure set NAME VALUE", "npm config set NAME VALUE", "git config
// NAME VALUE": the value when the name says secret.
void findConfigValue(std::string_view text, const Words& words, std::size_t at, SecretSpans& spans) {
    std::size_t j = at + 1;
    while (j < words.size()) {
        std::string_view word = wordText(text, words[j]);
        if (word == "set" || word == "--global" || word == "--local" || word == "--system") {
            ++j;
        } else if (word == "--profile" || word == "--file" || word == "-f" || word == "--location") {
            j += 2;
        } else {
            break;
        }
    }
    if (j >= words.size()) return;
    std::string_view name = wordText(text, words[j]);
    // "kubectl config set-credentials ann --token=…": a subcommand, then a user's name.
    const bool subcommand = name.starts_with("set-") || name.starts_with("get-") || name.starts_with("delete-");
    if (subcommand || name.starts_with('-') || !isName(name, true) || !nameHoldsSecret(name)) return;
    if (auto value = nextValue(text, words[j])) addNamedValue(text, *value, spans);
}

// "gh secret set NAME --body VALUE" (also -b VALUE, --body=VALUE, -bVALUE).
void findSecretBody(std::string_view text, const Words& words, std::size_t at, SecretSpans& spans) {
    if (at + 1 >= words.size() || wordText(text, words[at + 1]) != "set") return;
    for (std::size_t j = at + 2; j < words.size(); ++j) {
        std::string_view word = wordText(text, words[j]);
        if (word == "--body" || word == "-b") {
            if (auto value = nextValue(text, words[j])) addProgramValue(text, *value, spans);
        } else if (word.starts_with("--body=")) {
            addSecretSpan(spans, text, words[j].begin + 7, words[j].end);
        } else if (word.starts_with("-b") && word.size() > 2) {
            addSecretSpan(spans, text, words[j].begin + 2, words[j].end);
        }
    }
}

void findCommandWords(std::string_view text, const Words& words, SecretSpans& spans) {
    for (std::size_t at = 0; at < words.size(); ++at) {
        std::string_view word = wordText(text, words[at]);
        if (word.size() > 2 && word[0] == '-') {
            findOptionValue(text, words[at], spans);
            continue;
        }
        std::string_view program = programOf(word);
        if (program.empty() || !kRuleWordStarts[static_cast<unsigned char>(program.front())]) continue;
        if (program == "htpasswd") {
            findHtpasswdPassword(text, words, at, spans);
        } else if (program == "vault") {
            findVaultToken(text, words, at, spans);
        } else if (word == "config" || word == "configure") {
            findConfigValue(text, words, at, spans);
        } else if (word == "secret") {
            findSecretBody(text, words, at, spans);
        } else {
            findProgramsOptions(text, words, at, spans);
        }
    }
}

}  // namespace

void findCommandSecrets(std::string_view text, SecretSpans& spans) {
    constexpr std::size_t kNoWord = std::string_view::npos;
    Words words;
    words.reserve(16);
    std::size_t wordBegin = kNoWord;
    auto endWord = [&](std::size_t at) {
        if (wordBegin != kNoWord) words.push_back({wordBegin, at});
        wordBegin = kNoWord;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const CommandByte kind = kCommandBytes[static_cast<unsigned char>(text[at])];
        if (kind == CommandByte::word) {
            if (wordBegin == kNoWord) wordBegin = at;
        } else if (endsCommand(text, at, kind)) {
            endWord(at);
            findCommandWords(text, words, spans);
            words.clear();
        } else {
            endWord(at);
        }
    }
    endWord(text.size());
    findCommandWords(text, words, spans);
}

}  // namespace corvane
