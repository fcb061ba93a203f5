// The graph window's columns of the ADAPTER row; see db_graph_rows.h.
#include "core/db_graph_rows.h"

#include "core/db.h"

namespace quellix {

// Moves graph window state between memory and the ADAPTER table, one statement per call, with rows
// found by NAME. Bounds and flags are saved by separate updates over disjoint columns, so saving
// one group leaves the other as stored. A NULL bound means no stored position or size: the reset
// writes it and the load hands it back as an empty optional.
TGraphRow LoadGraphRow(TQuellixDB& db, const QString& name)
{
    TGraphRow row;
    TSQLiteStatement statement(db, QStringLiteral("SELECT GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT, "
                                                  "GRAPH_PINNED, GRAPH_FONT, GRAPH_DOCK, GRAPH_LOCKED FROM ADAPTER "
                                                  "WHERE NAME = :NAME"));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    if (statement.Step()) {
        row.Found = true;
        // Keeps NULL apart from a stored 0, which is a real coordinate. It reads the statement's
        // current row, so it must run before any further step; the indexes follow the SELECT's
        // column order.
        auto bound = [&statement](int index) -> std::optional<int64_t> {
            if (statement.IsNull(index))
                return std::nullopt;
            return statement.GetInt64(index);
        };
        row.Left = bound(0);
        row.Top = bound(1);
        row.Width = bound(2);
        row.Height = bound(3);
        row.Pinned = statement.GetBool(4);
        row.Font = statement.GetDouble(5);
        row.Dock = statement.GetInt(6);
        row.Locked = statement.GetBool(7);
    }
    return row;
}

// Only updates: when no row has the name, nothing is stored and no row is created. Binding by name
// lets the SQL list width first while the parameters start with left.
void SaveGraphBounds(TQuellixDB& db, const QString& name, int32_t left, int32_t top, int32_t width, int32_t height)
{
    TSQLiteStatement statement(db, QStringLiteral("UPDATE ADAPTER SET GRAPH_WIDTH = :GRAPH_WIDTH, GRAPH_HEIGHT = :GRAPH_HEIGHT, "
                                                  "GRAPH_LEFT = :GRAPH_LEFT, GRAPH_TOP = :GRAPH_TOP WHERE NAME = :NAME"));
    statement.BindIntByName(QStringLiteral("GRAPH_WIDTH"), width);
    statement.BindIntByName(QStringLiteral("GRAPH_HEIGHT"), height);
    statement.BindIntByName(QStringLiteral("GRAPH_LEFT"), left);
    statement.BindIntByName(QStringLiteral("GRAPH_TOP"), top);
    statement.BindTextByName(QStringLiteral("NAME"), name);
    statement.Execute();
}

// Writes all four flags together, so a caller changing one must pass the current values of the
// others. Like SaveGraphBounds, it adds no row for an unknown name.
void SaveGraphFlags(TQuellixDB& db, const QString& name, bool pinned, double font, int dock, bool locked)
{
    TSQLiteStatement statement(db, QStringLiteral("UPDATE ADAPTER SET GRAPH_PINNED = :GRAPH_PINNED, GRAPH_FONT = :GRAPH_FONT, "
                                                  "GRAPH_DOCK = :GRAPH_DOCK, GRAPH_LOCKED = :GRAPH_LOCKED WHERE NAME = :NAME"));
    statement.BindBoolByName(QStringLiteral("GRAPH_PINNED"), pinned);
    statement.BindDoubleByName(QStringLiteral("GRAPH_FONT"), font);
    statement.BindIntByName(QStringLiteral("GRAPH_DOCK"), dock);
    statement.BindBoolByName(QStringLiteral("GRAPH_LOCKED"), locked);
    statement.BindTextByName(QStringLiteral("NAME"), name);
    statement.Execute();
}

QStringList PinnedGraphNames(TQuellixDB& db, const QStringList& names)
{
    QStringList pinned;
    TSQLiteStatement statement(db, QStringLiteral("SELECT GRAPH_PINNED FROM ADAPTER WHERE NAME = :NAME"));
    for (const QString& name : names) {
        statement.BindTextByName(QStringLiteral("NAME"), name);
        // The column is read only after a step that found a row, so an unknown name is skipped. A
        // name given twice is looked up twice and can appear twice.
        if (statement.Step() && statement.GetBool(0))
            pinned.append(name);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must precede the next name.
        statement.Reset();
    }
    return pinned;
}

void ResetGraphBounds(TQuellixDB& db)
{
    // There is no WHERE, so every row is cleared; pinned, font, dock and locked keep their values.
    TSQLiteStatement statement(
        db, QStringLiteral("UPDATE ADAPTER SET GRAPH_TOP = NULL, GRAPH_LEFT = NULL, GRAPH_WIDTH = NULL, "
                           "GRAPH_HEIGHT = NULL"));
    statement.Execute();
}

}  // namespace quellix
