// The value model of API answers and every way a value becomes text: JSON reading, field
// lookup (Str), the default text rendering, the compact and document JSON forms, and the two
// URL escapes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <expected>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvaneapi {

class Value;
class Object;
using Array = std::vector<Value>;

namespace detail {
// The reader's way to build values in place.
struct Access;

// A text longer than fits in place lives in one heap block: its size, then its bytes.
char* NewTextBlock(std::string_view text);
void FreeTextBlock(char* block) noexcept;
inline std::string_view TextBlockView(const char* block) noexcept {
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, size};
}
}  // namespace detail

// The key of an object entry: an immutable text of 16 bytes that keeps up to 15 bytes in place
// and longer keys in one heap block. It reads as a std::string_view and converts to std::string.
class Key {
 public:
  Key() noexcept : raw_{}, size_(0) {}
  explicit Key(std::string_view text);
  Key(const Key& other);
  Key(Key&& other) noexcept { steal(other); }
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~Key() { release(); }

  std::string_view View() const noexcept {
    if (size_ != kInBlock) return {raw_, size_};
    return detail::TextBlockView(block());
  }
  operator std::string_view() const noexcept { return View(); }
  operator std::string() const { return std::string(View()); }
  const char* data() const noexcept { return View().data(); }
  std::size_t size() const noexcept { return View().size(); }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const Key& a, const Key& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.View() == b; }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
    return a.View() <=> b.View();
  }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept {
    return a.View() <=> b;
  }

 private:
  static constexpr unsigned char kInPlace = 15;
  static constexpr unsigned char kInBlock = 0xFF;

  char* block() const noexcept {
    char* b;
    std::memcpy(&b, raw_, sizeof b);
    return b;
  }
  void steal(Key& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    size_ = other.size_;
    other.size_ = 0;
  }
  void release() noexcept {
    if (size_ == kInBlock) detail::FreeTextBlock(block());
  }

  alignas(8) char raw_[kInPlace];
  unsigned char size_;  // the size in place, or kInBlock
};

std::ostream& operator<<(std::ostream& out, const Key& key);

// A decoded JSON object: unique text keys, kept in ascending byte order of the keys.
// An absent Object (read from the literal null) reads like an empty one, renders as "map[]"
// and is written as JSON null.
class Object {
 public:
  using Entry = std::pair<Key, Value>;

  Object() = default;  // present and empty
  static Object Absent();

  bool IsAbsent() const { return absent_; }
  // The value under the key; a null Value when the key is missing.
  const Value& Get(std::string_view key) const;
  // Adds the entry, replacing the value of an existing equal key.
  void Set(std::string_view key, Value value);
  std::size_t Size() const;
  bool Empty() const;
  // Entries in ascending byte order of their keys.
  const std::vector<Entry>& Entries() const;

  // Builds from entries that are already sorted by key and free of duplicates.
  static Object FromSortedEntries(std::vector<Entry> entries);

 private:
  friend struct detail::Access;
  friend class Value;

  std::vector<Entry> entries_;
  bool absent_ = false;
};

// One JSON value in 16 bytes: scalars and texts of up to 14 bytes in place, longer texts in one
// heap block, arrays and objects behind one pointer each (none for an empty array or object).
class Value {
 public:
  enum class Kind { Null, Bool, Number, Text, Array, Object };

  Value() noexcept : raw_{}, size_(0), tag_(Tag::Null) {}  // null
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : Value() {
    tag_ = Tag::Bool;
    raw_[0] = b ? 1 : 0;
  }
  Value(double d) noexcept : Value() {
    tag_ = Tag::Number;
    std::memcpy(raw_, &d, sizeof d);
  }
  Value(int i) noexcept : Value(static_cast<double>(i)) {}
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept { steal(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~Value() {
    if (tag_ >= Tag::Array) release();
  }

  Kind GetKind() const noexcept {
    return tag_ == Tag::LongText ? Kind::Text : static_cast<Kind>(tag_);
  }
  bool IsNull() const noexcept { return tag_ == Tag::Null; }
  bool IsBool() const noexcept { return tag_ == Tag::Bool; }
  bool IsNumber() const noexcept { return tag_ == Tag::Number; }
  bool IsText() const noexcept { return tag_ == Tag::Text || tag_ == Tag::LongText; }
  bool IsArray() const noexcept { return tag_ == Tag::Array; }
  bool IsObject() const noexcept { return tag_ == Tag::Object; }

  // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
  bool AsBool() const {
    expect(IsBool());
    return raw_[0] != 0;
  }
  double AsNumber() const {
    expect(IsNumber());
    double d;
    std::memcpy(&d, raw_, sizeof d);
    return d;
  }
  // The text as a copy; TextView reads it in place.
  std::string AsText() const { return std::string(TextView()); }
  std::string_view TextView() const {
    if (tag_ == Tag::Text) return {raw_, size_};
    expect(tag_ == Tag::LongText);
    return detail::TextBlockView(pointer<char>());
  }
  const Array& AsArray() const;
  const Object& AsObject() const;

  // Move the contents out of a value that is no longer needed.
  std::string TakeText() && { return AsText(); }
  Array TakeArray() &&;
  Object TakeObject() &&;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct detail::Access;

  // Texts, arrays and objects are ordered last so that the destructor tests one comparison.
  enum class Tag : unsigned char { Null, Bool, Number, Text, Array, Object, LongText };
  static constexpr std::size_t kInPlace = 14;

  static void expect(bool kind) {
    if (!kind) throw std::bad_variant_access();
  }
  template <class T>
  T* pointer() const noexcept {
    T* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  template <class T>
  void setPointer(Tag tag, T* p) noexcept {
    tag_ = tag;
    std::memcpy(raw_, &p, sizeof p);
  }
  void steal(Value& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    size_ = other.size_;
    tag_ = other.tag_;
    other.tag_ = Tag::Null;
  }
  void release() noexcept;
  struct Pending;
  static void cloneInto(Value& to, const Value& from, std::vector<Pending>& todo);

  alignas(8) char raw_[kInPlace];
  unsigned char size_;  // the size of a text in place
  Tag tag_;
};

static_assert(sizeof(Key) == 16 && sizeof(Value) == 16);

inline std::size_t Object::Size() const {
  return entries_.size();
}
inline bool Object::Empty() const {
  return entries_.empty();
}
inline const std::vector<Object::Entry>& Object::Entries() const {
  return entries_;
}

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
requires(sizeof...(Keys) > 0 && (std::is_convertible_v<const Keys&, std::string_view> &&
                                 ...)) std::string Str(const Object& object, const Keys&... keys) {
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
