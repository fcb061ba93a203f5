// The graph window's columns of the ADAPTER row (bounds, pinned, zoom, dock, lock),
// read and written for the shell's graph windows. Part of the database module: the
// SQL lives with the database, not with the registry.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace quellix {

class TQuellixDB;

// What a graph window keeps in its adapter's ADAPTER row. A bound that was never
// written is empty; Found is false when no row has the name.
struct TGraphRow {
    bool Found = false;
    std::optional<int64_t> Left;
    std::optional<int64_t> Top;
    std::optional<int64_t> Width;
    std::optional<int64_t> Height;
    bool Pinned = false;   // GRAPH_PINNED: reopened at start-up
    double Font = 1.0;     // GRAPH_FONT: the graph's zoom
    int Dock = 0;          // GRAPH_DOCK: 0 floating, 1 top, 2 bottom
    bool Locked = false;   // GRAPH_LOCKED
};

// Each takes the database lock around its statement; database errors propagate.
TGraphRow LoadGraphRow(TQuellixDB& db, const QString& name);
void SaveGraphBounds(TQuellixDB& db, const QString& name, int32_t left, int32_t top, int32_t width,
                     int32_t height);
void SaveGraphFlags(TQuellixDB& db, const QString& name, bool pinned, double font, int dock, bool locked);
// Those of names whose row has GRAPH_PINNED set, in the order given; one statement,
// reset between names, finalized and unlocked before it answers.
QStringList PinnedGraphNames(TQuellixDB& db, const QStringList& names);
// Forgets the bounds of every graph window: each opens at its default place next.
void ResetGraphBounds(TQuellixDB& db);

}  // namespace quellix
