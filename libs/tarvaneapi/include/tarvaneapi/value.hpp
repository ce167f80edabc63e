// The value model of API answers and every way a value becomes text: JSON reading, field
// lookup (Str), the default text rendering, the compact and document JSON forms, and the two
// URL escapes.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvaneapi {

class Value;
using Array = std::vector<Value>;

// A decoded JSON object: unique text keys, kept in ascending byte order of the keys.
// An absent Object (read from the literal null) reads like an empty one, renders as "map[]"
// and is written as JSON null.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  Object() = default;  // present and empty
  static Object Absent();

  bool IsAbsent() const { return absent_; }
  // The value under the key; a null Value when the key is missing.
  const Value& Get(std::string_view key) const;
  // Adds the entry, replacing the value of an existing equal key.
  void Set(std::string key, Value value);
  std::size_t Size() const;
  bool Empty() const;
  // Entries in ascending byte order of their keys.
  const std::vector<Entry>& Entries() const;

  // Builds from entries that are already sorted by key and free of duplicates.
  static Object FromSortedEntries(std::vector<Entry> entries);

 private:
  std::vector<Entry> entries_;
  bool absent_ = false;
};

class Value {
 public:
  enum class Kind { Null, Bool, Number, Text, Array, Object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind GetKind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return GetKind() == Kind::Null; }
  bool IsBool() const { return GetKind() == Kind::Bool; }
  bool IsNumber() const { return GetKind() == Kind::Number; }
  bool IsText() const { return GetKind() == Kind::Text; }
  bool IsArray() const { return GetKind() == Kind::Array; }
  bool IsObject() const { return GetKind() == Kind::Object; }

  // Accessors; calling one for another kind is a programming error.
  bool AsBool() const { return std::get<bool>(v_); }
  double AsNumber() const { return std::get<double>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }

  // Move the contents out of a value that is no longer needed.
  std::string TakeText() && { return std::get<std::string>(std::move(v_)); }
  Array TakeArray() && { return std::get<Array>(std::move(v_)); }
  Object TakeObject() && { return std::get<Object>(std::move(v_)); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

inline std::size_t Object::Size() const { return entries_.size(); }
inline bool Object::Empty() const { return entries_.empty(); }
inline const std::vector<Object::Entry>& Object::Entries() const { return entries_; }

bool operator==(const Object& a, const Object& b);

// Reading. The whole text is checked before any value is built; a malformed text, a number
// beyond the double range, or nesting deeper than 10000 levels is a failure. The failure
// texts are not meant for users.
std::expected<Value, std::string> ReadValue(std::string_view text);
// A top-level object gives that Object, the literal null the absent Object; any other
// top-level value is a failure.
std::expected<Object, std::string> ReadObject(std::string_view text);
// Whether the bytes are exactly one well-formed JSON text.
bool IsWellFormed(std::string_view text);

// The text of the value reached through the keys: empty where a step is missing, null or not
// an object; a text unchanged; anything else in the default rendering.
std::string Str(const Object& object, std::initializer_list<std::string_view> keys = {});
template <class... Keys>
  requires(sizeof...(Keys) > 0 && (std::is_convertible_v<const Keys&, std::string_view> && ...))
std::string Str(const Object& object, const Keys&... keys) {
  return Str(object, {std::string_view(keys)...});
}

// The default text rendering ("<nil>", "map[a:1]", "[1 2]", short numbers).
std::string Render(const Value& value);
// Number forms: the short form of the default rendering ("1e+06") and the JSON form
// ("1000000").
std::string ShortNumber(double number);
std::string JSONNumber(double number);

// The compact JSON form: no white space outside texts, keys in byte order, no final newline.
std::string CompactJSON(const Value& value);
// The document form: two-space indentation, keys in byte order, ended by one line feed.
std::string DocumentJSON(const Value& value);
// A list of objects as one array document; an empty list is the document "null".
std::string DocumentJSON(const std::vector<Object>& items);

// An output stream: takes one chunk of bytes, returns the stream's error text if any.
using Writer = std::function<std::expected<void, std::string>(std::string_view)>;
// Builds the document in full and hands it to the writer in one write.
std::expected<void, std::string> WriteDocument(const Writer& out, const Value& value);
std::expected<void, std::string> WriteDocument(const Writer& out, const std::vector<Object>& items);

// One URL path segment: letters, digits and "-._~$&+:=@" stay, every other byte is %XX
// (upper-case hex). A whole segment "." or ".." is written "%2E" / "%2E%2E" so that it can
// never act as a dot segment.
std::string EscapePathSegment(std::string_view text);
// The query text (no leading "?"): keys in byte order, values in their order, escaped with
// "+" for space.
using Query = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::string EncodeQuery(const Query& query);

}  // namespace tarvaneapi
