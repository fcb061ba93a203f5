// The words that tell the user why usage is not recorded into the database file:
// a file another program holds, or a file that cannot be used at all. The
// database reports the facts (file, state, SQLite's reason); the wording and its
// translation belong here, with the windows that show it. Nothing here opens,
// retries or decides anything about the file.
#pragma once

#include <QString>

namespace quellix {

class TQuellixDB;

// One translated line for the start-up message and the log: the fall-back to
// memory or the wait for a busy file; empty while the file is in use.
QString DatabaseStatusText(const TQuellixDB& db);

}  // namespace quellix
