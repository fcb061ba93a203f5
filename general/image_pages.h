// Handing back the pages of the program's images (the executable and the libraries
// it loaded) that start-up touched: their code and constants stay in the files'
// page cache, and only what the program runs afterwards is mapped into it again,
// when first used. Nothing the program does changes; what it keeps resident while
// it sits idle shrinks.
#pragma once

#include <cstddef>

namespace quellix {

// Drops from this process's page tables every page of the loaded objects' read-only
// segments (code, constants, unwinding tables) that still holds its file's content
// and that no other process maps: a page shared with others stays, so their share
// of it does not grow. A page changed in memory (a debugger's breakpoint, a
// relocated page) is kept, and an object with text relocations is left alone.
// Returns the bytes handed back (resident or not); 0 when nothing was done.
std::size_t ReleaseImagePages();

}  // namespace quellix
