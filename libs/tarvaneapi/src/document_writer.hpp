#pragma once

#include <concepts>
#include <utility>
#include <variant>
#include <vector>

#include "document_layout.hpp"
#include "shared_array_blocks.hpp"

namespace tarvaneapi::detail {

// What a key is made of for the writer: its text as the reader keeps it, or (`quoted`) its
// JSON string as it must be written, quotes included.
struct Key {
  std::string_view text;
  bool quoted = false;
};

enum class Shape : std::uint8_t { kScalar, kArray, kObject };

// A member of an object, as a source gives it to the writer.
template <class Node>
struct MemberToWrite {
  Key key;
  Node value;
};

// A source of values for DocumentWriter, which knows nothing of the document form; made from
// an Input that all its copies share read-only.
template <class S>
concept DocumentSource = std::constructible_from<S, const typename S::Input&> &&
    // Node: a value, copied freely; End: where a value's writing ended, as the source needs it;
    // ArrayAt: a place among an open array's elements; ObjectAt: an open object's members, in
    // the order they are written; Blocks: an array's elements in blocks (SplitBlocks).
    std::copyable<typename S::Node> && std::semiregular<typename S::End> &&
    std::semiregular<typename S::ArrayAt> && std::semiregular<typename S::ObjectAt> &&
    std::default_initializable<typename S::Blocks> &&
    // Arrays inside fewer containers than this may be split for two threads.
    std::convertible_to<decltype(S::kSplitLevels), int> &&
    requires(S source, Buffer& out, const typename S::Node& node, typename S::ArrayAt& at,
             typename S::ObjectAt& object, typename S::Blocks& blocks, typename S::End end,
             std::uint32_t i, std::size_t k, int depth) {
  { source.ShapeOf(node) } -> std::same_as<Shape>;
  // Writes a scalar as it stands in the document.
  { source.Scalar(out, node) } -> std::same_as<typename S::End>;
  // False for an empty array; `at` is at its first element (or its end).
  { source.OpenArray(node, at) } -> std::same_as<bool>;
  // Whether the elements are all written; the one at `at`; past the one that ended at `end`.
  { source.AtEnd(at) } -> std::same_as<bool>;
  { source.Element(at) } -> std::same_as<typename S::Node>;
  source.Next(at, end);
  { source.CloseArray(at) } -> std::same_as<typename S::End>;
  // The number of members to write; the i-th of them; CloseObject lets go of what
  // OpenObject kept.
  { source.OpenObject(node, object) } -> std::same_as<std::size_t>;
  { source.MemberAt(object, i) } -> std::same_as<MemberToWrite<typename S::Node>>;
  { source.CloseObject(object) } -> std::same_as<typename S::End>;
  // Splits the elements from `at` on, in an array at `depth`, into blocks that two threads
  // write apart (k: bytes of output per element so far); returns their number, and when
  // that is 2 or more, moves `at` to the array's end. Block: block k's elements, as if the
  // whole array.
  { source.SplitBlocks(at, depth, blocks, k) } -> std::same_as<std::size_t>;
  { source.Block(std::as_const(blocks), k) } -> std::same_as<typename S::ArrayAt>;
};

// Writes values in the document form from a DocumentSource: every layout rule, and the choice
// of the array that two threads finish, are this class's. Nesting is followed with an explicit
// stack, so the deepest value the reader takes costs heap, not call stack.
template <DocumentSource Source>
class DocumentWriter {
 public:
  using Node = typename Source::Node;
  using End = typename Source::End;

  // With `twoThreads`, the first array whose output passes one piece (about 1 MiB), of those
  // that are the top value or a member's value inside fewer than Source::kSplitLevels
  // containers, has the rest of its elements written by two threads.
  DocumentWriter(Buffer& out, const typename Source::Input& input, bool twoThreads)
      : out_(out), input_(input), source_(input), twoThreads_(twoThreads) {}

  // Writes a document's top value and its final line feed.
  void WriteDocument(Node top) {
    Begin(top, 0, true);
    Drain(0);
    layout::End(out_);
  }

 private:
  // Writes the elements of `at`, all past the first element of an array at `depth`, without
  // the array's brackets.
  void WriteElements(typename Source::ArrayAt at, int depth) {
    std::size_t base = frames_.size();
    frames_.push_back({depth, 1, ArrayFrame{at, 0, false, true}});
    Drain(base);
  }

