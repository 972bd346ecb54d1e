/*
 * Converts a console state to JSON and back by walking its records with two visitors. Each visitor
 * is called with a key and a field, and overloads on the field's type pick the JSON form, so both
 * directions follow the same field list. Nested records get a visitor of their own. Writing builds
 * the object as the fields arrive, while reading looks each key up and keeps the first error with
 * its path. A type added to the records needs a matching overload in both visitors.
 */
#include "state_json.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

#include "savestate/console_state_fields.h"

namespace kestrel {

namespace {

using state_fields::Record;
using Json = nlohmann::ordered_json;

// std::integral also holds for bool. Excluding it leaves booleans to their own overloads, which
// use true and false rather than numbers.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

constexpr std::size_t summaryLength = 16;
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit digits. A single byte $41 becomes
// the group $410000 and the text "QQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? bytes[i + k] : 0);
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes fill n + 1 digits, and the rest of the four become '='.
            text += k <= n ? base64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

// Accepts only whole groups of four from the alphabet, with no line breaks or spaces. Empty text
// gives empty data.
std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text) {
    std::array<int, 256> values;
    values.fill(-1);
    for (int k = 0; k < 64; ++k) values[static_cast<unsigned char>(base64Alphabet[k])] = k;
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::vector<std::uint8_t> bytes;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the one or two '=' at the very end count as padding. Anywhere else '=' maps to -1
        // and the text is refused.
        const bool pad = i >= text.size() - padding;
        const int value = pad ? 0 : values[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
            group = 0;
        }
    }
    // Padding was decoded as zero bits, giving one surplus byte per '='. "QQ==" first yields 41 00
    // 00 and is cut to 41.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

// The ordered JSON type keeps keys in the order the fields are visited, which gives the output a
// stable layout.
class ToJson {
public:
    explicit ToJson(bool full) : full_(full) {}

    template <class T>
    void operator()(const char* key, const T& field) {
        json_[key] = value(field);
    }
    template <class T>
    void operator()(const char* key, const std::optional<T>& field) {
        // An absent value leaves its key out altogether. FromJson takes a missing optional key as
        // absent, so the two must stay in step.
        if (field) json_[key] = optionalValue(*field);
    }

    template <Record R>
    Json record(const R& r) {
        // A fresh visitor gives the nested record its own object, and passing full_ on applies the
        // summary choice at every depth.
        ToJson nested(full_);
        state_fields::visitRecord(nested, r);
        return std::move(nested.json_);
    }

private:
    static Json value(bool v) { return v; }
    template <Integer T>
    static Json value(T v) {
        return v;
    }
    // The shortest text that reads back as this Float, so -0.24f shows as -0.24.
    static Json value(float v) {
        // Infinities and NaN have no decimal digits to shorten, so they bypass the text step.
        if (!std::isfinite(v)) return static_cast<double>(v);
        char text[32];
        // Widening -0.24f straight to double would print about -0.23999999. Going through the
        // shortest text gives the double nearest to -0.24.
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        return std::strtod(std::string(text, end).c_str(), nullptr);
    }
    static Json value(const Date& v) { return Json{{"date_seconds_since_2001", v.secondsSince2001}}; }
    static Json value(const std::string& v) { return v; }
    template <Record R>
    Json value(const R& r) {
        return record(r);
    }
    template <class T>
    Json value(const std::vector<T>& items) {
        // 16 items stay an array. With 17 the result is a string, "17 values:" followed by the
        // first eight and "...", which FromJson rejects as not an array.
        if (!full_ && items.size() > summaryLength) {
            std::string text = std::to_string(items.size()) + " values:";
            for (std::size_t k = 0; k < 8; ++k) text += " " + Json(value(static_cast<T>(items[k]))).dump();
            return text + " ...";
        }
        // Starting from an explicit array makes an empty vector [] rather than null.
        Json array = Json::array();
        // The cast matters for std::vector<bool>, whose elements are proxies: it makes them plain
        // bool so that the right overload is chosen.
        for (const auto& item : items) array.push_back(value(static_cast<T>(item)));
        return array;
    }
    static Json optionalValue(const std::string& v) { return v; }
    // Optional byte data is written as base64 in both forms, while a plain byte vector goes
    // through the array overload above.
    static Json optionalValue(const std::vector<std::uint8_t>& v) { return Json{{"data_base64", base64(v)}}; }

    bool full_;
    // Begins as an object, so a record that writes no key gives {} instead of null.
    Json json_ = Json::object();
};

// A visit cannot be broken off, so after the first error the remaining calls return at once. The
// object may then be partly filled, and callers must look at the error before using it.
class FromJson {
public:
    FromJson(const nlohmann::json& json, std::string path) : json_(json), path_(std::move(path)) {}

