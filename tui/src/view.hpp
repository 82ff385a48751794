#pragma once

#include "grid.hpp"
#include "model.hpp"

namespace quenda::tui {

/// Draws the model on a grid of `model.width` x `model.height` cells. Only the visible rows of
/// each list are formatted.
Grid render(const Model& model);

/// "12.5" for 12.5, "185.25" for 185.25, up to 6 decimals, never binary noise.
std::string price_text(double value);

/// `number` as it fits `width` columns: unchanged when it fits, else rounded to the most
/// decimals that fit, else `width` '#' (a number cut short would read as another number).
std::string fit_number(const std::string& number, int width);

}  // namespace quenda::tui
