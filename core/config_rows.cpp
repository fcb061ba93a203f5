// The program's own rows of CONFIG and what each copier does with them; see
// config_rows.h.
#include "core/config_rows.h"

namespace quellix {

const std::vector<TOwnConfigRow>& OwnConfigRows()
{
    using S = TSalvageOfRow;
    using R = TRestoreOfRow;
    using B = TBackupOfRow;
    // A new TOwnRow value needs its entry here, or OwnConfigRowName finds no name for it. Entries
    // are found by Row or by name, so their order is free as long as no name is the beginning of
    // another. The names are read as Latin-1.
    static const std::vector<TOwnConfigRow> rows = {
        {TOwnRow::CounterReading, "CounterReading:", S::Skip, R::DropBoth, B::LeaveOut,
         "an adapter's counters at the last save, standing for one file on one boot: anywhere else it would book "
         "that run's traffic again"},
        {TOwnRow::SalvageProgress, "SalvageCopy", S::Skip, R::DropBoth, B::LeaveOut,
         "how far the copy of a damaged file's rows came: it belongs to this file on this computer"},
        {TOwnRow::KeptUsage, "KeptUsage:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the mark that the usage a quit kept beside the file was booked, so that it is booked once"},
        {TOwnRow::PeerAddress, "PeerAddress:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the address a peer was last heard from"},
        {TOwnRow::PeerHeard, "PeerHeard:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "when that peer was last heard"},
        {TOwnRow::PeerFloor, "PeerFloor:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the hours up to which a peer's address took over another's history"},
        {TOwnRow::PeerConflict, "PeerConflict:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "a peer name heard from a second address"},
        {TOwnRow::UPnPGatewayHost, "UPnPGatewayHost:", S::TakeWhereNone, R::KeepThisComputers, B::Take,
         "the address a UPnP gateway last answered from"},
    };
    return rows;
}

bool IsOwnConfigRow(const TOwnConfigRow& entry, const QString& name)
{
    const QLatin1String own(entry.Name);
    // The colon decides how a name is compared, case counting both ways: "PeerHeard:" takes
    // "PeerHeard:abc" and the bare prefix, while "SalvageCopy" takes only itself.
    return own.endsWith(QLatin1Char(':')) ? name.startsWith(own) : name == own;
}

const TOwnConfigRow* OwnConfigRowOf(const QString& name)
{
    for (const TOwnConfigRow& entry : OwnConfigRows())
        if (IsOwnConfigRow(entry, name))
            return &entry;
    return nullptr;
}

QString OwnConfigRowName(TOwnRow row, const QString& member)
{
    for (const TOwnConfigRow& entry : OwnConfigRows())
        if (entry.Row == row)
            return QString::fromLatin1(entry.Name) + member;
    Q_ASSERT(false);  // every row has its entry
    return member;
}

}  // namespace quellix