    template <class T>
    void operator()(const char* key, T& field) {
        if (!error_.empty()) return;
        const auto found = json_.find(key);
        if (found == json_.end()) {
            error_ = path_ + key + ": missing";
            return;
        }
        // path_ is empty or ends in a dot, so the key is simply appended: inside "a.b" the key c
        // is reported as "a.b.c".
        read(*found, field, path_ + key);
    }
    template <class T>
    void operator()(const char* key, std::optional<T>& field) {
        if (!error_.empty()) return;
        const auto found = json_.find(key);
        if (found == json_.end()) {
            field.reset();
            return;
        }
        // Reads into a local first, so a malformed value leaves the field as it was.
        T value{};
        readOptional(*found, value, path_ + key);
        if (error_.empty()) field = std::move(value);
    }

    template <Record R>
    static std::string readRecord(const nlohmann::json& json, R& r, const std::string& path) {
        // The lookups by key in the visitor rely on this check: past it, json_ is known to be an
        // object.
        if (!json.is_object()) return path + ": not an object";
        FromJson nested(json, path.empty() ? "" : path + ".");
        state_fields::visitRecord(nested, r);
        return nested.error_;
    }

private:
    void fail(const std::string& path, const char* what) {
        if (error_.empty()) error_ = path + ": " + what;
    }

    void read(const nlohmann::json& j, bool& out, const std::string& path) {
        if (!j.is_boolean()) return fail(path, "not a boolean");
        out = j.get<bool>();
    }
    template <Integer T>
    void read(const nlohmann::json& j, T& out, const std::string& path) {
        // The parser stores non-negative integers as unsigned and negative ones as signed, hence
        // two branches. For an 8-bit unsigned field 300 fails here and -1 fails below. 5.0 is a
        // floating-point number and is refused as not an integer.
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(path, "out of range");
            out = static_cast<T>(v);
        } else if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            // The upper limit is compared as unsigned, which would turn a negative value into a
            // huge one, so v > 0 is tested first.
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
                return fail(path, "out of range");
            }
            out = static_cast<T>(v);
        } else {
            fail(path, "not an integer");
        }
    }
    void read(const nlohmann::json& j, float& out, const std::string& path) {
        if (!j.is_number()) return fail(path, "not a number");
        const double v = j.get<double>();
        // Converting a finite double beyond the float range is undefined in C++, so it is refused
        // before the cast.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return fail(path, "out of range");
        out = static_cast<float>(v);
    }
    void read(const nlohmann::json& j, Date& out, const std::string& path) {
        // A non-object yields end(), so one test covers the wrong type and the missing key.
        const auto found = j.is_object() ? j.find("date_seconds_since_2001") : j.end();
        if (found == j.end() || !found->is_number()) return fail(path, "not a {\"date_seconds_since_2001\": S} date");
        out.secondsSince2001 = found->get<double>();
    }
    void read(const nlohmann::json& j, std::string& out, const std::string& path) {
        if (!j.is_string()) return fail(path, "not a string");
        out = j.get<std::string>();
    }
    template <Record R>
    void read(const nlohmann::json& j, R& r, const std::string& path) {
        // The nested visitor collects its own error, already carrying the full path, and it has to
        // be copied here or it would be lost.
        const std::string problem = readRecord(j, r, path);
        if (!problem.empty() && error_.empty()) error_ = problem;
    }
    template <class T>
    void read(const nlohmann::json& j, std::vector<T>& out, const std::string& path) {
        if (!j.is_array()) return fail(path, "not an array");
        out.clear();
        out.reserve(j.size());
        // Stops at the first bad element, whose index goes into the path, as in "a[3]: out of
        // range".
        for (std::size_t k = 0; k < j.size() && error_.empty(); ++k) {
            // Reading into a local also works for std::vector<bool>, whose elements cannot bind to
            // a bool reference.
            T value{};
            read(j[k], value, path + "[" + std::to_string(k) + "]");
            out.push_back(value);
        }
    }
    void readOptional(const nlohmann::json& j, std::string& out, const std::string& path) { read(j, out, path); }
    void readOptional(const nlohmann::json& j, std::vector<std::uint8_t>& out, const std::string& path) {
        const auto found = j.is_object() ? j.find("data_base64") : j.end();
        if (found == j.end() || !found->is_string()) return fail(path, "not a {\"data_base64\": \"...\"} value");
        std::optional<std::vector<std::uint8_t>> bytes = fromBase64(found->get<std::string>());
        if (!bytes) return fail(path, "not base64");
        out = std::move(*bytes);
    }

    // Held by reference, so the JSON must outlive the visitor. readRecord ensures this by keeping
    // the visitor local.
    const nlohmann::json& json_;
    std::string path_;
    std::string error_;
};

}  // namespace

nlohmann::ordered_json stateToJson(const ConsoleState& state, bool fullArrays) {
    ToJson writer(fullArrays);
    return writer.record(state);
}

std::optional<ConsoleState> stateFromJson(const nlohmann::json& json, std::string& error) {
    ConsoleState state;
    // The empty path marks the top level, so messages begin with the key itself. On failure the
    // partly filled state is dropped, not returned.
    error = FromJson::readRecord(json, state, "");
    if (!error.empty()) return std::nullopt;
    return state;
}

}  // namespace kestrel
