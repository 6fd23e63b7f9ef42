/*
 * Finds a `.env` file, parses it and keeps the permitted values in a map inside this process,
 * which get_env_variable() consults after the real environment. Parsing goes line by line:
 * parse_dotenv() splits off the key and parse_value() picks the quoting rule from the first
 * character. One bad line fails the whole parse, and load_dotenv() then keeps nothing.
 * load_dotenv() has to run before lookups that should see the file, and not alongside them, since
 * the map has no lock.
 */
#include "startup/dotenv.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace velmora::startup {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    // Carriage returns go too, so files with CRLF line ends parse like those with LF.
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool valid_key(std::string_view key) {
    // The casts to unsigned char matter: the character functions are undefined for the negative
    // values a plain char can hold.
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front())) != 0) {
        return false;
    }
    for (const char c : key) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

// After a closing quote only blanks or a comment may follow.
bool only_comment_left(std::string_view rest) {
    rest = trim(rest);
    return rest.empty() || rest.front() == '#';
}

// Expects raw to start with the opening quote, hence the start at index 1. Reaching the end
// without a closing quote, or finding other text after it, leads to the error below.
Result<std::string> double_quoted(std::string_view raw) {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            if (!only_comment_left(raw.substr(i + 1))) {
                break;
            }
            return value;
        }
        // A backslash as the last character has nothing to escape; it is stored as it is, and the
        // loop then ends in the error.
        if (c != '\\' || i + 1 == raw.size()) {
            value.push_back(c);
            continue;
        }
        const char next = raw[++i];
        value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
    }
    return error("unterminated or malformed double-quoted value");
}

Result<std::string> parse_value(std::string_view raw) {
    raw = trim(raw);
    if (raw.empty()) {
        return std::string();
    }
    if (raw.front() == '"') {
        return double_quoted(raw);
    }
    if (raw.front() == '\'') {
        // There are no escapes here: the next single quote always closes the value, so one cannot
        // appear inside it.
        const auto close = raw.find('\'', 1);
        if (close == std::string_view::npos || !only_comment_left(raw.substr(close + 1))) {
            return error("unterminated or malformed single-quoted value");
        }
        return std::string(raw.substr(1, close - 1));
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        // A # starts a comment only after a blank: `a#b #c` gives `a#b`. The blank left before the
        // # is trimmed below.
        if (raw[i] == '#' && is_blank(raw[i - 1])) {
            raw = raw.substr(0, i);
            break;
        }
    }
    return std::string(trim(raw));
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // The lead byte decides how many continuation bytes follow. 0x80 to 0xC1 and 0xF5 upwards
        // cannot start a character and are refused.
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (lead < 0x80) {
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text before the loop below reads past it:
        // 0xC3 as the last byte needs one more, and i + 1 equals the size.
        if (i + extra >= text.size() && extra > 0) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            // Continuation bytes have the top bits 10, which the mask 0xC0 isolates.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

// Entries keep the order of the file, duplicates included. Lines are split before quotes are
// looked at, so a quoted value cannot run over a line end; \n inside double quotes is the way to
// store one.
Result<EnvEntries> parse_dotenv(std::string_view text) {
    EnvEntries entries;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = trim(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The blank after the word is required, so `exported=1` and `export=1` keep their full
        // keys.
        if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
            line = trim(line.substr(7));
        }
        const auto equals = line.find('=');
        const auto key = trim(line.substr(0, equals));
        // Without an equals sign the key above is the whole line, which may look valid, so the
        // missing sign is tested as well.
        if (equals == std::string_view::npos || !valid_key(key)) {
            return error("line " + std::to_string(number) + ": expected KEY=value");
        }
        auto value = parse_value(line.substr(equals + 1));
        if (!value) {
            return error("line " + std::to_string(number) + ": " + value.error());
        }
        entries.emplace_back(std::string(key), std::move(*value));
    }
    return entries;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code code;
    // The path is made absolute first, because the parents of a relative one such as "." run out
    // at once and the search would never climb.
    auto dir = std::filesystem::absolute(start, code);
    if (code) {
        return std::nullopt;
    }
    for (;;) {
        const auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, code)) {
            return candidate;
        }
        // The root directory is its own parent, and that ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir) {
            return std::nullopt;
        }
        dir = dir.parent_path();
    }
}

namespace {

// Written at start, before any thread exists; read afterwards.
std::map<std::string, std::string, std::less<>>& dotenv_values() {
    static std::map<std::string, std::string, std::less<>> values;
    return values;
}

}  // namespace

void load_dotenv(const std::filesystem::path& start, std::span<const std::string_view> allowed) {
    auto& kept = dotenv_values();
    // Cleared before anything can fail, so a load that finds no usable file leaves no values from
    // an earlier one.
    kept.clear();
    const auto path = find_dotenv(start);
    if (!path) {
        return;
    }
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const auto entries = parse_dotenv(text.str());
    if (!entries) {
        return;
    }
    for (const auto& [key, value] : *entries) {
        if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) {
            // When a key occurs twice in the file, the later line wins.
            kept.insert_or_assign(key, value);
        }
    }
}

std::string get_env_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to empty text in the environment is not null and so still hides the file's
    // value. The same holds for one that is not valid UTF-8: the result is empty, with no second
    // look at the file.
    if (value == nullptr) {
        const auto& kept = dotenv_values();
        const auto found = kept.find(name);
        value = found != kept.end() ? found->second.c_str() : nullptr;
    }
    if (value == nullptr || !valid_utf8(value)) {
        return {};
    }
    return value;
}

}  // namespace velmora::startup
