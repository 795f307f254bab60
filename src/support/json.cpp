#include "support/json.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "support/text.hpp"

namespace dalvo {

namespace {

// SAX pass that only watches object keys for duplicates; the DOM is built by a second, plain parse.
struct DuplicateWatch : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys.back().insert(k).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

StrictParse parse_strict(std::string_view text) {
    StrictParse r;
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        r.fault = JsonFault::Bom;
        r.message = "byte-order mark at the start";
        return r;
    }
    if (!is_valid_utf8(text)) {
        r.fault = JsonFault::NotUtf8;
        r.message = "stream did not contain valid UTF-8";
        return r;
    }
    DuplicateWatch watch;
    bool ok = Json::sax_parse(text.begin(), text.end(), &watch, nlohmann::detail::input_format_t::json, true);
    if (watch.duplicate) {
        r.fault = JsonFault::DuplicateKey;
        r.message = "duplicate key";
        return r;
    }
    if (!ok) {
        r.fault = JsonFault::Syntax;
        try {
            (void)Json::parse(text.begin(), text.end());
            r.message = "syntax error";
        } catch (const std::exception& e) {
            r.message = e.what();
        }
        return r;
    }
    r.value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (r.value->is_discarded()) {
        r.value.reset();
        r.fault = JsonFault::Syntax;
        r.message = "syntax error";
    }
    return r;
}

std::optional<Json> parse_lenient(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string pretty(const Json& j) { return j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }

std::string compact(const Json& j) { return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

Json sort_keys(Json j, bool deep) {
    if (j.is_object()) {
        std::vector<std::pair<std::string, Json>> items;
        for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), deep ? sort_keys(it.value(), true) : it.value());
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json out = Json::object();
        for (auto& [k, v] : items) out[k] = std::move(v);
        return out;
    }
    if (deep && j.is_array()) {
        for (auto& v : j) v = sort_keys(std::move(v), true);
    }
    return j;
}

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> get_bool(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::uint64_t> get_u64(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> get_i64(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace dalvo
