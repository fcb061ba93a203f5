// The database's state in the user's words; see database_status.h.
#include "gui/database_status.h"

#include "core/db.h"
#include "general/lang.h"
#include "general/str_format.h"

namespace quellix {

// Picks one translated message for the state the database reports, testing the states in a fixed
// order and returning at the first match. A wait for a busy file comes first. Without a fallback,
// a stopped copy is tested next, then a running one, then a finished one; the fall-back to memory
// is what remains. An empty result means there is nothing to tell. The order carries meaning,
// since later texts rely on earlier tests having failed.
QString DatabaseStatusText(const TQuellixDB& db)
{
    // Tested before the fallback flag, so a database that reports both is described as waiting.
    if (db.IsWaiting())
        return Format(Lang().Translate(QStringLiteral(
                          "The usage database %s is in use by another program (%s). Recording waits until it is "
                          "free.")),
                      {db.FileName(), db.WaitReason()});
    if (!db.IsFallback()) {
        // A copy that stopped before it was finished never reads as one done: how far
        // it came, why it stopped, and that the next start goes on with it.
        const QString stopped = db.CopyingRows() ? QString() : db.CopyStoppedReason();
        // The reason is blanked while rows are being copied, so a stop reason reported during a
        // running copy doesn't select this text or the next.
        if (!stopped.isEmpty() && !db.SetAsideFileName().isEmpty())
            return Format(Lang().Translate(QStringLiteral(
                              "The usage database %s was damaged (%s). It is kept unchanged as %s, and usage is now "
                              "recorded into a new file. Bringing the usage that can still be read from it back into "
                              "the new file stopped before it was finished, after %d rows (%s); it goes on at the next "
                              "start. A backup can be restored from the usage report.")),
                          {db.FileName(), db.SetAsideReason(), db.SetAsideFileName(), qlonglong(db.KeptRows()),
                           stopped});
        // Here the set-aside name is empty, so the damaged source is named by CopyFileName() and
        // the count reads as "more" rows.
        if (!stopped.isEmpty())
            return Format(Lang().Translate(QStringLiteral(
                              "Bringing the usage the damaged file %s still holds back into the usage database %s "
                              "stopped again before it was finished, after %d more rows (%s); it goes on at the next "
                              "start.")),
                          {db.CopyFileName(), db.FileName(), qlonglong(db.KeptRows()), stopped});
        // A copy still running without a set-aside name also lands here, and gives an empty text
        // unless an unfinished copy is named.
        if (db.SetAsideFileName().isEmpty()) {
            // A copy an earlier run left unfinished whose source is gone: said at
            // the one start that finds it so.
            if (!db.UnfinishedCopyFileName().isEmpty())
                return Format(Lang().Translate(QStringLiteral(
                                  "The usage the damaged file %s still held was being copied into the usage "
                                  "database %s when Quellix last ended. That file is gone or cannot be read now, so "
                                  "the rest of the history in it cannot be copied.")),
                              {db.UnfinishedCopyFileName(), db.FileName()});
            return {};
        }
        // Must precede the last text of this block, which speaks of the copy as done.
        if (db.CopyingRows())
            return Format(Lang().Translate(QStringLiteral(
                              "The usage database %s was damaged (%s). It is kept unchanged as %s, and usage is now "
                              "recorded into a new file. The usage that can still be read from it is being brought "
                              "back into the new file meanwhile. A backup can be restored from the usage report.")),
                          {db.FileName(), db.SetAsideReason(), db.SetAsideFileName()});
        // Left for a set-aside file with no copy running and no stop reason; it counts days, not
        // rows, and 0 days gets the same text.
        return Format(Lang().Translate(QStringLiteral(
                          "The usage database %s was damaged (%s). It is kept unchanged as %s, and usage is now "
                          "recorded into a new file. %d days of usage that could still be read from it were copied "
                          "into the new file. A backup can be restored from the usage report.")),
                      {db.FileName(), db.SetAsideReason(), db.SetAsideFileName(), db.KeptUsageDays()});
    }
    // Reached only in fallback, so the name and reason come from the fallback getters, and any
    // set-aside file or copy goes unmentioned.
    return Format(Lang().Translate(QStringLiteral(
                      "The usage database %s cannot be used (%s). Usage is kept in memory and lost when the "
                      "program ends.")),
                  {db.FallbackFileName(), db.FallbackReason()});
}

}  // namespace quellix
