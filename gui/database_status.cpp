// The database's state in the user's words; see database_status.h.
#include "gui/database_status.h"

#include "core/db.h"
#include "general/lang.h"
#include "general/str_format.h"

namespace quellix {

QString DatabaseStatusText(const TQuellixDB& db)
{
    if (db.IsWaiting())
        return Format(Lang().Translate(QStringLiteral(
                          "The usage database %s is in use by another program (%s). Recording waits until it is "
                          "free.")),
                      {db.FileName(), db.WaitReason()});
    if (!db.IsFallback()) {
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
        if (db.CopyingRows())
            return Format(Lang().Translate(QStringLiteral(
                              "The usage database %s was damaged (%s). It is kept unchanged as %s, and usage is now "
                              "recorded into a new file. The usage that can still be read from it is being brought "
                              "back into the new file meanwhile. A backup can be restored from the usage report.")),
                          {db.FileName(), db.SetAsideReason(), db.SetAsideFileName()});
        return Format(Lang().Translate(QStringLiteral(
                          "The usage database %s was damaged (%s). It is kept unchanged as %s, and usage is now "
                          "recorded into a new file. %d days of usage that could still be read from it were copied "
                          "into the new file. A backup can be restored from the usage report.")),
                      {db.FileName(), db.SetAsideReason(), db.SetAsideFileName(), db.KeptUsageDays()});
    }
    return Format(Lang().Translate(QStringLiteral(
                      "The usage database %s cannot be used (%s). Usage is kept in memory and lost when the "
                      "program ends.")),
                  {db.FallbackFileName(), db.FallbackReason()});
}

}  // namespace quellix
