/*
 * Parses JSON through nlohmann's SAX interface into an ordered_json tree, keeping a stack with one
 * frame per open object or array. Each scalar or new container is placed into the innermost frame,
 * or becomes the root when none is open. Keys are checked against the set kept in their object's
 * frame, and opening a container is refused once 128 are open. Any callback that returns false
 * stops the parse, and parse_strict_json then gives nothing.
 */
#include "libs/base/strict_json.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace vantrel::base {
namespace {

using Json = nlohmann::ordered_json;
using ObjectBase = std::vector<std::pair<const std::string, Json>>;

/// Builds a JSON tree like nlohmann's own DOM parser, but refuses a key given
/// twice in one object and nesting beyond kMaxJsonDepth.
class StrictTreeBuilder {
  public:
    explicit StrictTreeBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& k) {
        Frame& f = stack_.back();
        // insert copies the key before it is moved into the frame, so the set keeps every key seen
        // in this object.
        if (!f.keys.insert(k).second) {
            return false; // a key given twice
        }
        f.key = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    struct Frame {
        Json* value;
        std::unordered_set<std::string> keys;
        std::string key;
    };

    Json* place(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& f = stack_.back();
        // Only the innermost open container ever grows, so the pointers held by outer frames stay
        // valid while their children are being filled.
        if (f.value->is_array()) {
            f.value->push_back(std::move(v));
            return &f.value->back();
        }
        // The key is known to be new: append without the ordered map's linear search.
        auto& members = static_cast<ObjectBase&>(f.value->get_ref<Json::object_t&>());
        members.emplace_back(std::move(f.key), std::move(v));
        return &members.back().second;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json empty) {
        // Counts the containers already open: 128 nested arrays parse, and the 129th opening
        // bracket is refused.
        if (stack_.size() >= kMaxJsonDepth) {
            return false;
        }
        Json* where = place(std::move(empty));
        stack_.push_back(Frame{where, {}, {}});
        return true;
    }

    Json& root_;
    std::vector<Frame> stack_;
};

} // namespace

std::optional<nlohmann::ordered_json> parse_strict_json(std::string_view text) {
    Json root;
    StrictTreeBuilder builder(root);
    try {
        // true makes any text after the value an error; false leaves comments unaccepted.
        if (!Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json, true, false)) {
            return std::nullopt;
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return root;
}

} // namespace vantrel::base
