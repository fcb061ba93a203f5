#pragma once

namespace quellix {

// Horizontal placement of a text or picture inside its box.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

}  // namespace quellix
