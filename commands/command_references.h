#pragma once
// The window's own references that commands carry through untouched and hand back to
// their callbacks. Commands never look inside them.

#include <any>

namespace kestro {

// A tree item of the window's folder tree; empty for "nothing".
using TreeItemRef = std::any;

// A row of the window's file list.
using ListIndex = long;

}  // namespace kestro
