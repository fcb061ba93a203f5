// The program's own rows of CONFIG and what each copier does with them; see
// config_rows.h.
#include "core/config_rows.h"

namespace quellix {

const std::vector<TOwnConfigRow>& OwnConfigRows()
{
    using S = TSalvageOfRow;
    using R = TRestoreOfRow;
    using B = TBackupOfRow;
    static const std::vector<TOwnConfigRow> rows = {
        {"CounterReading:", S::Skip, R::DropBoth, B::LeaveOut,
         "an adapter's counters at the last save, standing for one file on one boot: anywhere else it would book "
         "that run's traffic again"},
        {kSalvageProgressRow, S::Skip, R::DropBoth, B::LeaveOut,
         "how far the copy of a damaged file's rows came: it belongs to this file on this computer"},
        {"KeptUsage:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the mark that the usage a quit kept beside the file was booked, so that it is booked once"},
        {"PeerAddress:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the address a peer was last heard from"},
        {"PeerHeard:", S::TakeWhereNone, R::KeepThisComputers, B::Take, "when that peer was last heard"},
        {"PeerFloor:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the hours up to which a peer's address took over another's history"},
        {"PeerConflict:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "a peer name heard from a second address"},
        {"UPnPGatewayHost:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the address a UPnP gateway last answered from"},
    };
    return rows;
}

bool IsOwnConfigRow(const TOwnConfigRow& entry, const QString& name)
{
    const QLatin1String own(entry.Name);
    return own.endsWith(QLatin1Char(':')) ? name.startsWith(own) : name == own;
}

const TOwnConfigRow* OwnConfigRowOf(const QString& name)
{
    for (const TOwnConfigRow& entry : OwnConfigRows())
        if (IsOwnConfigRow(entry, name))
            return &entry;
    return nullptr;
}

}  // namespace quellix
