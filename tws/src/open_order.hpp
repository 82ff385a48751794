#pragma once

#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace tws::detail {

/// Reads the fields of an openOrder message after its message id.
OpenOrder read_open_order(FieldReader& r, int server_version);

}  // namespace tws::detail
