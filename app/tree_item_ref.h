#pragma once
// The tree item a command carries back to its callbacks (a TreeItemRef holding a
// wxTreeItemId). The engine does not know wx, so the reference is untyped there.

#include <wx/treebase.h>

#include "commands/command_references.h"

namespace kestro {

// The item `ref` holds; an invalid item when it holds none (or something else).
inline wxTreeItemId treeItemOf(const TreeItemRef& ref) {
  const auto* item = std::any_cast<wxTreeItemId>(&ref);
  return item ? *item : wxTreeItemId();
}

}  // namespace kestro
