#pragma once

namespace quenda::detail {

/// Sets the debug flag either way; lets one process check both the on and the off behaviour.
void set_debug_lines(bool on);

}  // namespace quenda::detail
