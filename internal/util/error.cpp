/*
 * An Error is a handle to an immutable, shared node holding text, cause and code. Wrapping or
 * appending makes a new node that points to the old one, and Is walks that chain comparing node
 * addresses, not texts.
 */
#include "internal/util/error.h"

namespace velmorant {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, 0})) {}

// Two sentinels with the same text are still different errors to Is.
Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

Error Error::WithCode(int code) const {
  // The copy is a new node beside the old one, not on top of it: Is finds the old causes, but not
  // the error this was called on.
  return Error(std::make_shared<const Node>(Node{node_->text, node_->cause, code}));
}

std::shared_ptr<const Error> Error::cause() const {
  if (!node_->cause) return nullptr;
  return std::make_shared<const Error>(Error(node_->cause));
}

Error Wrap(const Error& cause, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  // The code is carried up, so the outermost error answers with it.
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), cause.node_, cause.node_->code}));
}

Error Append(const Error& err, std::string_view tail) {
  std::string text = err.message();
  text.append(tail);
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), err.node_, err.node_->code}));
}

bool Is(const Error& err, const Error& target) {
  for (const Error::Node* n = err.node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace velmorant
