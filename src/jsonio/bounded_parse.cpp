/*
 * Reads JSON in two passes: DepthCheck first follows the text without building values, and only a
 * text that passes is parsed again into a tree. nested_deeper_than needs the first pass alone.
 * Both parse functions share parse_checked and differ in the tree type, where the ordered one
 * keeps object keys in their order of insertion.
 */
#include "jsonio/bounded_parse.hpp"

namespace velmora::jsonio {
namespace {

using nlohmann::json;

// A reading pass that builds nothing: it only follows the nesting and stops
// the parser at the first level past the limit, or at a syntax error.
class DepthCheck : public nlohmann::json_sax<json> {
  public:
    explicit DepthCheck(std::size_t max_depth) : max_depth_(max_depth) {}

    // Returning true tells the parser to go on; plain values and keys leave the depth alone.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        // Kept so that parse_checked can say why the pass stopped.
        syntax_error_ = failure.what();
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::string& syntax_error() const { return syntax_error_; }

  private:
    bool enter() {
        // Counts before comparing, so exactly max_depth levels pass: with a limit of 2, [[1]] goes
        // on and [[[1]]] stops. The count is not taken back after a stop, so each check serves one
        // parse.
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::string syntax_error_;
};

template <class Json>
Result<Json> parse_checked(std::string_view text, std::size_t max_depth) {
    DepthCheck check(max_depth);
    if (!json::sax_parse(text, &check, nlohmann::json::input_format_t::json, false)) {
        // Asked first, because a stop for depth leaves the syntax error text empty.
        if (check.too_deep()) {
            return error(too_deep_error(max_depth));
        }
        return error("invalid JSON: " + check.syntax_error());
    }
    // No callback and no exceptions: a failure comes back as a discarded value.
    Json parsed = Json::parse(text, nullptr, false);
    // The first pass does not require the text to end after its value, but this parse does: "{} x"
    // gets through the depth check and is refused here.
    if (parsed.is_discarded()) {
        return error("invalid JSON");
    }
    return parsed;
}

}  // namespace

std::string too_deep_error(std::size_t max_depth) {
    return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

bool nested_deeper_than(std::string_view text, std::size_t max_depth) {
    DepthCheck check(max_depth);
    (void)json::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
    return check.too_deep();
}

Result<json> parse_bounded(std::string_view text, std::size_t max_depth) {
    return parse_checked<json>(text, max_depth);
}

Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text, std::size_t max_depth) {
    return parse_checked<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace velmora::jsonio
