#include "engine/position.h"

namespace tidemirror {

Position::Position(std::initializer_list<uint32_t> indices) {
  for (uint32_t index : indices) *this = Child(index);
}

// A node held by this one alone goes here, its parent taken from it first.
Position::Node::~Node() {
  std::shared_ptr<const Node> above = std::move(parent);
  while (above && above.use_count() == 1) above = std::move(above->parent);
}

Position Position::Child(uint32_t index) const {
  Position child;
  child.node_ = std::make_shared<const Node>(Node{node_, index, depth() + 1});
  return child;
}

// Both are taken up to the same depth, then up together until they meet
// in a node they share (or at the top): the highest index where they
// differ decides, and where none does, the shorter comes first. Positions
// of pairs near each other meet soon.
std::strong_ordering operator<=>(const Position& a, const Position& b) {
  using Node = Position::Node;
  const Node* x = a.node_.get();
  const Node* y = b.node_.get();
  while (x != nullptr && (y == nullptr || x->depth > y->depth)) x = x->parent.get();
  while (y != nullptr && (x == nullptr || y->depth > x->depth)) y = y->parent.get();
  std::strong_ordering order = a.depth() <=> b.depth();
  for (; x != y; x = x->parent.get(), y = y->parent.get()) {
    if (x->index != y->index) order = x->index <=> y->index;
  }
  return order;
}

}  // namespace tidemirror
