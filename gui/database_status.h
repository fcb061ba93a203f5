// The words that tell the user why usage is not recorded into the database file:
// a file another program holds, or a file that cannot be used at all; and where a
// damaged file was kept when a new one took its place. The
// database reports the facts (file, state, SQLite's reason); the wording and its
// translation belong here, with the windows that show it. Nothing here opens,
// retries or decides anything about the file.
#pragma once

#include <QString>

namespace quellix {

class TQuellixDB;

// One translated line for the start-up message and the log: the fall-back to
// memory, the wait for a busy file, the damaged file set aside for a new one, or an
// earlier copy of one that can never be finished; empty while the file is in use
// and there is nothing of the kind to tell.
QString DatabaseStatusText(const TQuellixDB& db);

}  // namespace quellix
