// The depth-first position of a directory pair: the indices of the
// subdirectories that lead to it from the top. The positions of pairs
// share what lies above them, so one takes the same memory however deep
// its pair lies: a tree's pairs and their positions take memory in
// proportion to their number, not to the square of the depth.
#ifndef TIDEMIRROR_ENGINE_POSITION_H_
#define TIDEMIRROR_ENGINE_POSITION_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace tidemirror {

class Position {
 public:
  Position() = default;  // the top's
  Position(std::initializer_list<uint32_t> indices);

  // The position of the subdirectory `index` of this one's pair.
  Position Child(uint32_t index) const;
  bool empty() const { return node_ == nullptr; }
  size_t depth() const { return node_ ? node_->depth : 0; }

  // In the walk's order: a pair before those below it, and those below a
  // pair before the pairs after it.
  friend std::strong_ordering operator<=>(const Position& a, const Position& b);
  friend bool operator==(const Position& a, const Position& b) { return (a <=> b) == 0; }

 private:
  struct Node {
    // Lets go of the nodes above that no other position shares one at a
    // time: a deep chain does not go by recursion.
    ~Node();
    mutable std::shared_ptr<const Node> parent;
    uint32_t index;
    size_t depth;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_POSITION_H_
