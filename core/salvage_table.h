// One table of the damaged file copied into the new file: read in rowid order past
// the parts that cannot be read, its rows' IDs given anew where other tables refer to
// them, a copied hour the new file holds already added to it, and the rows an
// earlier run of the copy took left alone. The order of the tables and what becomes
// of each is kSalvageTables; the passes over them are the copy's own
// (core/db_salvage.cpp).
#pragma once

#include "core/salvage_target.h"

#include <QString>
#include <QStringList>
#include <sqlite3.h>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quellix {
class TQuellixDB;
}

namespace quellix::salvage {

// How a table is copied: its own ID given anew (and remembered, old to new, for the
// tables that refer to it) or kept; parents referred to by ID; a row the new file
// already holds (the same key) kept or replaced by the old one.
struct TParentColumn {
    const char* Column;
    const char* Parent;
};

struct TSalvageTable {
    const char* Name;
    bool NewIds;
    // A parent found by this unique column in the new file when the row is there
    // already (adapters, users, applications, peers).
    const char* Key;
    std::initializer_list<TParentColumn> Parents;
    bool Replace;
    // The columns that make a row's hour its own: a copied hour the new file
    // already holds (recorded since the start) gets the copied bytes added.
    std::initializer_list<const char*> HourKey;
};

// Parents before the rows that refer to them.
// Parents before the rows that refer to them.
constexpr int kSalvageTableCount = 14;
extern const TSalvageTable kSalvageTables[kSalvageTableCount];

// Old ID to new. Mostly filled in the order of the old IDs (the tables are read by
// rowid, which their ID is), those kept in a sorted vector; a copy that goes on after
// a cut looks up the rows an earlier run took as rows to come refer to them, older
// IDs than those it copied itself, and those are kept in a hash. Adding and finding
// cost the same whatever the order.
class TIdMap {
public:
    // The first new ID added for an old one stays.
    void Add(int64_t from, int64_t to)
    {
        if (m_ascending.empty() || m_ascending.back().first < from) {
            if (!m_others.count(from))
                m_ascending.emplace_back(from, to);
        } else if (!InAscending(from)) {
            m_others.emplace(from, to);
        }
    }
    // Finds an ID an earlier run copied, when one is asked for (the table's reads
    // that went on after a cut look it up in the damaged file): Add()s it and
    // answers whether it did.
    std::function<bool(int64_t)> Resolve;

    bool Find(int64_t from, int64_t& to)
    {
        if (FindAdded(from, to))
            return true;
        return Resolve && Resolve(from) && FindAdded(from, to);
    }
    // Find among the IDs added so far, without looking for one.
    bool FindAdded(int64_t from, int64_t& to) const
    {
        if (const auto it = AscendingAt(from); it != m_ascending.end()) {
            to = it->second;
            return true;
        }
        const auto other = m_others.find(from);
        if (other == m_others.end())
            return false;
        to = other->second;
        return true;
    }

private:
    std::vector<std::pair<int64_t, int64_t>>::const_iterator AscendingAt(int64_t from) const
    {
        const auto it = std::lower_bound(m_ascending.begin(), m_ascending.end(), from,
                                         [](const auto& entry, int64_t id) { return entry.first < id; });
        return it != m_ascending.end() && it->first == from ? it : m_ascending.end();
    }
    bool InAscending(int64_t from) const { return AscendingAt(from) != m_ascending.end(); }

    std::vector<std::pair<int64_t, int64_t>> m_ascending;
    std::unordered_map<int64_t, int64_t> m_others;
};

// The new file's rows of a table with an hour key that took a row of the damaged
// file (copied, or a recorded hour the bytes went into): an hour takes one, and a
// second row of the damaged file for it (a file whose unique index was broken) is
// left out. Shared by the reads of one table; a copy that goes on after a cut finds
// an hour an earlier run took when a row meets it again: by the rows of that hour
// among those the earlier run read (TTableSalvage::TakenBefore). Most come in
// ascending order.
class TTakenHours {
public:
    // True the first time an hour is asked about: the rows an earlier run took are
    // looked through for it once.
    bool FirstLook(int64_t id) { return m_looked.insert(id).second; }
    void Add(int64_t id)
    {
        if (m_ascending.empty() || id > m_ascending.back())
            m_ascending.push_back(id);
        else if (!std::binary_search(m_ascending.begin(), m_ascending.end(), id))
            m_others.insert(id);
    }
    bool Has(int64_t id) const
    {
        return std::binary_search(m_ascending.begin(), m_ascending.end(), id) || m_others.count(id) > 0;
    }

private:
    std::vector<int64_t> m_ascending;
    std::set<int64_t> m_others;
    std::set<int64_t> m_looked;
};

// Reads one table of the source in rowid order and copies its rows.
class TTableSalvage {
public:
    // A source of the program's own making (rows found in the pages) has no column
    // types to check; the damaged file's own has.
    TTableSalvage(sqlite3* source, TSalvageTarget& target, const TSalvageTable& table, std::map<QString, TIdMap>& ids,
                  std::map<QString, TTakenHours>& taken, std::vector<int64_t>* read = nullptr, bool ownSource = false);
    // CONFIG's rows go by ConfigCopyOf, asking db which settings this run changed.
    void SetSettingsOwner(const TQuellixDB* db) { m_settingsOwner = db; }
    // Whether a setting of the damaged file was put over the new file's.
    bool SettingsCopied() const { return m_settingsCopied; }

    // The reads of the same table in this run, this one among them: a row that meets
    // an hour an earlier run took asks each of them about it (TakenBefore).
    void SetReadsOfTable(const std::vector<TTableSalvage*>* reads) { m_reads = reads; }