  // Writes on until only the frames below `base` are left.
  void Drain(std::size_t base) {
    End end{};
    while (frames_.size() > base) {
      Frame& frame = frames_.back();
      int inner = frame.depth + 1;
      if (auto* object = std::get_if<ObjectFrame>(&frame.open)) {
        if (frame.index < object->count) {
          auto member = source_.MemberAt(object->at, frame.index);
          MemberHead(frame.index++, inner, member.key);
          Begin(member.value, inner, true);  // may open a frame: `frame` is not used after it
          continue;
        }
        layout::Close(out_, '}', frame.depth);
        end = source_.CloseObject(object->at);
      } else {
        ArrayFrame& array = *std::get_if<ArrayFrame>(&frame.open);
        if (!source_.AtEnd(array.at)) {
          if (twoThreads_ && array.shareable && out_.Total() - array.start >= kPieceBytes) {
            ShareRest(frame.depth, frame.index, array);
          }
          if (!source_.AtEnd(array.at)) {
            layout::Separate(out_, frame.index++, inner);
            std::size_t open = frames_.size();
            End element = Begin(source_.Element(array.at), inner, false);
            if (frames_.size() == open) source_.Next(array.at, element);
            continue;
          }
        }
        if (array.block) {
          frames_.pop_back();
          continue;
        }
        layout::Close(out_, ']', frame.depth);
        end = source_.CloseArray(array.at);
      }
      frames_.pop_back();
      // A container that is an array's element ends that element.
      if (frames_.size() > base) {
        if (auto* array = std::get_if<ArrayFrame>(&frames_.back().open)) {
          source_.Next(array->at, end);
        }
      }
    }
  }

  struct ArrayFrame {
    typename Source::ArrayAt at;
    std::size_t start;   // the output's total when it opened
    bool shareable;      // an array that two threads may finish
    bool block = false;  // a block of an array's elements (WriteElements)
  };
  struct ObjectFrame {
    typename Source::ObjectAt at;
    std::size_t count;  // members to write
  };
  struct Frame {
    int depth;
    std::uint32_t index;  // members or elements written so far
    std::variant<ArrayFrame, ObjectFrame> open;
  };

  // Writes a scalar whole, or opens a container: a frame for it, or nothing more when empty.
  // `shareable`: the value is the top one or a member's.
  [[gnu::always_inline]] End Begin(Node node, int depth, bool shareable) {
    switch (source_.ShapeOf(node)) {
      // (A frame is made only for a container that is not empty: most are small.)
      case Shape::kArray: {
        typename Source::ArrayAt at;
        if (!source_.OpenArray(node, at)) {
          layout::Open(out_, '[', true);
          return source_.CloseArray(at);
        }
        layout::Open(out_, '[');
        frames_.push_back(
            {depth, 0, ArrayFrame{at, out_.Total(), shareable && depth < Source::kSplitLevels}});
        return End{};
      }
      case Shape::kObject: {
        typename Source::ObjectAt at;
        std::size_t count = source_.OpenObject(node, at);
        if (count == 0) {
          layout::Open(out_, '{', true);
          return source_.CloseObject(at);
        }
        layout::Open(out_, '{');
        frames_.push_back({depth, 0, ObjectFrame{at, count}});
        return End{};
      }
      default:
        return source_.Scalar(out_, node);
    }
  }

  // A member's line up to its value: a short quoted key in one go.
  [[gnu::always_inline]] void MemberHead(std::uint32_t index, int depth, Key key) {
    if (key.quoted && key.text.size() < kShortKey) {
      return layout::MemberHead(out_, index, depth, key.text);
    }
    layout::Separate(out_, index, depth);
    if (key.quoted) {
      out_.Put(key.text);
    } else {
      WriteText(out_, key.text);
    }
    layout::KeyEnd(out_);
  }
  static constexpr std::size_t kShortKey = 4096;

  // The blocks of an array's elements that two threads write, and their writer for each.
  struct Shared {
    const typename Source::Input& input;
    typename Source::Blocks blocks;
    int depth;
  };
  class BlockWriter {
   public:
    BlockWriter(Buffer& out, const Shared& shared)
        : writer_(out, shared.input, false), shared_(shared) {}
    void operator()(std::size_t k) {
      writer_.WriteElements(writer_.source_.Block(shared_.blocks, k), shared_.depth);
    }

   private:
    DocumentWriter writer_;
    const Shared& shared_;
  };

  // Writes the rest of the elements of the array at `depth`, of which `written` are written,
  // with two threads, if the source can split them into two blocks or more; `array` is then at
  // its end. One array a document; an
  // array whose rest cannot be split is not asked again.
  // (Not inlined: the block writers and their sources take kilobytes of stack, which Drain
  // would otherwise set up on every call.)
  [[gnu::noinline]] void ShareRest(int depth, std::uint32_t written, ArrayFrame& array) {
    std::size_t per = std::max<std::size_t>(1, (out_.Total() - array.start) / written);
    Shared shared{input_, {}, depth};
    std::size_t n = source_.SplitBlocks(array.at, depth, shared.blocks, per);
    if (n < 2) {
      array.shareable = false;
      return;
    }
    twoThreads_ = false;
    WriteBlocks<BlockWriter>(out_, n, shared);
  }

  Buffer& out_;
  const typename Source::Input& input_;
  Source source_;
  bool twoThreads_;
  std::vector<Frame> frames_;
};

}  // namespace tarvaneapi::detail
