// The known networks' rows in GATEWAY (one per gateway MAC: enabled, last seen,
// the user's label), read into and written from the dictionary of
// core/net_selection.h.
#include "core/net_selection.h"

#include "core/db.h"
#include "general/log.h"

namespace quellix {

void TNetSelectionDict::Load()
{
    TQuellixDB& db = Database();
    m_items.clear();
    TSQLiteStatement statement(db, QStringLiteral("SELECT * FROM GATEWAY ORDER BY LAST_SEEN DESC"));
    while (statement.Step()) {
        auto item = std::make_unique<TNetSelectionItem>();
        const QString text = statement.GetTextByName(QStringLiteral("HWADDR"));
        item->HWAddr = HWAddrFromStr(text);
        // No gateway has the zero MAC: it only stands for text that is not one, and
        // two such rows would collide on the key.
        if (item->HWAddr == ZeroHWAddr) {
            qCWarning(lcNet) << "GATEWAY row with an unreadable address skipped:" << text;
            continue;
        }
        item->Enabled = statement.GetBoolByName(QStringLiteral("ENABLED"));
        item->LastSeen = statement.GetDateByName(QStringLiteral("LAST_SEEN"));
        item->Name = statement.GetTextByName(QStringLiteral("NAME"));
        Add(std::move(item));
    }
}

void TNetSelectionDict::Save()
{
    TQuellixDB& db = Database();
    TSQLiteStatement statement(db, QStringLiteral("INSERT OR REPLACE INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) "
                                                  "VALUES (:HWADDR, :ENABLED, :LAST_SEEN, :NAME)"));
    for (const auto& [key, item] : m_items) {
        statement.BindTextByName(QStringLiteral("HWADDR"), HWAddrToStr(item->HWAddr));
        statement.BindBoolByName(QStringLiteral("ENABLED"), item->Enabled);
        statement.BindDateByName(QStringLiteral("LAST_SEEN"), item->LastSeen);
        statement.BindTextByName(QStringLiteral("NAME"), item->Name);
        statement.Execute();
    }
}

}  // namespace quellix