    // Sets the read up (its statements, the table's totals); false when the file has
    // no such table, or none of the new file's columns. pass and done: as for Run.
    bool Prepare(int pass = 0, TSalvageDone done = {});

    // Copies the rows an earlier run of the copy did not take (done: what it took,
    // TSalvageDone; pass: this read's place in the copy's order, written with every
    // transaction as the copy's progress). The rows it took are not read again: a
    // row of a parent table (adapters, users, applications, peers: a few) is looked
    // up again under the key that finds it in the new file when rows to come refer
    // to it; an hour's row only when a row to come meets its hour (TakenBefore) or
    // refers to it (TIdMap::Resolve, LookUpDone).
    TTableCount Run(int pass = 0, TSalvageDone done = {});

    // Finds the new ID of a row an earlier run of the copy took, read again by its
    // old one: true when it is known now (TIdMap::Resolve).
    bool LookUpDone(int64_t rowid);

    int DamagedParts() const { return m_damagedParts; }

private:
    bool HasDone() const { return m_done.All || m_done.Below != std::numeric_limits<int64_t>::min(); }

    // Reads the source from `from` on in rowid order with select (its first parameter
    // the rowid to start at, any others bound), past the parts that cannot be read,
    // handing each row to `row` until it answers false. count: a part that cannot be
    // read counts as a damaged part of the table.
    template <class TRow>
    void ReadFrom(sqlite3_stmt* select, int64_t from, bool count, TRow&& row);

    // Whether an earlier run of the copy took the new file's hour `id`, which the row
    // of select meets: the rows of that hour among those the earlier runs read (in
    // every read of the table) are looked up again, once an hour.
    bool TakenBefore(sqlite3_stmt* select, int64_t id);

    // Maps again the rows an earlier run took that have the given key values.
    void LookThroughDone(const std::vector<std::pair<QString, sqlite3_value*>>& key);

    // A row an earlier run copied: its new ID, found by the key the copy matched it
    // by (a parent's unique column, a usage row's hour), when other rows refer to it.
    // commit: the transaction may end after it (not while another row is copied).
    void MapRow(sqlite3_stmt* select, int64_t rowid, bool commit);

    // The row of a parent table that the new file holds under the row's key (its
    // unique column): the row's old ID maps to it.
    void MapToKnownParent(sqlite3_stmt* select, int64_t rowid);

    // A known column the file computes (generated: reading it would run the file's
    // own expression) or declares with another type than the new file's is not
    // read: the table is not read through SQLite then, raising why.
    void RefuseForeignColumns(const QString& name);

    // The statements that find the hour of a copied row in the new file and add the
    // row's bytes to it.
    void PrepareAddition(const QString& name);

    // The row's hour is one the new file held before the copy came to it (recorded
    // since the start): the copied bytes go into it, and the row's own rows under
    // it. An hour that took a row of the damaged file already (a second row for one
    // hour) keeps the first.
    bool AddToHour(sqlite3_stmt* select, int64_t rowid);

    // True when reading from `at` on gets to the first row the copy takes (or to the
    // table's end).
    bool Readable(int64_t at);

    // Moves `from` (where reading failed) to the first rowid from which reading goes
    // on: steps that double until one reads, then halving back to the first that
    // does. False when nothing after it can be read.
    bool NextReadable(int64_t& from);

    // The byte columns and what the new file's table holds already: the copy keeps
    // each column's total below kMaxTableBytes, as a restore must find it, and
    // another computer's hour at the most the exchange keeps (those hours are kept
    // however many there are: their sums are read in a way that cannot overflow,
    // peer_caps.h).
    void PrepareBytes(const QString& name);

    // The row's bytes fit the table's bounds; the totals count them when they do.
    bool BytesFit(sqlite3_stmt* select);

    // Binds column i of the row (its parent's new ID for a reference) as parameter
    // `at`; false when the row's parent was not kept: it has nothing to belong to.
    bool BindColumn(sqlite3_stmt* select, int i, sqlite3_stmt* to, int at);

    bool CopyRow(sqlite3_stmt* select, int64_t rowid);

    sqlite3* m_source;
    TSalvageTarget& m_target;
    const TSalvageTable& m_table;
    std::map<QString, TIdMap>& m_ids;
    TTakenHours& m_taken;
    std::vector<int64_t>* m_read;  // in rowid order
    const bool m_ownSource;
    QStringList m_columns;
    std::vector<TIdMap*> m_parents;  // per column: the map of the parent it refers to
    TIdMap* m_own = nullptr;
    const std::vector<TTableSalvage*>* m_reads = nullptr;
    std::unique_ptr<TSalvageStatement> m_lookUp;
    QString m_head;  // the rows the read takes, without where it starts
    QString m_select;
    QString m_probe;
    QString m_insert;
    QString m_replace;
    const TQuellixDB* m_settingsOwner = nullptr;
    int m_configName = -1;  // PARAM_NAME's index in m_columns when CONFIG goes by ConfigCopyOf
    bool m_settingsCopied = false;
    QString m_find;
    int m_keyIndex = -1;
    QString m_addFind;
    QString m_addBytes;
    std::vector<int> m_addColumns;  // the hour's key columns
    int m_addIn = -1;
    int m_addOut = -1;
    int m_in = -1;  // the byte columns' indexes in m_columns
    int m_out = -1;
    int64_t m_hourCap = 0;
    double m_totalIn = 0;
    double m_totalOut = 0;
    TTableCount m_count;
    int m_damagedParts = 0;
    int m_pass = 0;
    TSalvageDone m_done;
};

}  // namespace quellix::salvage
