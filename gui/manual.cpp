// Opening the user manual, or telling its address where no browser opens; see
// manual.h.
#include "gui/manual.h"

#include "general/lang.h"

namespace quellix {

void OpenManual(const std::function<bool(const QString& url)>& open,
                const std::function<void(const QString& text)>& tell)
{
    const QString url = QString::fromLatin1(kManualUrl);
    if (open(url))
        return;
    // Without a browser opener (no xdg-open, say) the user still learns where to read.
    tell(Lang().Translate(QStringLiteral("No web browser could be started. The manual is at this address:"))
         + QStringLiteral("\n\n") + url);
}

}  // namespace quellix
