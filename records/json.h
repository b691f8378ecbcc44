#pragma once
// A small JSON writer for the one object --json prints. Commas come by
// themselves; strings are written as pure ASCII.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name); // inside an object, before each value
    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool v);
    JsonWriter& null();
    JsonWriter& real(double v); // not finite: null
    template <std::integral T>
    JsonWriter& integer(T v) {
        if constexpr (std::is_same_v<T, bool>)
            return boolean(v);
        else if constexpr (std::is_signed_v<T>)
            return signed_integer(static_cast<int64_t>(v));
        else
            return unsigned_integer(static_cast<uint64_t>(v));
    }
    template <std::integral T>
    JsonWriter& integer(const std::optional<T>& v) { // none: null
        return v ? integer(*v) : null();
    }
    const std::string& text() const { return out_; } // the document so far

  private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    JsonWriter& signed_integer(int64_t v);
    JsonWriter& unsigned_integer(uint64_t v);
    void before_value();
    std::string out_;
    std::vector<bool> first_; // one per open container: nothing written in it yet
    bool after_key_ = false;
};

// text as a quoted JSON string: control characters and every non-ASCII
// character escaped as \uXXXX; a byte that is not UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view text);

// A listing's object begun, as a script tells one: its command word, result
// "ok", exit status 0.
JsonWriter json_listing(std::string_view command);
