#pragma once

namespace quenda {

/// "0.9.9 (xxxxxxxx)": the version and the short hash of the commit the binary was built from.
const char* version_text();

}  // namespace quenda
